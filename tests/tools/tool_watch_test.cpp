// tool_watch_test.cpp - `corvex watch` against corvex-sim while the
// simulator's field control takes cards out and puts them back: one event
// per arrival and departure, as lines and as JSON, a command per arrival
// that may use the reader itself, no CPU time between two scans, a reader
// unplugged and plugged back, and a clean end on SIGTERM.
#include "tool.hpp"

#include "field_control.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using corvex::testing::Child;
using corvex::testing::Outcome;

class Watch : public ::testing::Test {
  protected:
    void start(std::vector<std::string> sim_options) {
        sim_options.push_back("--control=" + field_);
        sim_.emplace(sim_options);
    }
    void watch(const std::vector<std::string> &watch_args = {}) {
        std::vector<std::string> argv = {CORVEX_TOOL, "--port",   sim_->port(),
                                         "watch",     "--period", "50"};
        argv.insert(argv.end(), watch_args.begin(), watch_args.end());
        watch_.emplace(argv);
    }
    void field(const std::string &command) {
        std::string error;
        EXPECT_EQ(corvex::sim::send_field_command(field_, command, error), "ok")
            << error;
    }
    std::string next() {
        auto line = watch_->read_line();
        EXPECT_TRUE(line) << "no event";
        return line.value_or("");
    }

    corvex::testing::Scratch files_;
    std::string field_ = files_.path("field");
    std::optional<corvex::sim::SimulatorProcess> sim_;
    std::optional<Child> watch_;
};

TEST_F(Watch, SeesACardComeAndGo) {
    start({"--no-card", "--classic=1k", "--sam=none"});
    watch();
    const std::string classic = "ISO 14443 A, MIFARE Classic 1K, UID a1b2c3d4";
    auto event = [](const std::string &what) {
        return std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d )" + what);
    };
    EXPECT_TRUE(std::regex_match(next(), event("arrived " + classic)));
    field("remove classic");
    EXPECT_TRUE(std::regex_match(next(), event("left    " + classic)));
    field("insert classic");
    EXPECT_TRUE(std::regex_match(next(), event("arrived " + classic)));
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "") << "events that did not happen";
    EXPECT_EQ(o.err, "");
}

// Two readers in one watch: each event names the reader it happened on.
TEST_F(Watch, FollowsEveryReaderGiven) {
    start({"--no-card", "--classic=1k", "--sam=none"});
    const std::string second_field = files_.path("second");
    corvex::sim::SimulatorProcess second(
        {"--no-card", "--felica", "--sam=none", "--control=" + second_field});
    watch_.emplace(std::vector<std::string>{CORVEX_TOOL, "--port", sim_->port(),
                                            "--port", second.port(), "watch",
                                            "--period", "50"});
    auto event = [](const std::string &port, const std::string &what) {
        return std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d )" + port + " " + what);
    };
    EXPECT_TRUE(std::regex_match(
        next(), event(sim_->port(),
                      "arrived ISO 14443 A, MIFARE Classic 1K, UID a1b2c3d4")));
    EXPECT_TRUE(std::regex_match(
        next(),
        event(second.port(), "arrived FeliCa, FeliCa, IDm 012e4c7d1a225b09")));
    std::string error;
    EXPECT_EQ(
        corvex::sim::send_field_command(second_field, "remove felica", error),
        "ok")
        << error;
    EXPECT_TRUE(std::regex_match(
        next(),
        event(second.port(), "left    FeliCa, FeliCa, IDm 012e4c7d1a225b09")));
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
}

// The reader unplugged and plugged back behind its stable name (the
// simulator's --link, as a /dev/serial/by-id link): the watch says it went
// away, its card left, then that it is back, and goes on with the cards of
// the device that came.
TEST_F(Watch, GoesOnAcrossAnUnplug) {
    const std::string link = files_.path("serial-by-id");
    start({"--no-card", "--classic=1k", "--sam=none", "--link=" + link});
    watch_.emplace(std::vector<std::string>{CORVEX_TOOL, "--port", link,
                                            "watch", "--period", "50"});
    auto event = [](const std::string &what) {
        return std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d )" + what);
    };
    const std::string classic = "ISO 14443 A, MIFARE Classic 1K, UID a1b2c3d4";
    EXPECT_TRUE(std::regex_match(next(), event("arrived " + classic)));
    EXPECT_EQ(sim_->stop(), 0); // unplugged: the device and its link go
    EXPECT_TRUE(std::regex_match(
        next(), event(link + " reader went away \\(the device went away.*")));
    EXPECT_TRUE(std::regex_match(next(), event("left    " + classic)));
    start({"--no-card", "--felica", "--sam=none", "--link=" + link});
    EXPECT_TRUE(std::regex_match(next(), event(link + " reader is back")));
    EXPECT_TRUE(std::regex_match(
        next(), event("arrived FeliCa, FeliCa, IDm 012e4c7d1a225b09")));
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "") << "events that did not happen";
    EXPECT_EQ(o.err, "");
}

// The CPU time the kernel has counted for a process, in clock ticks, and
// its state letter.
std::pair<unsigned long long, char> cpu_ticks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    // Fields after the command name's closing parenthesis: state is the
    // 3rd, utime and stime the 14th and 15th of the line.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state = '?';
    rest >> state;
    std::string skip;
    for (int field = 4; field < 14; ++field)
        rest >> skip;
    unsigned long long user = 0, system = 0;
    rest >> user >> system;
    return {user + system, state};
}

TEST_F(Watch, SleepsBetweenTwoScans) {
    start({"--classic=1k", "--sam=none"});
    std::vector<std::string> argv = {CORVEX_TOOL, "--port",   sim_->port(),
                                     "watch",     "--period", "3600000"};
    watch_.emplace(argv);
    EXPECT_NE(next().find("arrived"), std::string::npos);
    // The first scan is done and the next one an hour away: however long
    // it is looked at, the process is asleep and its CPU time stands still.
    // The scan's last steps after the event line are let finish first.
    auto before = cpu_ticks(watch_->pid());
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = cpu_ticks(watch_->pid());
        if (now == before && now.second == 'S')
            break;
        before = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto after = cpu_ticks(watch_->pid());
    EXPECT_EQ(after.second, 'S');
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(watch_->stop().status, 0);
}

TEST_F(Watch, TellsScriptsInJsonAndRunsACommandPerArrival) {
    // The command reads the card itself: watch lets the port go meanwhile.
    const std::string log = files_.path("log");
    start({"--no-card", "--classic=1k", "--iso15693=tag", "--sam=none"});
    watch({"--json", "--exec",
           "echo \"$CORVEX_EVENT $CORVEX_FAMILY $CORVEX_UID\" >> " + log +
               " && " + CORVEX_TOOL + " --port " + sim_->port() +
               " classic read 1 >> " + log});
    auto json_event = [&](const char *event, const char *family,
                          const char *uid) {
        return std::regex(
            std::string(R"(\{"event": ")") + event +
            R"(", "time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "port": ")" +
            sim_->port() + R"(", "family": ")" + family +
            R"(", "card": "[^"]+", "uid": ")" + uid + R"(", .*\})");
    };
    std::string first = next(), second = next();
    EXPECT_TRUE(
        std::regex_match(first, json_event("arrived", "iso14443a", "a1b2c3d4")))
        << first;
    EXPECT_TRUE(std::regex_match(
        second, json_event("arrived", "iso15693", "e004010012345678")))
        << second;
    field("remove iso15693");
    std::string third = next();
    EXPECT_TRUE(std::regex_match(
        third, json_event("left", "iso15693", "e004010012345678")))
        << third;
    EXPECT_EQ(watch_->stop().status, 0);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "arrived iso14443a a1b2c3d4\n"
                    "block 1: 00000000000000000000000000000000\n"
                    "arrived iso15693 e004010012345678\n"
                    "block 1: 00000000000000000000000000000000\n");
}

} // namespace
