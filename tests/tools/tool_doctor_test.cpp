// tool_doctor_test.cpp - `corvex doctor` on a pseudo-terminal with a reader
// behind it, on a port that is missing, one that another process holds and
// one this user may not open, with a ModemManager running; the serial
// ports it lists, against sysfs; and the udev rule it fills in for a USB
// adapter. A command's own failure to open the port names the cause as
// well.
#include "tool.hpp"

#include "scripted_reader.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
namespace sim = corvex::sim;

bool has_line(const Outcome &o, const std::string &line) {
    for (const auto &l : lines(o.out))
        if (corvex::testing::squeezed(l) == line)
            return true;
    return false;
}

TEST(Doctor, APseudoTerminalWithAReaderIsInPlace) {
    sim::SimulatorProcess reader;
    Outcome o = corvex({"--port", reader.port(), "doctor", "--probe"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(has_line(o, " ok " + reader.port() +
                                " exists: a pseudo-terminal, no adapter "
                                "behind it"))
        << o.out;
    EXPECT_TRUE(has_line(o, " ok no other process holds its lock")) << o.out;
    EXPECT_TRUE(has_line(o, " ok a reader answered the line-speed command at "
                            "19200 baud"))
        << o.out;
    EXPECT_TRUE(has_line(o, "udev rule: none, " + reader.port() +
                                " is not on a USB adapter"))
        << o.out;
    EXPECT_TRUE(has_line(o, " ok no adapter behind it: no latency timer or "
                            "low-latency setting to make permanent"))
        << o.out;
    EXPECT_TRUE(has_line(o, " ok the port has no low-latency setting"))
        << o.out;
    EXPECT_EQ(lines(o.out).back(), "everything needed is in place");
}

// Behind the simulator's FTDI adapter (its driver played for the tool):
// the chip and driver, the timer with the udev rule that keeps it at 1 ms,
// and, with --probe, low latency on while corvex holds the port, or off
// where the driver refuses it.
TEST(Doctor, ShowsTheAdaptersLatencyAndTheRuleThatKeepsItLow) {
    const std::string adapter = " ok adapter: FTDI, FT232R USB UART "
                                "(corvex-sim) (USB 0403:6001), driver ftdi_sio";
    const std::string rule =
        "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
        "ATTR{latency_timer}=\"1\"";
    struct Case {
        const char *adapter_option;
        const char *probe;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"--adapter=ftdi",
         "--probe",
         {adapter,
          " warn latency timer 16 ms: the adapter holds every reply back up "
          "to 16 ms; corvex sets low latency (1 ms) while it holds the port, "
          "other programs may not. The udev rule below (its ftdi_sio line) "
          "makes 1 ms permanent for this adapter; for every such adapter: " +
              rule,
          " ok low latency is on while corvex holds the port"}},
        {"--adapter=ftdi,1",
         "",
         {adapter, " ok latency timer 1 ms: replies are not held back (a udev "
                   "rule like " +
                       rule + " keeps it so)"}},
        {"--adapter=ftdi,16,fixed",
         "--probe",
         {adapter,
          " warn low latency is off: the driver refused it and the latency "
          "timer (16 ms) may not be changed by this user, so every reply "
          "waits for it; the udev rule above sets it for all"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.adapter_option);
        Outcome o = corvex::testing::run(
            {sim::SimulatorProcess::default_program(), "run", c.adapter_option,
             "--", "/bin/sh", "-c",
             std::string("exec ") + CORVEX_TOOL +
                 " --port \"$CORVEX_SIM_PORT\" doctor " + c.probe});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        for (const std::string &line : c.expected)
            EXPECT_TRUE(has_line(o, line)) << line << "\n" << o.out;
    }
}

TEST(Doctor, OpensThePortOnlyWhenAskedToProbe) {
    sim::ScriptedReader bed;
    Outcome o = corvex({"--port", bed.port(), "doctor"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.find("line-speed"), std::string::npos);
    EXPECT_FALSE(bed.wait_requests(1, sim::Millis(200)));
    EXPECT_TRUE(bed.received().empty());
    // Asked, but nothing answers: the line-speed command times out.
    bed.expect(sim::Step::silence());
    o = corvex({"--port", bed.port(), "--baud", "38400", "doctor", "--probe"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has_line(o, " FAIL no reader answered the line-speed command "
                            "at 38400 baud: CORVEX_ERR_OPEN (-8): opening or "
                            "configuring the port failed, or the reader did "
                            "not accept the line-speed command; is it "
                            "powered, and is --baud its speed?"))
        << o.out;
}

TEST(Doctor, AMissingPortFails) {
    corvex::testing::Scratch files;
    const std::string port = files.path("ttyUSB7");
    Outcome o = corvex({"--port", port, "doctor", "--probe"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has_line(o, " FAIL " + port +
                                " does not exist: is the reader plugged in? "
                                "The ports above are those the kernel has"))
        << o.out;
    EXPECT_TRUE(has_line(o, " FAIL not probed: the port cannot be used as it "
                            "is"))
        << o.out;
    EXPECT_EQ(lines(o.out).back(), "something needed is missing");
}

TEST(Doctor, NamesTheProcessHoldingThePort) {
    sim::SimulatorProcess reader;
    // This test's process takes the lock the library takes.
    int fd = open(reader.port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string holder = "held by process " + std::to_string(getpid());
    Outcome o = corvex({"--port", reader.port(), "doctor", "--probe"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("FAIL  " + holder + " ("), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("not probed"), std::string::npos) << o.out;
    // A command that fails to open the port says the same.
    o = corvex({"--port", reader.port(), "rfBeep", "0a"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(
        o.err.find("cannot open " + reader.port() + ": CORVEX_ERR_OPEN (-8)"),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("another program holds it: process " +
                         std::to_string(getpid())),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("; end that program (kill " +
                         std::to_string(getpid()) + ")"),
              std::string::npos)
        << o.err;
    close(fd);
    EXPECT_EQ(corvex({"--port", reader.port(), "doctor"}).status, 0);
}

// One reader, one owner: a port that pcscd holds (a child of this test
// named so, with the lock the driver's library takes) is pcscd's, and
// freeing it is pcscd's way.
TEST(Doctor, SaysHowToFreeAPortPcscdHolds) {
    sim::SimulatorProcess reader;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pcscd = fork();
    ASSERT_GE(pcscd, 0);
    if (pcscd == 0) {
        prctl(PR_SET_NAME, "pcscd");
        const int port = open(reader.port().c_str(), O_RDWR | O_NOCTTY);
        const char done = port >= 0 && flock(port, LOCK_EX | LOCK_NB) == 0;
        (void)!write(ready[1], &done, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    EXPECT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    EXPECT_EQ(locked, 1);
    const std::string named = "process " + std::to_string(pcscd) +
                              " (pcscd); pcscd serves it as a PC/SC reader";
    Outcome o = corvex({"--port", reader.port(), "rfBeep", "0a"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(named), std::string::npos) << o.err;
    o = corvex({"--port", reader.port(), "doctor"});
    EXPECT_NE(o.out.find("pcscd serves it as a PC/SC reader"),
              std::string::npos)
        << o.out;
    kill(pcscd, SIGKILL);
    waitpid(pcscd, nullptr, 0);
}

TEST(Doctor, WarnsOfARunningModemManager) {
    sim::SimulatorProcess reader;
    // A process by that name: sleep, copied under it.
    corvex::testing::Scratch files;
    const std::string fake = files.path("ModemManager");
    std::filesystem::copy_file("/bin/sleep", fake);
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    corvex::testing::Child modem_manager({fake, "60"});
    const std::string comm =
        "/proc/" + std::to_string(modem_manager.pid()) + "/comm";
    for (int i = 0; i < 100; ++i) { // until its exec is done
        std::string name;
        std::getline(std::ifstream(comm) >> std::ws, name);
        if (name == "ModemManager")
            break;
        usleep(20000);
    }
    Outcome o = corvex({"--port", reader.port(), "doctor"});
    // A warning: the port is still usable.
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("warn  ModemManager is running (process "),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos)
        << o.out;
}

// A command that cannot open the port says what the path is instead of a
// serial port: missing, a directory, a file, a device that is no terminal.
TEST(OpenFailure, SaysWhatThePathIsInstead) {
    corvex::testing::Scratch files;
    const std::string file = files.write("file", {0x02});
    const std::vector<std::pair<std::string, const char *>> cases = {
        {files.path("absent"), "no such device; is the reader plugged in?"},
        {files.path(""), "a directory, not a serial port"},
        {file, "not a serial port (not a character device)"},
        {"/dev/null",
         "not a serial port (a character device, but not a terminal)"},
    };
    for (const auto &[port, why] : cases) {
        Outcome o = corvex({"--port", port, "rfBeep", "0a"});
        EXPECT_EQ(o.status, 1) << port;
        EXPECT_EQ(o.out, "") << port;
        EXPECT_NE(o.err.find("cannot open " + port + ": CORVEX_ERR_OPEN (-8)"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find(why), std::string::npos) << port << "\n" << o.err;
    }
}

TEST(Doctor, GivesTheUsermodLineToAUserOutsideTheGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the doctor as user nobody";
    const group *dialout = getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout here";
    sim::SimulatorProcess reader;
    ASSERT_EQ(chown(reader.port().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(reader.port().c_str(), 0660), 0);
    const Outcome o = corvex::testing::AsNobody(CORVEX_TOOL)
                          .run({"--port", reader.port(), "doctor"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    const std::string user =
        getpwuid(65534) ? getpwuid(65534)->pw_name : std::string("65534");
    EXPECT_NE(o.out.find("FAIL  group dialout (crw-rw----): " + user +
                         " may not open it; join its group dialout with `sudo "
                         "usermod -aG dialout " +
                         user + "` and log in again"),
              std::string::npos)
        << o.out;
}

// The rule lines of the installed template, with its placeholders
// replaced.
std::string
template_rule(const std::vector<std::pair<std::string, std::string>> &values) {
    std::ifstream in(CORVEX_UDEV_TEMPLATE);
    std::string rule;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            rule += line + "\n";
    for (const auto &[from, to] : values)
        for (std::size_t at = rule.find(from); at != std::string::npos;
             at = rule.find(from, at + to.size()))
            rule.replace(at, from.size(), to);
    return rule;
}

// No USB adapter here: the test makes up the sysfs of one behind a
// pseudo-terminal (an FTDI adapter at 1-1.2, its tty under /sys/dev/char
// with the terminal's numbers) and shows it to the tool alone, bound over
// /sys in a mount namespace of its own.
TEST(Doctor, FillsInTheUdevRuleForTheAdapterBehindThePort) {
    const std::vector<std::string> unshare = {
        "/usr/bin/unshare", "--mount",
        geteuid() == 0 ? "--propagation=private" : "--map-root-user"};
    std::vector<std::string> probe = unshare;
    probe.insert(probe.end(), {"--", "/bin/true"});
    if (corvex::testing::run(probe).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare)";
    sim::ScriptedReader bed;
    struct stat st {};
    ASSERT_EQ(stat(bed.port().c_str(), &st), 0);
    const std::string numbers = std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev));
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";
    const std::string tty = usb + "/1-1.2:1.0/ttyUSB0/tty/ttyUSB0";

    struct Case {
        const char *what;
        std::optional<std::string> serial; // the attribute file, if any
        std::string match;                 // what the rule matches it by
    };
    const std::vector<Case> cases = {
        {"a serial number", "FT5ABC12", R"(ATTRS{serial}=="FT5ABC12")"},
        {"no serial number", std::nullopt, R"(KERNELS=="1-1.2")"},
        // A device names itself: nothing of its name may end the quotes.
        {"a serial number that reads like a rule",
         R"(x", RUN+="/bin/sh -c reboot *)",
         R"(ATTRS{serial}=="x?? RUN+??/bin/sh -c reboot ?")"},
        {"a serial number that reads like a placeholder", "VENDOR",
         R"(ATTRS{serial}=="VENDOR")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        corvex::testing::Scratch sys;
        std::filesystem::create_directories(sys.path(tty));
        std::filesystem::create_directories(sys.path("dev/char"));
        std::filesystem::create_directory_symlink(
            "../../" + tty, sys.path("dev/char/" + numbers));
        std::ofstream(sys.path(usb + "/idVendor")) << "0403\n";
        std::ofstream(sys.path(usb + "/idProduct")) << "6001\n";
        if (c.serial)
            std::ofstream(sys.path(usb + "/serial")) << *c.serial << "\n";
        std::vector<std::string> args = unshare;
        args.insert(
            args.end(),
            {"--", "/bin/sh", "-c",
             R"(mount --bind "$1" /sys && exec "$2" --port "$3" doctor)", "sh",
             sys.path(""), CORVEX_TOOL, bed.port()});
        Outcome o = corvex::testing::run(args);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::string rule =
            template_rule({{R"("VENDOR")", R"("0403")"},
                           {R"("PRODUCT")", R"("6001")"},
                           {R"(ATTRS{serial}=="SERIAL")", c.match}});
        EXPECT_NE(o.out.find("udev rule for " + bed.port() +
                             ", as /etc/udev/rules.d/70-corvex-reader.rules"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("\n" + rule), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find(R"(RUN+=")"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("no serial number") != std::string::npos,
                  !c.serial)
            << o.out;
    }
}

TEST(Doctor, ListsTheTtysTheKernelTiesToADevice) {
    Outcome o = corvex({"--port", "/nonexistent", "doctor"});
    auto l = lines(o.out);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "serial ports:");
    for (std::size_t i = 1; i < l.size() && l[i].rfind("port ", 0) != 0; ++i) {
        if (l[i].rfind("  none:", 0) == 0)
            continue;
        ASSERT_EQ(l[i].rfind("  /dev/", 0), 0u) << l[i];
        std::string name = l[i].substr(7, l[i].find(' ', 7) - 7);
        EXPECT_TRUE(
            std::filesystem::exists("/sys/class/tty/" + name + "/device"))
            << name;
    }
}

} // namespace
