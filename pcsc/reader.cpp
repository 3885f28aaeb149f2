// reader.cpp - opening, closing and reopening a reader, and telling that its
// device is gone.
#include "reader.hpp"

#include "corvex.h"
#include "log.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace corvex::pcsc {

std::unique_ptr<Reader> Reader::open(const DeviceName &name) {
    std::unique_ptr<Reader> reader(new Reader(name));
    if (reader->open_line()) {
        ifd_log(log_info, "reader on %s at %d baud", name.path.c_str(),
                name.speed);
        return reader;
    }
    // One reader, one owner: a port another program holds is taken once
    // it lets go, at a later poll; the slots read empty meanwhile.
    return reader->log_holder() ? std::move(reader) : nullptr;
}

Reader::Reader(DeviceName name)
    : name_(std::move(name)), field_(icdev_), sam_(icdev_) {}

// The slots' destructors wipe the loaded keys.
Reader::~Reader() {
    close_line();
}

dev_t Reader::device_now() const {
    // A network reader has no node to look at: it is there as long as its
    // connection works, and the line's failures tell when it does not.
    if (name_.network) {
        return network_device;
    }
    struct stat st {};
    if (stat(name_.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return 0;
    }
    return st.st_rdev;
}

bool Reader::open_line() {
    const dev_t device = device_now();
    if (device == 0) {
        ifd_log(log_error, "no device %s", name_.path.c_str());
        return false;
    }
    const int icdev = corvex_open(name_.path.c_str(), name_.speed);
    if (icdev <= 0) {
        ifd_log(log_error, "cannot open the reader on %s at %d baud (%d)",
                name_.path.c_str(), name_.speed, icdev);
        return false;
    }
    icdev_ = icdev;
    if (!line_ready(device)) {
        close_line();
        return false;
    }
    return true;
}

bool Reader::line_ready(dev_t device) {
    device_ = device;
    failed_polls_ = 0;
    held_ = field_.start().ok();
    if (!held_) {
        ifd_log(log_error, "the reader on %s does not switch its field on",
                name_.path.c_str());
    }
    return held_;
}

// One reader, one owner: who keeps the port, and how pcscd gets it.
bool Reader::log_holder() const {
    corvex_holder holder{};
    // This process's own hold (another reader of this driver on the same
    // port) is never let go for this reader.
    if (corvex_port_holder(name_.path.c_str(), &holder) != 1 ||
        holder.pid == getpid()) {
        return false;
    }
    ifd_log(log_error,
            "%s is held by process %d (%s): end it, or let it close the "
            "reader, and pcscd takes the port at its next poll",
            name_.path.c_str(), holder.pid, holder.command);
    return true;
}

void Reader::close_line() {
    if (icdev_ > 0) {
        corvex_close(icdev_);
    }
    held_ = false;
}

bool Reader::reopen_line() {
    const dev_t device = device_now();
    // Nothing there: no open, no wait for a reader that cannot answer.
    if (device == 0) {
        return false;
    }
    // Never opened yet (another program held the port): opened now.
    if (icdev_ <= 0) {
        if (!open_line()) {
            return false;
        }
        field_.restart();
        sam_.restart();
        ifd_log(log_info, "reader on %s at %d baud", name_.path.c_str(),
                name_.speed);
        return true;
    }
    const int result = corvex_reopen(icdev_);
    if (result != CORVEX_OK) {
        ifd_log(log_debug, "the reader on %s does not open yet (%d)",
                name_.path.c_str(), result);
        log_holder();
        return false;
    }
    if (!line_ready(device)) {
        return false;
    }
    field_.restart();
    sam_.restart();
    ifd_log(log_info, "reader on %s is back", name_.path.c_str());
    return true;
}

// The descriptor is let go at once: corvex_reopen closes it first, and
// finds nothing to open while the device is away.
void Reader::lose_line(const char *why) {
    ifd_log(log_error, "the reader on %s %s", name_.path.c_str(), why);
    held_ = false;
    (void)corvex_reopen(icdev_);
}

bool Reader::connect() {
    // A poll that sends nothing (a powered card without a check) still
    // sees the device go: a stat, no exchange.
    if (held_) {
        return !device_gone();
    }
    return reopen_line();
}

bool Reader::device_gone() {
    if (!held_) {
        return true;
    }
    // Another device under the path, none, or the descriptor hung up (the
    // calling thread's last call on the reader says so).
    if (device_now() == device_ &&
        corvex_last_error(icdev_) != CORVEX_REASON_DEVICE_GONE) {
        return false;
    }
    lose_line("went away");
    return true;
}

bool Reader::poll_failed() {
    if (device_gone()) {
        return true;
    }
    if (++failed_polls_ < failures_before_reopen) {
        return false;
    }
    lose_line("keeps failing: it is opened again");
    return true;
}

} // namespace corvex::pcsc
