// reader.cpp - opening and closing a reader, and telling that its device is
// gone.
#include "reader.hpp"

#include "corvex.h"
#include "log.hpp"

namespace corvex::pcsc {

namespace {

bool same_node(const struct stat &a, const struct stat &b) {
    return a.st_rdev == b.st_rdev && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

std::unique_ptr<Reader> Reader::open(const DeviceName &name) {
    struct stat identity {};
    if (stat(name.path.c_str(), &identity) != 0) {
        ifd_log(log_error, "no device %s", name.path.c_str());
        return nullptr;
    }
    const int icdev = corvex_open(name.path.c_str(), name.speed);
    if (icdev <= 0) {
        ifd_log(log_error, "cannot open the reader on %s at %d baud (%d)",
                name.path.c_str(), name.speed, icdev);
        return nullptr;
    }
    std::unique_ptr<Reader> reader(new Reader(icdev, name.path, identity));
    if (!reader->field_.start().ok()) {
        ifd_log(log_error, "the reader on %s does not switch its field on",
                name.path.c_str());
        return nullptr;
    }
    ifd_log(log_info, "reader on %s at %d baud", name.path.c_str(), name.speed);
    return reader;
}

Reader::Reader(int icdev, std::string path, const struct stat &identity)
    : icdev_(icdev), path_(std::move(path)), identity_(identity), field_(icdev),
      sam_(icdev) {}

// The slots' destructors wipe the loaded keys.
Reader::~Reader() {
    corvex_close(icdev_);
}

bool Reader::vanished() const {
    struct stat now {};
    return stat(path_.c_str(), &now) != 0 || !same_node(now, identity_);
}

} // namespace corvex::pcsc
