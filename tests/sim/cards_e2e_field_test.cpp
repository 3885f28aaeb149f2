// The field control's socket, with the library on the line at the same
// time: cards taken out and put back while requests are served, by the
// socket in this process and by `corvex-sim --control` and its `control`
// client as programs.
#include "cards_e2e.hpp"
#include "field_control.hpp"
#include "simulator.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace corvex::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::Buffer;

// Exercises the control socket that takes cards out, puts them back, holds requests and counts
// them while the library talks to the same reader. The FieldOnPty tests attach a FieldControl to
// the fixture's server and send it lines with ask. The FieldProgram tests start the simulator as a
// child process and run its command-line client through control. Scratch gives each test its own
// temporary directory for the socket and deletes it at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern =
            (fs::temp_directory_path() / "corvex-field-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards
        // it holds the real directory name.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = pattern;
    }
    ~Scratch() { fs::remove_all(dir_); }
    std::string path(const char *name) const { return dir_ / name; }

  private:
    fs::path dir_;
};

// A failed exchange is folded into the returned text, so a comparison with "ok" fails with the
// reason in its message.
std::string ask(const std::string &socket, const std::string &command) {
    std::string error;
    auto answer = send_field_command(socket, command, error);
    return answer ? *answer : "no answer: " + error;
}

// Runs `corvex-sim control ARGS...`: its exit status and its standard output.
std::pair<int, std::string> control(const std::vector<std::string> &args) {
    std::string command = SimulatorProcess::default_program() + " control";
    for (const std::string &a : args) {
        // The quotes make the shell pass each argument whole, provided it contains no single quote
        // itself.
        command += " '" + a + "'";
    }
    // Standard error is merged into the output, so the tests can match the client's error messages
    // too.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    int status = p != nullptr ? pclose(p) : -1;
    // -1 stands for a client that could not be started or did not exit normally, which keeps it
    // apart from the exit codes 0, 1 and 2 the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class FieldOnPty : public test::ReaderOnPty {
  protected:
    // As a fixture member it outlives a FieldControl made in a test body, so the directory still
    // exists when the control removes its socket.
    Scratch files_;
};

TEST_F(FieldOnPty, CardsComeAndGoWhileTheLineIsBusy) {
    start();
    // The control needs the server that start() creates, and being local it is gone before
    // TearDown resets that server.
    FieldControl control(*server_, files_.path("field"));
    prepare(0x41);
    // One thread takes the Classic card out and puts it back while this one
    // keeps waking it: every exchange ends with the card there (0) or gone
    // (-6, status 01), never with a broken or missing reply.
    std::atomic<bool> done{false};
    std::thread hand([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            EXPECT_EQ(ask(control.path(),
                          i % 2 ? "insert classic" : "remove classic"),
                      "ok");
        }
        // The loop may be stopped by done right after a remove, so the card is put back
        // explicitly; the last request after the join depends on it.
        EXPECT_EQ(ask(control.path(), "restore"), "ok");
    });
    int present = 0, gone = 0;
    for (int i = 0; i < 300; ++i) {
        unsigned char atqa[2] = {};
        const int r = rfRequest(0, 0x52, atqa);
        if (r == 0) {
            ++present;
        } else {
            ASSERT_EQ(r, CORVEX_ERR_STATUS);
            ASSERT_EQ(last_status(), 0x01);
            ++gone;
        }
    }
    done = true;
    hand.join();
    EXPECT_GT(present, 0);
    unsigned char atqa[2] = {};
    EXPECT_EQ(rfRequest(0, 0x52, atqa), 0);
}

TEST_F(FieldOnPty, HoldOnceAndCountActOnTheLine) {
    start();
    FieldControl control(*server_, files_.path("field"));
    const std::string socket = control.path();
    EXPECT_EQ(ask(socket, "count 1d"), "ok 0");
    ASSERT_EQ(rfBeep(0, 10), 0);
    EXPECT_EQ(ask(socket, "count 1d"), "ok 1");
    EXPECT_EQ(ask(socket, "count"), "ok 2"); // and rfInitCom's line speed

    // One lost reply, to the second beep from now only.
    ASSERT_EQ(ask(socket, "once --no-reply@1d#2"), "ok");
    // Counting starts at the once command: the first beep passes, the second loses its reply and
    // gives a link error, and the third works because the fault is used up.
    EXPECT_EQ(rfBeep(0, 10), 0);
    EXPECT_EQ(rfBeep(0, 10), CORVEX_ERR_LINK);
    EXPECT_EQ(rfBeep(0, 10), 0);

    // A held request is answered once released, whenever that is.
    ASSERT_EQ(ask(socket, "hold"), "ok");
    // The starting value 1 means the call has not returned yet; a finished beep would overwrite it
    // with 0 or an error.
    std::atomic<int> held_result{1};
    std::thread caller([&] { held_result = rfBeep(0, 10); });
    // Four beeps were counted before (one, then three), so "ok 5" shows that the held request has
    // reached the reader. Checking or releasing earlier would prove nothing about holding.
    while (ask(socket, "count 1d") != "ok 5") {
        std::this_thread::yield();
    }
    EXPECT_EQ(held_result.load(), 1); // still waiting
    ASSERT_EQ(ask(socket, "release"), "ok");
    caller.join();
    EXPECT_EQ(held_result.load(), 0);

    // The refusals cover a code wider than one byte (1ff), a missing option, an option that is not
    // a fault, a bad value whose parser message is appended, and a surplus argument.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"count 1ff", "error: count takes a command code (hex, e.g. 1d) or "
                      "nothing"},
        {"once", "error: once takes one fault option (e.g. --no-reply@4b)"},
        {"once --line-speed", "error: once takes one fault option (e.g. "
                              "--no-reply@4b)"},
        {"once --delay=x", "error: once takes one fault option (e.g. "
                           "--no-reply@4b): --delay=x: expected milliseconds"},
        {"hold on", "error: hold takes no argument"},
    };
    for (const auto &[line, answer] : refused) {
        EXPECT_EQ(ask(socket, line), answer) << line;
    }
}

TEST_F(FieldOnPty, ASecondListenerOrAFileAtThePathIsRefused) {
    start();
    const std::string path = files_.path("field");
    {
        FieldControl first(*server_, path);
        // The refused second control must leave the first one's socket working, which the list
        // command then shows.
        EXPECT_THROW(FieldControl(*server_, path), std::runtime_error);
        EXPECT_EQ(ask(path, "list"),
                  "ok classic iso15693 typea-cpu typeb-cpu sam");
    }
    EXPECT_FALSE(fs::exists(path)); // removed when the control ends
    const std::string file = files_.path("file");
    std::ofstream(file) << "not a socket";
    EXPECT_THROW(FieldControl(*server_, file), std::runtime_error);
    EXPECT_TRUE(fs::exists(file));
    // A Unix socket address has room for only about a hundred bytes of path, so 200 characters
    // cannot fit.
    EXPECT_THROW(FieldControl(*server_, std::string(200, 'x')),
                 std::runtime_error);
}

TEST(FieldProgram, ControlsTheFieldOfARunningSimulator) {
    Scratch files;
    const std::string path = files.path("field");
    SimulatorProcess sim({"--control=" + path});
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), 0);
    Buffer data{};
    unsigned char len = 0;
    ASSERT_EQ(rfInitSam(0, 0), 0);
    ASSERT_EQ(rfSamRst(0, data.data(), &len), 0);

    EXPECT_EQ(control({path, "remove", "sam"}), std::pair(0, "ok\n"s));
    EXPECT_EQ(rfSamRst(0, data.data(), &len), CORVEX_ERR_STATUS);
    // This test has no ReaderOnPty fixture, so it reads the status byte from the receive buffer
    // itself and later closes the port by hand.
    EXPECT_EQ(cReceBuf[4], 0x01);
    EXPECT_EQ(control({path, "list"}),
              std::pair(0, "ok classic iso15693 typea-cpu typeb-cpu\n"s));
    EXPECT_EQ(control({path, "insert", "sam"}), std::pair(0, "ok\n"s));
    EXPECT_EQ(rfSamRst(0, data.data(), &len), 0);
    // Insert can only return a card from the starting configuration. A refused command exits with
    // 1, while a usage error exits with 2.
    EXPECT_EQ(control({path, "insert", "felica"}),
              std::pair(1, "error: no felica card was configured when the "
                           "simulator started\n"s));
    EXPECT_EQ(control({path, "remove"}).first, 1);
    rfClosePort();

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(fs::exists(path));
    auto [status, out] = control({path, "list"});
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("corvex-sim: control: cannot connect to " + path),
              std::string::npos)
        << out;
    EXPECT_EQ(control({path}).first, 2); // no command: a usage error
}

TEST(FieldProgram, ReplacesTheSocketOfASimulatorThatDied) {
    Scratch files;
    const std::string path = files.path("field");
    {
        SimulatorProcess first({"--control", path});
        kill(first.pid(), SIGKILL); // no chance to remove its socket
        first.stop();
    }
    struct stat st {};
    // This confirms that the dead simulator's socket is still there; otherwise the second start
    // would have nothing to replace.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    SimulatorProcess second({"--control", path});
    EXPECT_EQ(control({path, "clear"}), std::pair(0, "ok\n"s));
    // Clear empties the field, yet the SAM stays listed.
    EXPECT_EQ(control({path, "list"}), std::pair(0, "ok sam\n"s));
}

} // namespace
} // namespace corvex::sim
