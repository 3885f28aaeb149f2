// port_check.hpp - what stands between the tool and a serial port, found
// out from the file system and /proc rather than from an open (which says
// only that it failed): does the path exist, is it a terminal, may this
// user open it, and which process holds its lock (the library looks that
// up).
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvex::tool {

struct Holder {
    pid_t pid;
    std::string command; // its name, from /proc/PID/comm
};

// The process holding a lock (flock or POSIX) on the device `port` leads
// to (the library's corvex_port_holder, which the PC/SC driver and the
// Python package use too).
std::optional<Holder> lock_holder(const std::string &port);
// How to free a port that `holder` keeps: pcscd's way, or any program's.
std::string freeing_advice(const Holder &holder);
// "1234 (minicom)".
std::string describe(const Holder &holder);

// The group that owns the file, by name ("dialout"), or its number.
std::string group_name(gid_t gid);
// The name of the user running the tool.
std::string user_name();
// "sudo usermod -aG dialout alice": what gives this user the group.
std::string usermod_line(gid_t gid);
// What lets this user open a device of this owner and mode it may not open
// now: joining its group (the usermod line) where the group may read and
// write it, else a udev rule.
std::string permission_advice(const struct stat &st);

// Why `port` could not be opened as a serial port: missing, not a device,
// not permitted (with the usermod line), held by another process (which),
// or not a terminal; nothing when it opens as a terminal (then the reader
// behind it did not answer).
std::optional<std::string> open_failure_hint(const std::string &port);

} // namespace corvex::tool
