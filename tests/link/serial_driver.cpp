// serial_driver.cpp - the `ioctl` and `open` interposers of serial_driver.hpp.
#include "serial_driver.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Answers serial-driver requests for one terminal from shared state in place of the kernel, which
// still gets everything else. `play_driver` fills the state and sets `g_playing`; from then on
// `ioctl` asks `serve`, which picks the terminal by device number, and both `open` entry points go
// through `open_file`, which swaps the sysfs timer path for a scratch file. The low-latency bit
// lives in `g_driver`, while the current timer value lives in that file. `g_mutex` guards all of
// this state.
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

std::mutex g_mutex;
bool g_playing = false;
dev_t g_device = 0;
linktest::SerialDriver g_driver;
std::string g_sysfs_timer; // the path the library opens
std::string g_timer_file;  // the file that stands for it

// Compares device numbers, not paths, so any descriptor open on the same terminal matches. A
// descriptor that `fstat` refuses is no match and its request goes on to the kernel.
bool is_port(int descriptor) {
    struct stat st {};
    return fstat(descriptor, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == g_device;
}

// Straight to the kernel: these run under the lock that open() takes.
int open_raw(const std::string &path, int flags) {
    return static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path.c_str(), flags, 0644));
}

void write_timer_file(int ms) {
    const int file = open_raw(g_timer_file, O_WRONLY | O_CREAT | O_TRUNC);
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", ms);
    EXPECT_EQ(write(file, text, static_cast<std::size_t>(n)), n);
    close(file);
}

int read_timer_file() {
    const int file = open_raw(g_timer_file, O_RDONLY);
    char text[16] = {};
    EXPECT_GT(read(file, text, sizeof text - 1), 0);
    close(file);
    return std::atoi(text);
}

// 1 when the request was the driver's to answer, with its result in `*r`.
bool serve(int descriptor, unsigned long request, void *arg, int *r) {
    if ((request != TIOCGSERIAL && request != TIOCSSERIAL) || !g_playing ||
        !is_port(descriptor)) {
        return false;
    }
    using Flags = linktest::SerialDriver::Flags;
    auto *serial = static_cast<serial_struct *>(arg);
    // With `none` both requests fail with ENOTTY. With `refused` only TIOCSSERIAL fails, with
    // EPERM, and TIOCGSERIAL falls through to the branch below.
    if (g_driver.flags == Flags::none ||
        (request == TIOCSSERIAL && g_driver.flags == Flags::refused)) {
        errno = g_driver.flags == Flags::none ? ENOTTY : EPERM;
        *r = -1;
    } else if (request == TIOCGSERIAL) {
        *serial = serial_struct{};
        serial->flags = g_driver.low_latency ? kLowLatency : 0;
        *r = 0;
    } else {
        // Only this bit of the caller's struct is kept; a later TIOCGSERIAL returns zero in the
        // other fields.
        g_driver.low_latency = (serial->flags & kLowLatency) != 0;
        *r = 0;
    }
    return true;
}

int open_file(const char *path, int flags, mode_t mode) {
    {
        std::lock_guard lock(g_mutex);
        if (g_playing && g_driver.timer && path == g_sysfs_timer) {
            if ((flags & O_ACCMODE) != O_RDONLY && !g_driver.timer_writable) {
                errno = EACCES;
                return -1;
            }
            // A sysfs attribute takes each write whole.
            if ((flags & O_ACCMODE) != O_RDONLY)
                flags |= O_TRUNC;
            // Without the added O_TRUNC, writing "1" over "16\n" would leave "16\n", which reads
            // back as 16.
            return static_cast<int>(syscall(SYS_openat, AT_FDCWD,
                                            g_timer_file.c_str(), flags, mode));
        }
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

} // namespace

extern "C" int ioctl(int d, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    {
        // The lock ends with this block, before the kernel call, so an `ioctl` that blocks there
        // holds up no other thread.
        std::lock_guard lock(g_mutex);
        int r = 0;
        if (serve(d, request, arg, &r))
            return r;
    }
    return static_cast<int>(syscall(SYS_ioctl, d, request, arg));
}

extern "C" int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_file(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_file(path, flags, mode);
}

namespace linktest {

void play_driver(const std::string &port, const SerialDriver &driver,
                 const std::string &scratch) {
    struct stat st {};
    // A failed assertion returns here, before any shared state has changed.
    ASSERT_EQ(stat(port.c_str(), &st), 0);
    std::lock_guard lock(g_mutex);
    g_device = st.st_rdev;
    g_driver = driver;
    char path[64];
    // Device 136:3 gives "/sys/dev/char/136:3/device/latency_timer". `open_file` compares the
    // whole string, so another spelling of the same attribute is not redirected.
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/latency_timer",
                  major(g_device), minor(g_device));
    g_sysfs_timer = path;
    g_timer_file = scratch + "/latency_timer";
    if (driver.timer)
        write_timer_file(*driver.timer);
    g_playing = true;
}

SerialDriver driver_now() {
    std::lock_guard lock(g_mutex);
    // Writes through a redirected descriptor change only the file, so the copy's timer is replaced
    // by what the file holds now.
    SerialDriver now = g_driver;
    if (now.timer)
        now.timer = read_timer_file();
    return now;
}

void set_timer(int ms) {
    std::lock_guard lock(g_mutex);
    write_timer_file(ms);
}

void stop_driver() {
    std::lock_guard lock(g_mutex);
    // The settings and the timer file stay, so `driver_now` can still report them afterwards.
    g_playing = false;
}

} // namespace linktest
