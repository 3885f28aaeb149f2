// port_holder.cpp - corvex_port_holder: the lock on a device, found in
// /proc/locks, and its holder's name in /proc/PID/comm. Read with plain
// system calls into buffers on the stack, a line at a time.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "corvex.h"

namespace {

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF";
// one somebody waits for ("1: -> FLOCK ...") names the waiter, not the
// holder. The pid of a lock on `device`/`inode`, else 0.
long holder_in(const char *line, dev_t device, ino_t inode) {
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode,
                    access, &pid, &major_number, &minor_number, &ino) != 7 ||
        std::strcmp(kind, "->") == 0) {
        return 0;
    }
    return makedev(major_number, minor_number) == device && ino == inode &&
                   pid > 0
               ? pid
               : 0;
}

// Reads whole lines of `file` and calls `line(text)` for each until it
// returns nonzero; that value, or 0 at the end, or -1 when reading fails.
template <class Line> long each_line(int file, Line &&line) {
    char buffer[4096];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = read(file, buffer + kept, sizeof buffer - 1 - kept);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        kept += static_cast<std::size_t>(got);
        buffer[kept] = '\0';
        char *start = buffer;
        for (char *end; (end = std::strchr(start, '\n')) != nullptr;
             start = end + 1) {
            *end = '\0';
            if (const long found = line(start)) {
                return found;
            }
        }
        kept = static_cast<std::size_t>(buffer + kept - start);
        // A line longer than the buffer is no lock line: dropped.
        if (kept == sizeof buffer - 1) {
            kept = 0;
        }
        std::memmove(buffer, start, kept);
        if (got == 0) {
            return kept > 0 ? line(buffer) : 0;
        }
    }
}

void command_of(long pid, char (&command)[16]) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    command[0] = '\0';
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    const ssize_t got = read(file, command, sizeof command - 1);
    close(file);
    const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
    command[size] = '\0';
    if (char *newline = std::strchr(command, '\n')) {
        *newline = '\0';
    }
}

} // namespace

extern "C" int corvex_port_holder(const char *pPortName,
                                  corvex_holder *holder) {
    if (pPortName == nullptr || holder == nullptr) {
        return CORVEX_ERR_PARAM;
    }
    struct stat st {};
    if (stat(pPortName, &st) != 0) {
        return CORVEX_ERR_OPEN;
    }
    const int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (locks < 0) {
        return CORVEX_ERR_OPEN;
    }
    const long pid = each_line(locks, [&](const char *line) {
        return holder_in(line, st.st_dev, st.st_ino);
    });
    close(locks);
    if (pid < 0) {
        return CORVEX_ERR_OPEN;
    }
    if (pid == 0) {
        return 0;
    }
    holder->pid = static_cast<int>(pid);
    command_of(pid, holder->command);
    return 1;
}
