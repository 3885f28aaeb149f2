// doctor_latency.cpp - sysfs reads of the port's adapter, TIOCGSERIAL on
// the library's descriptor, and the words for them.
#include "doctor_latency.hpp"

#include <cstdio>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace corvex::tool {

namespace {

// The port's sysfs entry `name` ("device/uevent"), by device number: the
// path works for a /dev/serial/by-id link as for the device itself.
std::string entry(dev_t device, const std::string &name) {
    // 64 bytes are enough: the fixed text takes 16 characters and two 32-bit numbers at most 20.
    // Device 188:0 with "device/uevent" gives /sys/dev/char/188:0/device/uevent.
    char base[64];
    std::snprintf(base, sizeof base, "/sys/dev/char/%u:%u/", major(device),
                  minor(device));
    return base + name;
}

// Keeps a missing file (nothing) apart from an empty line (an empty string). adapter_facts relies
// on this, taking the mere presence of `flags` or idVendor as a fact.
std::optional<std::string> first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return line;
}

// The bound driver, from the uevent of the port's device.
std::string driver_of(dev_t device) {
    std::ifstream in(entry(device, "device/uevent"));
    // The line DRIVER=ftdi_sio gives "ftdi_sio"; 7 is the length of the prefix. No such file or no
    // bound driver gives an empty string, which latency_findings reads as no adapter.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("DRIVER=", 0) == 0)
            return line.substr(7);
    return {};
}

struct Chip {
    const char *driver;
    const char *name;
};

// The driver names are compared whole with what the uevent says, so a variant spelling needs its
// own entry, as ch341 and ch341-uart show.
constexpr Chip kChips[] = {
    {"ftdi_sio", "FTDI"},          {"ch341-uart", "WCH CH34x"},
    {"ch341", "WCH CH34x"},        {"cp210x", "Silicon Labs CP210x"},
    {"pl2303", "Prolific PL2303"}, {"cdc_acm", "USB modem class (CDC ACM)"},
};

// The table goes first, then the serial core, and last the driver's bare name, so an unlisted
// adapter is still named by something.
std::string chip_of(const AdapterFacts &f) {
    for (const Chip &c : kChips)
        if (f.driver == c.driver)
            return c.name;
    return f.serial_core ? "a UART of the kernel's serial core" : f.driver;
}

// Parts without a value are left out. With all of them the text reads "adapter: FTDI, NAME (USB
// vendor:product), driver ftdi_sio"; without a USB id it starts with "port: ".
std::string adapter_text(const AdapterFacts &f) {
    std::string text = (f.usb_id.empty() ? "port: " : "adapter: ") + chip_of(f);
    if (!f.product.empty())
        text += ", " + f.product;
    if (!f.usb_id.empty())
        text += " (USB " + f.usb_id + ")";
    return text + ", driver " + f.driver;
}

// Matches by driver, not by one adapter's ids, so the rule sets the timer of every adapter that
// uses this driver. The doubled equals signs compare, the single one assigns.
std::string timer_rule(const AdapterFacts &f) {
    return "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" + f.driver +
           "\", ATTR{latency_timer}=\"1\"";
}

// The low-latency flag is set here by running a program rather than by writing an attribute. udev
// itself replaces %k with the kernel's name of the port, so it must stay as it is in the text.
std::string setserial_rule(const std::string &kernel_name) {
    return "ACTION==\"add\", SUBSYSTEM==\"tty\", KERNEL==\"" + kernel_name +
           "\", RUN+=\"/bin/setserial /dev/%k low_latency\"";
}

} // namespace

AdapterFacts adapter_facts(dev_t device) {
    AdapterFacts f;
    f.driver = driver_of(device);
    // A usb-serial port sits two levels below its USB device, a CDC ACM
    // tty one level.
    for (const char *up : {"device/../", "device/../../"}) {
        // `device` is a symbolic link and the kernel follows it before it applies "..", so these
        // paths climb from the real device, not from /sys/dev/char. For a usb-serial port the
        // first step reaches the interface, which has no idVendor, and the second the USB device.
        auto vendor = first_line(entry(device, std::string(up) + "idVendor"));
        if (!vendor)
            continue;
        f.usb_id = *vendor + ":" +
                   first_line(entry(device, std::string(up) + "idProduct"))
                       .value_or("");
        f.product =
            first_line(entry(device, std::string(up) + "product")).value_or("");
        break;
    }
    if (auto timer = first_line(entry(device, "device/latency_timer"))) {
        try {
            // stoi throws on text that is no number or is too large; the timer then stays empty,
            // as if the driver had none.
            f.timer = std::stoi(*timer);
        } catch (const std::exception &) {
        }
    }
    // Only the serial core gives its ttys a `flags` attribute.
    f.serial_core = first_line(entry(device, "flags")).has_value();
    return f;
}

std::vector<Finding> latency_findings(const std::string &port,
                                      const AdapterFacts &f) {
    if (f.driver.empty())
        return {{false, "no adapter behind it: no latency timer or "
                        "low-latency setting to make permanent"}};
    std::vector<Finding> out = {{false, adapter_text(f)}};
    // The cases are exclusive and the timer goes first, being a value that can be read directly. A
    // timer of 16 gives a warning that a reply may wait up to 16 ms.
    if (f.timer && *f.timer > 1) {
        const std::string ms = std::to_string(*f.timer);
        out.push_back(
            {true,
             "latency timer " + ms +
                 " ms: the adapter holds every "
                 "reply back up to " +
                 ms +
                 " ms; corvex sets low latency "
                 "(1 ms) while it holds the port, other programs may not. "
                 "The udev rule below (its " +
                 f.driver +
                 " line) makes 1 "
                 "ms permanent for this adapter; for every such adapter: " +
                 timer_rule(f)});
    } else if (f.timer) {
        out.push_back({false, "latency timer 1 ms: replies are not held back "
                              "(a udev rule like " +
                                  timer_rule(f) + " keeps it so)"});
    } else if (f.serial_core) {
        // /dev/ttyS0 gives ttyS0. In a name without a slash rfind returns npos, and npos + 1 wraps
        // to 0, which keeps the whole name.
        const std::string name = port.substr(port.rfind('/') + 1);
        out.push_back(
            {false, "no latency timer; corvex asks for low latency on each "
                    "open. For every program: setserial " +
                        port + " low_latency, or as a udev rule: " +
                        setserial_rule(name)});
    } else {
        out.push_back({false, "no latency timer in driver " + f.driver +
                                  ": no such setting to make permanent; "
                                  "corvex asks for low latency on each open"});
    }
    return out;
}

Finding low_latency_finding(int descriptor, const AdapterFacts &f,
                            dev_t device) {
    serial_struct serial{};
    // Only two cases end here: the flag is on, or the port has neither the setting nor a driver,
    // as with a pseudo-terminal. A cleared flag, and a refused ioctl on a port with a driver, both
    // go on to the timer.
    if (ioctl(descriptor, TIOCGSERIAL, &serial) != 0) {
        if (f.driver.empty())
            return {false, "the port has no low-latency setting"};
    } else if ((serial.flags & static_cast<int>(ASYNC_LOW_LATENCY)) != 0) {
        return {false, "low latency is on while corvex holds the port"};
    }
    const AdapterFacts now = adapter_facts(device);
    // A 1 ms timer serves the same end as the flag, so this is no warning. A longer timer is one,
    // and a driver without a timer has nothing that would hold replies back.
    if (now.timer && *now.timer == 1)
        return {false, "the latency timer is 1 ms while corvex holds the port "
                       "(the driver refused low latency)"};
    if (now.timer)
        return {true,
                "low latency is off: the driver refused it and the "
                "latency timer (" +
                    std::to_string(*now.timer) +
                    " ms) may not be changed by this user, so every reply "
                    "waits for it; the udev rule above sets it for all"};
    return {false, "low latency is off: the driver refused it (it has no "
                   "latency timer to hold replies back)"};
}

} // namespace corvex::tool
