// port_check.cpp - stat, access, /proc/locks and a last look at the device.
#include "port_check.hpp"

#include "corvex.h"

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

// Finds out why a serial port cannot be used and words it as advice. open_failure_hint runs the
// checks from the path itself to a trial open and returns the first that fails, or nullopt when
// none does. lock_holder supplies the process holding the port, with nullopt for any answer of the
// library but 1, and the other functions phrase what was found. The answer holds only for the
// moment of asking.
std::optional<Holder> lock_holder(const std::string &port) {
    corvex_holder found{};
    if (corvex_port_holder(port.c_str(), &found) != 1)
        return std::nullopt;
    return Holder{static_cast<pid_t>(found.pid), found.command};
}

std::string freeing_advice(const Holder &holder) {
    // systemd can start pcscd again through its socket, so ending the process alone may not free
    // the port.
    if (holder.command == "pcscd")
        return "pcscd serves it as a PC/SC reader: use it through PC/SC, or "
               "stop pcscd (sudo systemctl stop pcscd.socket pcscd) or "
               "comment out its entry in /etc/reader.conf.d/ and restart "
               "pcscd";
    return "end that program (kill " + std::to_string(holder.pid) +
           ") or let it close the reader";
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
    // Without -a, -G would replace the user's other supplementary groups.
    return "sudo usermod -aG " + group_name(gid) + " " + user_name();
}

std::string permission_advice(const struct stat &st) {
    // Octal 060 is read and write for the group: mode 0660 passes, 0640 and 0600 do not.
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
    // Asked before the trial open, since an advisory lock does not make open fail.
    if (auto holder = lock_holder(port))
        return "another program holds it: process " + describe(*holder) + "; " +
               freeing_advice(*holder);
    // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
    // this process's controlling terminal.
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY
                   ? "busy: another program opened it for itself alone"
                   : std::strerror(errno);
    // /dev/null, for one, is a character device but no terminal.
    bool terminal = isatty(fd) != 0;
    close(fd);
    if (!terminal)
        return "not a serial port (a character device, but not a terminal)";
    return std::nullopt;
}

} // namespace corvex::tool
