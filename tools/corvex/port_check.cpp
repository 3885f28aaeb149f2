// port_check.cpp - stat, access, /proc/locks and a last look at the device.
#include "port_check.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvex::tool {

std::optional<Holder> lock_holder(dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF"; a lock someone waits
    // for ("1: -> FLOCK ...") names the waiter, not the holder.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string number, kind, advisory, mode, where;
        long pid = 0;
        if (!(in >> number >> kind) || kind == "->" ||
            !(in >> advisory >> mode >> pid >> where))
            continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number,
                        &minor_number, &ino) != 3)
            continue;
        if (makedev(major_number, minor_number) == device && ino == inode &&
            pid > 0) {
            Holder h{static_cast<pid_t>(pid), ""};
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::getline(comm, h.command);
            return h;
        }
    }
    return std::nullopt;
}

std::string describe(const Holder &holder) {
    return std::to_string(holder.pid) +
           (holder.command.empty() ? "" : " (" + holder.command + ")");
}

std::string group_name(gid_t gid) {
    if (const group *g = getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

std::string user_name() {
    if (const passwd *p = getpwuid(getuid()))
        return p->pw_name;
    return std::to_string(getuid());
}

std::string usermod_line(gid_t gid) {
    return "sudo usermod -aG " + group_name(gid) + " " + user_name();
}

std::string permission_advice(const struct stat &st) {
    if ((st.st_mode & 060) != 060)
        return "only its owner may read and write it (no group may): give it "
               "a group with a udev rule (see the README and `corvex "
               "doctor`)";
    return "join its group " + group_name(st.st_gid) + " with `" +
           usermod_line(st.st_gid) +
           "` and log in again, or install a udev "
           "rule";
}

std::optional<std::string> open_failure_hint(const std::string &port) {
    struct stat st {};
    if (stat(port.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "no such device; is the reader plugged in? (see `ls "
                   "/dev/serial/by-id/` and `corvex doctor`)";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode))
        return "a directory, not a serial port";
    if (!S_ISCHR(st.st_mode))
        return "not a serial port (not a character device)";
    if (access(port.c_str(), R_OK | W_OK) != 0)
        return "permission denied: " + permission_advice(st);
    if (auto holder = lock_holder(st.st_dev, st.st_ino))
        return "another program holds it: process " + describe(*holder);
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY
                   ? "busy: another program opened it for itself alone"
                   : std::strerror(errno);
    bool terminal = isatty(fd) != 0;
    close(fd);
    if (!terminal)
        return "not a serial port (a character device, but not a terminal)";
    return std::nullopt;
}

} // namespace corvex::tool
