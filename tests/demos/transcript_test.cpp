// transcript_test.cpp - the six demo programs, unmodified, each run as a
// process under `corvex-sim run` against the simulated reader: the whole
// transcript of a good run, and where each run stops when the reader, the
// card or the line lets a step fail. Every run must exit with status 0.
#include "harness.hpp"
#include "transcripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvex::demos {
namespace {

const std::vector<Line> classic_run = classic_transcript(
    bytes("TagNo:", 8), text("Read data:00112233445566778899aabbccddeeff"),
    text("Read value:32000000"));

// Block 7 holds the four bytes just written; the count byte 0x0E asks for
// 15 blocks (7 to 21), which the default tag has left at zero.
const std::vector<Line> vicinity_run = vicinity_transcript(
    bytes("cTagNo:", 16), text("Read data:11223344" + std::string(112, '0')));

// GET CHALLENGE answers eight fresh bytes and the status word 90 00.
std::vector<Line> cpu_run(const std::string &activation,
                          const std::string &closing) {
    return cpu_transcript(some_bytes("cTagType:"), activation,
                          bytes("TagNo:", 16, "9000"), closing);
}

const std::vector<Line> sam_run =
    sam_transcript(some_bytes("ResetInfo:"), bytes("TagNo:", 16, "9000"));

struct Program {
    std::string name;
    std::vector<Line> run;
};

const std::vector<Program> &programs() {
    static const std::vector<Program> all = {
        {"corvex_selfcheck", classic_run},
        {"classic_card_check", classic_run},
        {"vicinity_card_check", vicinity_run},
        {"typea_cpu_check",
         cpu_run("rfTypeARst", "ISO14443A CPU Tag Test OK ")},
        {"typeb_cpu_check",
         cpu_run("rfTypeBRst", "ISO14443B CPU Tag Test OK ")},
        {"secure_module_check", sam_run},
    };
    return all;
}

std::vector<std::string> program_names() {
    std::vector<std::string> names;
    for (const auto &p : programs()) {
        names.push_back(p.name);
    }
    return names;
}

const Program &program(const std::string &name) {
    for (const auto &p : programs()) {
        if (p.name == name) {
            return p;
        }
    }
    throw std::invalid_argument("no demo program " + name);
}

Outcome run_under_simulator(const std::string &name,
                            const std::vector<std::string> &options) {
    std::vector<std::string> argv = {CORVEX_SIM, "run"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(demo_path(name));
    return run(argv);
}

// --- A good run against the default simulated reader -----------------------

class GoodRun : public testing::TestWithParam<std::string> {};

TEST_P(GoodRun, PrintsEveryStepAndTheClosingLine) {
    expect_transcript(run_under_simulator(GetParam(), {}),
                      program(GetParam()).run);
}

INSTANTIATE_TEST_SUITE_P(Demos, GoodRun, testing::ValuesIn(program_names()),
                         [](const auto &name) { return name.param; });

// --- A late reply that lands in the next exchange --------------------------

// The reader's answer to the APDU is held back 30 ms, and a second copy of
// the activation's answer comes 10 ms after the first: it reaches the host
// while the APDU waits, and is a reply to another request. Each program must
// still print the GET CHALLENGE answer (eight bytes and 90 00), never the
// card's activation answer in its place.
struct LateCopy {
    std::string program;
    std::vector<std::string> options;
};

void PrintTo(const LateCopy &c, std::ostream *os) {
    *os << c.program;
}

class LateCopyRun : public testing::TestWithParam<LateCopy> {};

TEST_P(LateCopyRun, EachStepPrintsItsOwnReply) {
    const LateCopy &c = GetParam();
    const Outcome outcome = run_under_simulator(c.program, c.options);
    expect_transcript(outcome, program(c.program).run);
    // The activation answer (cTagType: or ResetInfo:) is not the response.
    std::string activation;
    for (const std::string &line : lines_of(outcome.out)) {
        if (line.rfind("cTagType:", 0) == 0 ||
            line.rfind("ResetInfo:", 0) == 0) {
            activation = line.substr(line.find(':') + 1);
        } else if (line.rfind("TagNo:", 0) == 0) {
            EXPECT_FALSE(activation.empty());
            EXPECT_EQ(line.find(activation), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Demos, LateCopyRun,
    testing::Values(LateCopy{"typea_cpu_check",
                             {"--delay=30@54", "--late-copy=10@53"}},
                    LateCopy{"secure_module_check",
                             {"--delay=30@38", "--late-copy=10@37"}}),
    [](const auto &c) { return c.param.program; });

// --- Runs that stop at a failed step ----------------------------------------

struct Stop {
    std::string program;
    std::vector<std::string> options; // simulator options: cards and faults
    std::size_t kept;                 // lines of the good run printed first
    std::string failure;              // then this line, and nothing more
    std::string label;                // test name
};

void PrintTo(const Stop &s, std::ostream *os) {
    *os << s.label;
}

class StoppedRun : public testing::TestWithParam<Stop> {};

TEST_P(StoppedRun, EndsAtFailedStep) {
    const Stop &stop = GetParam();
    const auto &good = program(stop.program).run;
    ASSERT_LE(stop.kept, good.size());
    std::vector<Line> expected(good.begin(),
                               good.begin() + static_cast<long>(stop.kept));
    expected.push_back(text(stop.failure));
    expect_transcript(run_under_simulator(stop.program, stop.options),
                      expected);
}

// Classic transcript positions: 5 set-up lines, request 7, anticollision 9,
// select 11, authentication 12, write 13, read 15, value steps 16 to 18,
// first value read 20, restore 21, transfer 22, second value read 24.
std::vector<Stop> classic_stops(const std::string &p) {
    return {
        {p, {"--fail=01@15"}, 1, "rfInitCom ERR ", p + "_speed_refused"},
        {p, {"--fail=01@05#2"}, 4, "rfAntennaSta ERR ", p + "_antenna_on"},
        {p, {"--no-card"}, 5, "rfRequest ERR ", p + "_no_card"},
        {p, {"--fail=01@47"}, 7, "rfAnticoll ERR ", p + "_anticoll"},
        {p,
         {"--classic-key-a=a0a1a2a3a4a5"},
         11,
         "rfM1Authentication2 ERR ",
         p + "_key_refused"},
        {p, {"--bad-checksum@4c"}, 12, "rfM1Write ERR ", p + "_write_frame"},
        {p, {"--fail=05@4f"}, 17, "rfM1Decrement ERR ", p + "_decrement"},
        {p,
         {"--fail=05@4e#2"},
         22,
         "rfM1ReadVal ERR ",
         p + "_second_value_read"},
    };
}

std::vector<Stop> all_stops() {
    std::vector<Stop> stops = classic_stops("corvex_selfcheck");
    // A device that never answers: the speed command waits out the line's
    // time-out, so this slow case runs for one program only.
    stops.push_back({"corvex_selfcheck",
                     {"--no-reply"},
                     1,
                     "rfInitCom ERR ",
                     "corvex_selfcheck_silent_reader"});
    for (auto &s : classic_stops("classic_card_check")) {
        stops.push_back(s);
    }
    const std::vector<Stop> others = {
        {"vicinity_card_check",
         {"--iso15693=none"},
         5,
         "ISO15693Inventory ERR ",
         "vicinity_no_card"},
        {"vicinity_card_check",
         {"--fail=01@75"},
         7,
         "ISO15693Write ERR ",
         "vicinity_write"},
        {"vicinity_card_check",
         {"--fail=01@74"},
         8,
         "ISO15693Read ERR ",
         "vicinity_read"},
        {"typea_cpu_check",
         {"--typea-cpu=none"},
         5,
         "rfTypeARst ERR ",
         "typea_no_card"},
        {"typea_cpu_check",
         {"--fail=6f@54"},
         7,
         "rfCosCommand ERR ",
         "typea_apdu"},
        {"typeb_cpu_check",
         {"--typeb-cpu=none"},
         5,
         "rfTypeBRst ERR ",
         "typeb_no_card"},
        {"typeb_cpu_check",
         {"--vanish-mid-reply=6"},
         7,
         "rfCosCommand ERR ",
         "typeb_device_gone_mid_apdu"},
        {"secure_module_check",
         {"--fail=01@36"},
         2,
         "rfInitSam ERR ",
         "sam_init"},
        // An empty slot can still be prepared; only the reset finds no card.
        {"secure_module_check",
         {"--sam=none"},
         3,
         "rfSamRst ERR ",
         "sam_empty_slot"},
        {"secure_module_check",
         {"--fail=6f@38"},
         5,
         "rfSamCos ERR ",
         "sam_apdu"},
    };
    stops.insert(stops.end(), others.begin(), others.end());
    return stops;
}

INSTANTIATE_TEST_SUITE_P(Demos, StoppedRun, testing::ValuesIn(all_stops()),
                         [](const auto &stop) { return stop.param.label; });

// --- No reader at all --------------------------------------------------------

// The simulator's shim sends the program's open of /dev/ttyUSB0 to a path
// that does not exist, so the real device is never touched, whatever this
// machine has plugged in.
class NoReader : public testing::TestWithParam<std::string> {};

TEST_P(NoReader, StopsAtTheOpen) {
    ASSERT_TRUE(std::filesystem::exists(CORVEX_SIM_PRELOAD))
        << "without the shim the program would open the real device";
    const std::string missing =
        testing::TempDir() + "/no-such-dir/ttyUSB0-" + GetParam();
    ASSERT_FALSE(std::filesystem::exists(missing));
    expect_transcript(run({demo_path(GetParam())},
                          {"LD_PRELOAD=" + std::string(CORVEX_SIM_PRELOAD),
                           "CORVEX_SIM_PORT=" + missing}),
                      {text("load so library OK "), text("rfInitCom ERR ")});
}

INSTANTIATE_TEST_SUITE_P(Demos, NoReader, testing::ValuesIn(program_names()),
                         [](const auto &name) { return name.param; });

} // namespace
} // namespace corvex::demos
