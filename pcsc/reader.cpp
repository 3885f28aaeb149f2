// reader.cpp - opening, closing and reopening a reader, and telling that its
// device is gone.
#include "reader.hpp"

#include "corvex.h"
#include "log.hpp"

#include <sys/stat.h>

namespace corvex::pcsc {

std::unique_ptr<Reader> Reader::open(const DeviceName &name) {
    std::unique_ptr<Reader> reader(new Reader(name));
    if (!reader->open_line()) {
        return nullptr;
    }
    ifd_log(log_info, "reader on %s at %d baud", name.path.c_str(), name.speed);
    return reader;
}

Reader::Reader(DeviceName name)
    : name_(std::move(name)), field_(icdev_), sam_(icdev_) {}

// The slots' destructors wipe the loaded keys.
Reader::~Reader() {
    close_line();
}

dev_t Reader::device_now() const {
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
    device_ = device;
    failed_polls_ = 0;
    if (!field_.start().ok()) {
        ifd_log(log_error, "the reader on %s does not switch its field on",
                name_.path.c_str());
        close_line();
        return false;
    }
    return true;
}

void Reader::close_line() {
    if (icdev_ > 0) {
        corvex_close(icdev_);
    }
    icdev_ = 0;
}

bool Reader::connect() {
    // A poll that sends nothing (a powered card without a check) still
    // sees the device go: a stat, no exchange.
    if (icdev_ > 0) {
        return !device_gone();
    }
    // Nothing there: no open, no wait for a reader that cannot answer.
    if (device_now() == 0) {
        return false;
    }
    if (!open_line()) {
        return false;
    }
    field_.restart();
    sam_.restart();
    ifd_log(log_info, "reader on %s is back", name_.path.c_str());
    return true;
}

bool Reader::device_gone() {
    if (icdev_ <= 0) {
        return true;
    }
    if (device_now() == device_) {
        return false;
    }
    ifd_log(log_error, "the reader on %s went away", name_.path.c_str());
    close_line();
    return true;
}

bool Reader::poll_failed() {
    if (device_gone()) {
        return true;
    }
    if (++failed_polls_ < failures_before_reopen) {
        return false;
    }
    ifd_log(log_error, "the reader on %s keeps failing: it is opened again",
            name_.path.c_str());
    close_line();
    return true;
}

} // namespace corvex::pcsc
