// doctor.cpp - sysfs, /dev/serial/by-id, stat and access, /proc/locks and
// /proc/*/comm; the reader itself only with --probe.
#include "doctor.hpp"

#include "corvex.h"
#include "doctor_latency.hpp"
#include "doctor_network.hpp"
#include "port_check.hpp"
#include "task_args.hpp"
#include "udev_rule.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvex::tool {

namespace {

namespace fs = std::filesystem;

// An absent, unreadable or empty file gives an empty string, so callers need no error path: an
// attribute that is not there simply matches nothing and prints nothing.
std::string first_line(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Only `device` is filled for every port. The other fields stay empty when sysfs or by-id has
// nothing to give, and list_ports leaves empty ones out of its line.
struct Port {
    std::string device;  // /dev/ttyUSB0
    std::string by_id;   // the name under /dev/serial/by-id, if any
    std::string usb_id;  // vendor:product, if the port sits on USB
    std::string product; // the adapter's own name, if it gives one
    std::string driver;
};

// /dev/serial/by-id/NAME -> /dev/ttyUSB0, for every link there.
std::vector<std::pair<std::string, std::string>> by_id_links() {
    std::vector<std::pair<std::string, std::string>> links;
    std::error_code ec;
    // With an error code the iterator starts at its end when the directory is missing, which is
    // normal while no such port is plugged in; the result is then an empty list, not an exception.
    for (const auto &e : fs::directory_iterator("/dev/serial/by-id", ec)) {
        // The links are relative, so they are resolved to the full device path that serial_ports
        // compares with. A link whose target has gone sets `ec` and is skipped.
        auto target = fs::canonical(e.path(), ec);
        if (!ec)
            links.emplace_back(e.path().filename().string(), target.string());
    }
    return links;
}

// Every tty the kernel ties to a device, serial ports whose UART type is
// unknown (the 8250 driver's placeholders) left out. Nothing is opened.
std::vector<Port> serial_ports() {
    std::vector<Port> ports;
    const auto links = by_id_links();
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/sys/class/tty", ec)) {
        const fs::path tty = e.path();
        const std::string name = tty.filename().string();
        // Virtual consoles and other ttys without hardware have no `device` entry, which keeps
        // them out of the list.
        if (!fs::exists(tty / "device", ec))
            continue;
        // The file is looked for first because only some drivers give a `type`; a tty without one
        // stays in the list.
        if (fs::exists(tty / "type", ec) && first_line(tty / "type") == "0")
            continue;
        Port port{"/dev/" + name, "", "", "", ""};
        // Compared by resolved path. Should several links lead to one device, the last one read is
        // shown.
        for (const auto &[link, target] : links)
            if (target == port.device)
                port.by_id = link;
        fs::path dev = fs::canonical(tty / "device", ec);
        if (!ec) {
            auto driver = fs::canonical(dev / "driver", ec);
            if (!ec)
                port.driver = driver.filename().string();
            // Climbs from the tty's device towards the root until a directory has idVendor, which
            // a USB device has and its interfaces do not. For .../1-2/1-2:1.0/ttyUSB0 that is 1-2.
            // Stopping at the first hit matters: the hub further up has an idVendor too and would
            // be taken for the adapter. A port that is not on USB climbs to the top and keeps
            // usb_id empty.
            for (fs::path p = dev; !p.empty() && p != p.root_path();
                 p = p.parent_path())
                if (fs::exists(p / "idVendor", ec)) {
                    port.usb_id = first_line(p / "idVendor") + ":" +
                                  first_line(p / "idProduct");
                    port.product = first_line(p / "product");
                    break;
                }
        }
        ports.push_back(port);
    }
    // Directory order is arbitrary, so the list is sorted to be the same on every run. The order
    // is that of text: ttyUSB10 comes before ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const Port &a, const Port &b) { return a.device < b.device; });
    return ports;
}

// A process running under this name, from /proc/*/comm.
std::optional<pid_t> running(std::string_view command) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only the all-digit names in /proc are processes; this passes over entries such as self
        // and meminfo, and makes the atol below exact.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            continue;
        // The kernel cuts comm to 15 characters, so `command` must be no longer than that to
        // match; ModemManager has 12. A process that ends during the walk reads as an empty line
        // and does not match.
        if (first_line(e.path() / "comm") == command)
            return static_cast<pid_t>(std::atol(name.c_str()));
    }
    return std::nullopt;
}

// Looks in fixed directories rather than in PATH, since an ordinary user's PATH may lack the sbin
// ones. Found means executable by this user, not that it is running.
bool installed(std::string_view program) {
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((std::string(dir) + std::string(program)).c_str(), X_OK) ==
            0)
            return true;
    return false;
}

// The group's members as the group database lists them, with the user's
// primary group: membership that a new login would bring.
bool listed_in(gid_t gid) {
    // Asks the databases, not the process: access() in check_port goes by the groups this login
    // was given, and the difference between the two is what shows that a new login is needed.
    const passwd *pw = getpwuid(getuid());
    if (pw && pw->pw_gid == gid)
        return true;
    const group *g = getgrgid(gid);
    if (!g || !pw)
        return false;
    for (char **m = g->gr_mem; *m; ++m)
        if (std::string_view(*m) == pw->pw_name)
            return true;
    return false;
}

// Writes a mode as ls does: 0660 on a character device gives "crw-rw----". The mask 0400 >> i goes
// from the owner's read bit (i = 0) to the others' execute bit (i = 8), in step with the letters
// of `rwx`. Special bits such as setuid are not shown.
std::string mode_text(mode_t mode) {
    std::string s = S_ISCHR(mode) ? "c" : "-";
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (mode & (0400 >> i)) ? rwx[i] : '-';
    return s;
}

// Prints each check at once and remembers whether one failed. Only fail() sets failed_ and nothing
// resets it, so one Report must serve the whole run for the exit status to be right; warnings do
// not touch it.
class Report {
  public:
    void ok(const std::string &text) { line("ok  ", text); }
    void warn(const std::string &text) { line("warn", text); }
    void fail(const std::string &text) {
        line("FAIL", text);
        failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    // The marks are all four characters wide, which keeps the texts in one column.
    void line(const char *mark, const std::string &text) {
        std::printf("  %s  %s\n", mark, text.c_str());
    }
    bool failed_ = false;
};

// For information only: it takes no Report, so an empty list does not fail the run by itself. The
// check of the chosen port decides that.
void list_ports() {
    std::printf("serial ports:\n");
    const auto ports = serial_ports();
    if (ports.empty())
        std::printf("  none: plug the reader in, and see `sudo dmesg | tail` "
                    "for what the kernel made of it\n");
    for (const Port &p : ports) {
        std::string text = p.device;
        if (!p.by_id.empty())
            text += "  by-id " + p.by_id;
        if (!p.usb_id.empty())
            text += "  USB " + p.usb_id +
                    (p.product.empty() ? "" : " (" + p.product + ")");
        if (!p.driver.empty())
            text += "  driver " + p.driver;
        std::printf("  %s\n", text.c_str());
    }
}

// The checks of the port itself; false when it cannot be used at all.
bool check_port(const std::string &port, Report &report) {
    struct stat st {};
    // stat follows links, so for a by-id name `st` describes the device behind it: type, group,
    // mode and device number. A link left dangling counts as not existing.
    if (stat(port.c_str(), &st) != 0) {
        report.fail(port + " does not exist: is the reader plugged in? The "
                           "ports above are those the kernel has");
        return false;
    }
    std::error_code ec;
    std::string what = port;
    if (fs::is_symlink(port, ec))
        what += " (" + fs::canonical(port, ec).string() + ")";
    if (!S_ISCHR(st.st_mode)) {
        report.fail(what + " is not a serial port: not a character device");
        return false;
    }
    // Linux gives majors 136 to 143 to the slave side of pseudo-terminals, which is what a
    // simulated reader sits on. That is no failure, only worth saying.
    const unsigned major_number = major(st.st_rdev);
    report.ok(what + " exists" +
              (major_number >= 136 && major_number <= 143
                   ? ": a pseudo-terminal, no adapter behind it"
                   : ""));
    const std::string group = group_name(st.st_gid);
    const std::string owner =
        "group " + group + " (" + mode_text(st.st_mode) + ")";
    bool usable = true;
    // Three outcomes, tried in this order: the user may open the port now; the group may, and the
    // database lists the user in it, so only this login is out of date; or the user has no right
    // to it yet. With mode 0660 and a user added to the group a minute ago, access() still refuses
    // and the second case applies. Swapping the last two would advise a change that has already
    // been made.
    if (access(port.c_str(), R_OK | W_OK) == 0) {
        report.ok(owner + ", and " + user_name() + " may open it");
    } else if ((st.st_mode & 060) == 060 && listed_in(st.st_gid)) {
        report.fail(owner + ": " + user_name() + " is in group " + group +
                    " but not in this login's groups; log out and in again");
        usable = false;
    } else {
        report.fail(owner + ": " + user_name() + " may not open it; " +
                    permission_advice(st));
        usable = false;
    }
    // Checked even when the permissions already failed, so that one run shows both troubles.
    if (auto holder = lock_holder(port)) {
        report.fail("held by process " + describe(*holder) +
                    ": its lock keeps every other program off the port; " +
                    freeing_advice(*holder));
        usable = false;
    } else {
        report.ok("no other process holds its lock");
    }
    return usable;
}

// A Finding is either a warning or fine, so nothing said about latency can change the exit status.
void report_finding(const Finding &finding, Report &report) {
    if (finding.warning)
        report.warn(finding.text);
    else
        report.ok(finding.text);
}

// The character device `port` names, when it names one.
std::optional<dev_t> device_of(const std::string &port) {
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node. Nothing is returned for a missing file or one of another type, and check_latency then
    // stays silent, as check_port has already reported it.
    struct stat st {};
    if (stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

// The adapter's latency timer and how to keep it low (doctor_latency.hpp).
void check_latency(const std::string &port, Report &report) {
    if (auto device = device_of(port))
        for (const Finding &f : latency_findings(port, adapter_facts(*device)))
            report_finding(f, report);
}

// Both are warnings: the port may work in spite of them. ModemManager is looked for as a running
// process, brltty as an installed program, so brltty is reported even when it is not running at
// the moment.
void check_services(Report &report) {
    if (auto pid = running("ModemManager"))
        report.warn(
            "ModemManager is running (process " + std::to_string(*pid) +
            "): it probes new serial ports with modem commands; "
            "keep it off the reader with ENV{ID_MM_DEVICE_IGNORE}=\"1\" "
            "in a udev rule (see the README)");
    else
        report.ok("ModemManager is not running");
    if (installed("brltty"))
        report.warn("brltty is installed: it claims CH340 and other adapters "
                    "as braille displays, and the port vanishes; remove it "
                    "if you have no braille display (sudo apt-get remove "
                    "brltty)");
    else
        report.ok("brltty is not installed");
}

// The default port, unlike a numbered reader, shows its descriptor (fd),
// whose low latency setting the probe reports.
void probe(const Options &options, Report &report) {
    // Opens the port as reader 0 and sends the line-speed command, so CORVEX_OK means that a
    // reader really replied at this speed, not merely that the port opened.
    const int result = rfInitCom(0, options.port.c_str(), options.baud);
    if (result == CORVEX_OK) {
        report.ok("a reader answered the line-speed command at " +
                  std::to_string(options.baud) + " baud");
        // Must come before rfClosePort: `fd` is the library's descriptor and the finding is about
        // the port while it is held. The device number is looked up again from the name, as sysfs
        // is read by number.
        if (auto device = device_of(options.port))
            report_finding(
                low_latency_finding(fd, adapter_facts(*device), *device),
                report);
    } else
        report.fail("no reader answered the line-speed command at " +
                    std::to_string(options.baud) +
                    " baud: " + result_text(result) +
                    "; is it powered, and is --baud its speed?");
    rfClosePort();
}

} // namespace

void print_doctor_help() {
    std::printf(
        "usage: corvex [--port PORT] [--baud N] doctor [--probe]\n"
        "\n"
        "Lists the serial ports the kernel has, from sysfs and without "
        "opening any:\nthe device, its /dev/serial/by-id name, the USB "
        "vendor:product of the adapter\nand its driver. Then checks the "
        "port (--port, else $CORVEX_PORT, else\n/dev/ttyUSB0): that it "
        "exists and is a character device; its group and\nwhether you may "
        "open it (with the usermod line that fixes it); whether\nanother "
        "process holds its lock, and which (from /proc/locks); the adapter "
        "behind it\n(chip, driver), its latency timer and the udev rule or "
        "setserial line that\nkeeps replies from waiting for it; whether\n"
        "ModemManager is running or brltty is installed, the two services "
        "known to\ngrab new adapters (warnings only). Only with --probe is "
        "the port opened,\nthe reader asked to answer the line-speed "
        "command at --baud, and low latency\nlooked at while corvex holds "
        "the port.\n"
        "\n"
        "A port on the network (tcp://HOST:PORT or rfc2217://HOST:PORT) is "
        "checked as the\nlibrary reaches it: the name resolved, a "
        "connection to each address in turn,\nwhether anything crosses a "
        "network in clear, and for rfc2217:// the far side's\nTelnet "
        "answers: that it agrees to the COM-PORT option, its signature, "
        "and the\nspeed and framing it sets its port to when asked for "
        "--baud 8N1 (a raw tcp://\nport that greets with Telnet is one "
        "to open as rfc2217://). Connecting may\nend the session of "
        "whoever uses the port (ser2net's kickolduser).\n"
        "\n"
        "options:\n"
        "  --probe   open the port and ask the reader\n"
        "\n"
        "prints: the ports, then one line per check (ok, warn or FAIL), "
        "and for a port on\na USB adapter the udev rule that gives it a "
        "stable name, its group and low\nlatency, filled in with the "
        "adapter's ids and serial number; exit status 0\nwhen everything "
        "needed is in place, 1 when a check failed\n");
}

// The order of the steps shows in the output: the port's checks come before the probe, which
// depends on them, and the udev rule comes last because the latency finding calls it the rule
// below. Returns kExitFailure when a check failed, 0 otherwise, warnings included.
int run_doctor(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed("doctor", args, {{"--probe", false}});
    if (!parsed.words().empty())
        throw UsageError("doctor takes no arguments, got '" +
                         parsed.words()[0] + "'");
    // A network port has no device file, group, lock or sysfs entry, so it leaves here before any
    // of the local checks.
    if (network_port(options.port))
        return run_network_doctor(options, parsed.has("--probe"));
    list_ports();
    std::printf("port %s:\n", options.port.c_str());
    Report report;
    bool usable = check_port(options.port, report);
    // Runs even when check_port returned false: it only reads sysfs, which needs neither access to
    // the port nor its lock.
    check_latency(options.port, report);
    check_services(report);
    if (parsed.has("--probe")) {
        // An unusable port is not opened, since the cause is already reported. The request for a
        // probe still gets a line of its own, so that its absence is not taken for an answer.
        if (usable)
            probe(options, report);
        else
            report.fail("not probed: the port cannot be used as it is");
    }
    print_udev_rule(options.port);
    std::printf("%s\n", report.failed() ? "something needed is missing"
                                        : "everything needed is in place");
    return report.failed() ? kExitFailure : 0;
}

} // namespace corvex::tool
