// low_latency.cpp - TIOCGSERIAL/TIOCSSERIAL and the sysfs latency_timer.
// Nothing here allocates; every failure leaves the port as it was.
#include "low_latency.hpp"

#include <cstdio>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvex {

namespace {

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

// The sysfs attribute of the character device `device`.
struct TimerPath {
    char text[64];
};

TimerPath timer_path(dev_t device) {
    TimerPath path{};
    std::snprintf(path.text, sizeof path.text,
                  "/sys/dev/char/%u:%u/device/latency_timer", major(device),
                  minor(device));
    return path;
}

// The timer in milliseconds, or 0 when there is none to read.
int read_timer(dev_t device) {
    const int file = open(timer_path(device).text, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[16] = {};
    const ssize_t n = read(file, text, sizeof text - 1);
    close(file);
    int ms = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        ms = ms * 10 + (text[i] - '0');
        if (ms > 1000) {
            return 0; // not a timer this code knows
        }
    }
    return ms;
}

bool write_timer(dev_t device, int ms) {
    const int file = open(timer_path(device).text, O_WRONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", ms);
    const bool written =
        write(file, text, static_cast<std::size_t>(length)) == length;
    return close(file) == 0 && written;
}

// Sets or clears the flag; true when the driver took it.
bool set_flag(int port, bool on) {
    serial_struct serial{};
    if (ioctl(port, TIOCGSERIAL, &serial) != 0) {
        return false;
    }
    serial.flags =
        on ? (serial.flags | kLowLatency) : (serial.flags & ~kLowLatency);
    return ioctl(port, TIOCSSERIAL, &serial) == 0;
}

// Whether the flag is on; false also when the driver has no such setting.
bool flag_is_on(int port) {
    serial_struct serial{};
    return ioctl(port, TIOCGSERIAL, &serial) == 0 &&
           (serial.flags & kLowLatency) != 0;
}

} // namespace

void ask_for_low_latency(int port, LatencyChange *change) {
    if (flag_is_on(port)) {
        return;
    }
    if (set_flag(port, true) && flag_is_on(port)) {
        if (change != nullptr) {
            change->flag_set = true;
        }
        return;
    }
    struct stat st {};
    if (change == nullptr || fstat(port, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return;
    }
    const int timer = read_timer(st.st_rdev);
    if (timer > 1 && write_timer(st.st_rdev, 1)) {
        change->timer_was = timer;
        change->device = st.st_rdev;
    }
}

void put_latency_back(int port, LatencyChange &change) {
    if (change.flag_set && flag_is_on(port)) {
        (void)set_flag(port, false);
    }
    if (change.timer_was > 0 && read_timer(change.device) == 1) {
        (void)write_timer(change.device, change.timer_was);
    }
    change = LatencyChange{};
}

} // namespace corvex
