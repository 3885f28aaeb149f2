// The corvex-sim program: serving on a path it prints, running an
// unmodified program with its device path interposed (and, with an adapter,
// the adapter's driver played for it), passing the program's exit status
// on; and the in-process simulator.
#include "simulator.hpp"
#include "wire_host.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace corvex::sim {
namespace {

using test::Host;

struct Output {
    std::string text;
    int status = -1;
};

// Runs a shell command line and returns its stdout and exit status.
Output shell(const std::string &command) {
    Output out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        out.text.append(buf.data(), n);
    }
    int status = pclose(p);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

const std::string kSim = SimulatorProcess::default_program();

// A beep request (code 0x1D) as printf octal escapes, and the reply the
// reader gives it as od prints it.
const char *const kBeepRequest = R"(\002\000\000\004\035\012\053\003)";
const char *const kBeepReply = " 02 00 00 10 03 1d 00 20 03";

TEST(WireProgram, ServesOnThePathItPrints) {
    SimulatorProcess sim;
    ASSERT_EQ(sim.port().rfind("/dev/pts/", 0), 0u) << sim.port();
    Host host(sim.port());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.request(0x1D, {0x0A}));
    auto r = Host::replies(host.read_for(1).bytes);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0x1D);
    EXPECT_EQ(r[0].status, 0x00);
    EXPECT_EQ(sim.stop(), 0);
}

// Resident memory (kB) and open descriptors of a process.
std::pair<long, long> footprint(pid_t pid) {
    long rss = -1;
    FILE *f =
        std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "VmRSS: %ld", &rss) == 1) {
                break;
            }
        }
        std::fclose(f);
    }
    long fds = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++fds;
    }
    return {rss, fds};
}

TEST(WireProgram, LongRunKeepsMemoryAndDescriptorsFlat) {
    SimulatorProcess sim;
    auto exchange = [&](Host &host) {
        EXPECT_TRUE(host.request(0x1D, {0x0A}));
        return host.read_for(1).bytes.size() == 9;
    };
    {
        Host host(sim.port());
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(exchange(host));
        }
    }
    auto before = footprint(sim.pid());
    for (int round = 0; round < 4; ++round) {
        Host host(sim.port()); // hosts come and go as well
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(exchange(host));
        }
    }
    auto after = footprint(sim.pid());
    EXPECT_EQ(after.second, before.second);
    ASSERT_GT(before.first, 0);
#if !defined(CORVEX_SANITIZED)
    // (AddressSanitizer holds freed memory back, so only a plain build's
    // resident size says anything.)
    EXPECT_LE(after.first - before.first, 256) << "kB of growth";
#endif
}

TEST(WireProgram, FaultOptionsReachTheServer) {
    SimulatorProcess sim({"--fail=07@1d"});
    Host host(sim.port());
    ASSERT_TRUE(host.request(0x1D, {0x0A}));
    auto r = Host::replies(host.read_for(1).bytes);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 0x07);
}

TEST(WireProgram, RunRedirectsTheDevicePathOfAnUnmodifiedProgram) {
    struct Case {
        const char *name;
        std::string options;
        const char *device;
    };
    const Case cases[] = {
        {"default_device", "", "/dev/ttyUSB0"},
        {"chosen_device", "--device=/dev/ttyS7", "/dev/ttyS7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = std::string("exec 3<>") + c.device + "; printf '" +
                             kBeepRequest +
                             "' >&3; head -c 9 <&3 | od -An -tx1";
        Output out = shell(kSim + " run " + c.options + " -- /bin/sh -c \"" +
                           script + "\"");
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.text, std::string(kBeepReply) + "\n");
    }
}

TEST(WireProgram, RunRedirectsEveryWayOfOpening) {
    const std::string expected = "open redirected\n"
                                 "open64 redirected\n"
                                 "openat redirected\n"
                                 "openat64 redirected\n"
                                 "fopen redirected\n"
                                 "other not redirected\n";
    Output out = shell(kSim + " run -- " + CORVEX_OPEN_PROBE);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.text, expected);
    // Without the simulator nothing is redirected (and the probe can tell).
    out = shell(std::string(CORVEX_OPEN_PROBE) + " /dev/null");
    EXPECT_EQ(out.text, "open not redirected\nopen64 not redirected\n"
                        "openat not redirected\nopenat64 not redirected\n"
                        "fopen not redirected\nother not redirected\n");
}

TEST(WireProgram, RunLeavesOtherPathsAloneAndPassesTheStatusOn) {
    // Only the device path is interposed: any other open still works.
    Output out = shell(kSim + " run -- /bin/sh -c " +
                       "'head -c 1 /etc/passwd > /dev/null && exit 7'");
    EXPECT_EQ(out.status, 7);
    out = shell(kSim + " run -- /bin/sh -c 'kill -TERM $$'");
    EXPECT_EQ(out.status, 128 + SIGTERM);
    out = shell(kSim + " run -- /nonexistent/program 2>/dev/null");
    EXPECT_EQ(out.status, 127);
}

TEST(WireProgram, RunPassesSignalsOnToTheProgram) {
    // The program says when its trap is set; then corvex-sim gets SIGTERM.
    char dir[] = "/tmp/corvex-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string ready = std::string(dir) + "/ready";
    std::string program =
        "trap 'exit 9' TERM; touch " + ready + "; while :; do sleep 0.05; done";
    std::string line = kSim + " run -- /bin/sh -c \"" + program + "\" & " +
                       "while [ ! -e " + ready + " ]; do sleep 0.05; done; " +
                       "kill -TERM $!; wait $!; echo $?";
    Output out = shell(line);
    EXPECT_EQ(out.text, "9\n");
    std::remove(ready.c_str());
    rmdir(dir);
}

TEST(WireProgram, RefusesBadUsage) {
    for (const char *args : {"--no-such-option", "run", "run --delay=1",
                             "--delay=x", "-- /bin/true"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(shell(kSim + " " + args + " 2>/dev/null").status, 2);
    }
    Output help = shell(kSim + " --help");
    EXPECT_EQ(help.status, 0);
    for (const char *option :
         {"--delay=", "--trickle=", "--noise=", "--bad-checksum", "--no-reply",
          "--duplicate", "--late-copy=", "--fail=", "--vanish-after=",
          "--vanish-mid-reply=", "--line-speed",
          "--device=", "run [options] -- PROGRAM"}) {
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    }
}

TEST(WireProgram, InProcessSimulatorShowsTheReaderState) {
    Simulator sim;
    Host host(sim.port());
    ASSERT_TRUE(host.request(0x1D, {0x0A}));
    ASSERT_EQ(Host::replies(host.read_for(1).bytes).size(), 1u);
    EXPECT_EQ(sim.inspect([](VirtualReader &r) { return r.beeps(); }), 1u);
}

TEST(WireProgram, RunsEveryDemoToItsClosingLine) {
    struct Demo {
        const char *program;
        const char *closing;
    };
    const Demo demos[] = {
        {"corvex_selfcheck", "M1 Test OK "},
        {"classic_card_check", "M1 Test OK "},
        {"vicinity_card_check", "ISO 15693 Test OK "},
        {"typea_cpu_check", "ISO14443A CPU Tag Test OK "},
        {"typeb_cpu_check", "ISO14443B CPU Tag Test OK "},
        {"secure_module_check", "ISO7816 CPU Tag Test OK "},
    };
    for (const auto &d : demos) {
        SCOPED_TRACE(d.program);
        Output out =
            shell(kSim + " run -- " + CORVEX_DEMO_DIR + "/" + d.program);
        EXPECT_EQ(out.status, 0);
        EXPECT_TRUE(out.text.ends_with(std::string(d.closing) + "\n"))
            << out.text;
    }
}

// With --adapter the shim plays the adapter's driver for the program: the
// port's sysfs entries are the model's, and the program's low latency
// reaches the model. With a timer longer than the library waits for a
// reply, a demo gets through only at 1 ms; a fixed adapter refuses that.
// Without an adapter, the pseudo-terminal has no sysfs entries.
TEST(WireProgram, RunPlaysTheAdaptersDriverForTheProgram) {
    const std::string entries =
        "/bin/sh -c 'd=/sys/dev/char/$(printf %d:%d "
        "0x$(stat -c %t $CORVEX_SIM_PORT) 0x$(stat -c %T $CORVEX_SIM_PORT))"
        "/device; sed -n s/DRIVER=//p $d/uevent; cat $d/../../idVendor "
        "$d/latency_timer; echo 1 > $d/latency_timer; cat $d/latency_timer; "
        "echo end' 2>/dev/null";
    const std::string demo = std::string(CORVEX_DEMO_DIR) + "/corvex_selfcheck";
    struct Case {
        const char *options;
        std::string program;
        std::string last_lines;
    };
    const Case cases[] = {
        {"--adapter=ftdi,30000", demo, "rfM1ReadVal OK \nM1 Test OK \n"},
        {"--adapter=ftdi,30000,fixed", demo,
         "load so library OK \nrfInitCom ERR \n"},
        {"--adapter=ftdi", entries, "ftdi_sio\n0403\n16\n1\nend\n"},
        {"--adapter=ftdi,4,fixed", entries, "ftdi_sio\n0403\n4\n4\nend\n"},
        {"", entries, "end\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        Output out = shell(kSim + " run " + c.options + " -- " + c.program);
        EXPECT_EQ(out.status, 0);
        EXPECT_TRUE(out.text.ends_with(c.last_lines)) << out.text;
        EXPECT_EQ(out.text.starts_with("end"), c.last_lines == "end\n")
            << out.text;
    }
}

} // namespace
} // namespace corvex::sim
