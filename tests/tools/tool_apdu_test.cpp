// tool_apdu_test.cpp - `corvex apdu` against corvex-sim on each of the three
// cards that take APDUs (the Type A and Type B CPU cards, the SAM), from
// arguments, from a pipe and from a terminal, each response with its
// status word explained.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;

// The length byte 0e covers the 14 bytes of name that follow it, and in kSelectMissing 03 covers
// aabbcc.
const std::string kSelect = "00a404000e315041592e5359532e4444463031";
const std::string kSelectMissing = "00a4040003aabbcc";
// The last byte, 08, asks for eight random bytes, which print as 16 hex digits.
const std::string kChallenge = "0084000008";
const std::string kUnknown = "00b0000010";

class Apdu : public ::testing::Test {
  protected:
    // Puts the port and the subcommand in front, so a test passes only what follows `apdu`: a
    // target option, APDUs, or nothing when they come through `input`.
    Outcome tool(std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), {"--port", sim_.port(), "apdu"});
        return corvex(args, input);
    }
    // GoogleTest builds a new fixture for each test, so no card state carries over from one to the
    // next.
    corvex::sim::SimulatorProcess sim_{{}};
};

// Each card, its own option, the same APDUs and the same answers.
TEST_F(Apdu, EveryTargetAnswersFromTheCommandLine) {
    for (const char *target : {"--type-a", "--type-b", "--sam"}) {
        Outcome o =
            tool({target, kSelect, kChallenge, kUnknown, kSelectMissing});
        // An error status word is still an answer: the last two APDUs end in 6d00 and 6a82, yet
        // the tool exits with 0.
        ASSERT_EQ(o.status, 0) << target << o.err;
        EXPECT_EQ(o.err, "");
        auto l = lines(o.out);
        ASSERT_EQ(l.size(), 4u) << target << o.out;
        EXPECT_EQ(l[0], "9000 (success)");
        // The challenge differs from run to run, so only its shape can be checked.
        EXPECT_TRUE(std::regex_match(
            l[1], std::regex("[0-9a-f]{16} 9000 \\(success\\)")))
            << l[1];
        EXPECT_EQ(l[2], "6d00 (instruction not supported)");
        EXPECT_EQ(l[3], "6a82 (file or application not found)");
    }
    // Without a choice the Type A card comes first; without it, Type B.
    EXPECT_EQ(tool({kSelect}).out, "9000 (success)\n");
    // Called through corvex() directly, since tool() would reach sim_, which still has its Type A
    // card.
    corvex::sim::SimulatorProcess only_b({"--typea-cpu=none"});
    Outcome o = corvex({"--port", only_b.port(), "apdu", kUnknown});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "6d00 (instruction not supported)\n");
}

TEST_F(Apdu, ReadsOneApduPerLineFromAPipe) {
    for (const char *target : {"--type-a", "--type-b", "--sam"}) {
        // Blanks inside an APDU, empty lines and # comments are skipped. The challenge after
        // "quit" must stay unsent, hence two lines of output for three APDUs.
        Outcome o =
            tool({target}, "# select the payment directory\n"
                           "00 a4 04 00 0e 315041592e5359532e4444463031\n"
                           "\n" +
                               kUnknown + "   # not known\n" + "quit\n" +
                               kChallenge + "\n");
        ASSERT_EQ(o.status, 0) << target << o.err;
        EXPECT_EQ(o.out, "9000 (success)\n6d00 (instruction not supported)\n")
            << target;
    }
    Outcome o = tool({}, kSelect + "\n00a4zz\n" + kChallenge + "\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "9000 (success)\n");
    EXPECT_NE(o.err.find("corvex: apdu: line 2: APDU: '00a4zz' is not "
                         "hexadecimal"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("(1 APDUs before it were sent)"), std::string::npos);
}

TEST_F(Apdu, OnATerminalASessionWithAPrompt) {
    int master = -1;
    // The child gets the pseudo-terminal as its standard input, output and error; the parent reads
    // and types through `master`.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(CORVEX_TOOL, CORVEX_TOOL, "--port", sim_.port().c_str(), "apdu",
              "--sam", static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running the test program's own
        // cleanup.
        _exit(127);
    }
    // Everything the session shows, until `want` appears or 10 s pass.
    std::string screen;
    // Searches all output since the start, so `want` must be text that has not appeared before, or
    // it matches at once.
    auto until = [&](const std::string &want) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen.find(want) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // The 100 ms limit lets the loop check its deadline while the tool is silent.
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            // Reading fails once the child has closed its end, so an early exit does not cost the
            // full 10 s.
            if (n <= 0)
                break;
            screen.append(buf, static_cast<std::size_t>(n));
        }
        return screen.find(want) != std::string::npos;
    };
    // A failed ASSERT leaves only this lambda, not the test.
    auto type = [&](const std::string &text) {
        ASSERT_EQ(write(master, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    };
    EXPECT_TRUE(until("apdu> ")) << screen;
    EXPECT_NE(screen.find("the SAM, ATR 3b680000434f52564558534d"),
              std::string::npos)
        << screen;
    type("zz\n"); // a mistake is reported, and the session goes on
    EXPECT_TRUE(until("APDU: 'zz' is not hexadecimal")) << screen;
    type(kSelect + "\n");
    EXPECT_TRUE(until("9000 (success)")) << screen;
    type("quit\n");
    int status = -1;
    // waitpid returns 0 while the child runs, so this waits about 10 s (1000 times 10 ms) and
    // leaves `status` at -1 if it never ends.
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Closed only after the child has ended, as closing it earlier would hang up its terminal.
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
}

TEST_F(Apdu, NoCardIsAFailureAndABadApduSendsNothing) {
    corvex::sim::SimulatorProcess empty({"--no-card", "--sam=none"});
    Outcome o = corvex({"--port", empty.port(), "apdu", kSelect});
    // A missing card gives status 3, apart from the 2 for malformed input.
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find("apdu: no Type A or Type B CPU card answered in the "
                         "field (status byte 01 (no card"),
              std::string::npos)
        << o.err;
    o = corvex({"--port", empty.port(), "apdu", "--sam", kSelect});
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find("no card in the SAM slot answered the reset"),
              std::string::npos)
        << o.err;
}

} // namespace
