// scripted_reply_test.cpp - each demo program, unmodified, against the
// simulator's scripted reader, which answers every data command with the
// largest reply a frame can carry (the request and select answers, which
// the library takes only at their exact two and one bytes, with those) and
// records every request. The program must still print only what its steps
// print (the two bytes of the request answer, the one of the select answer,
// the reported lengths elsewhere), run to its closing line without
// overrunning a buffer, and send exactly its sequence of requests. A
// one-byte inventory must address the card with zeros, never with stale
// memory. Where valgrind is installed the programs run under memcheck,
// which sees uninitialised bytes going out even where a fresh stack happens
// to hold zeros.
#include "corvex.h"
#include "harness.hpp"
#include "scripted_reader.hpp"
#include "transcripts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvex::demos {
namespace {

using sim::Bytes;

// One request the program must send, and the data the reader answers with
// (status 0 always).
struct Exchange {
    std::uint8_t code;
    Bytes payload;
    Bytes reply;
};

// `head`, then filler up to the largest data reply. The filler is not a
// plausible value anywhere, so an overrun into a neighbouring variable
// would show in a later request or line.
Bytes longest(Bytes head) {
    Bytes data = std::move(head);
    for (std::size_t i = data.size(); i < CORVEX_MAX_REPLY_DATA; ++i) {
        data.push_back(static_cast<std::uint8_t>(0xe0 + i % 16));
    }
    return data;
}

std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto byte : b) {
        s += digits[byte >> 4];
        s += digits[byte & 15];
    }
    return s;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct Script {
    std::string label;
    std::string program;
    std::vector<Exchange> exchanges;
    std::vector<Line> transcript;
};

void PrintTo(const Script &s, std::ostream *os) {
    *os << s.label;
}

const Bytes pattern = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const Bytes get_challenge = {0x00, 0x84, 0x00, 0x00, 0x08};

// The requests of the contactless programs' set-up, then `rest`: the line
// speed, the antenna off, the card type, the antenna on (the version sends
// none).
std::vector<Exchange> with_setup(std::uint8_t card_type,
                                 std::vector<Exchange> rest) {
    std::vector<Exchange> all = {{0x15, {0x03}, {}},
                                 {0x05, {0x00}, {}},
                                 {0x3a, {card_type}, {}},
                                 {0x05, {0x01}, {}}};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

Script classic(const std::string &program, std::uint8_t card_type) {
    const Bytes uid = longest({0x9c, 0x3e, 0x51, 0x07});
    const Bytes block = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                         0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
    return {
        program + "_longest_replies",
        program,
        with_setup(
            card_type,
            {
                {0x46, {0x52}, {0x04, 0x00}},
                {0x47, {0x04}, uid},
                {0x48, {0x9c, 0x3e, 0x51, 0x07}, {0x08}},
                {0x4a, {0x60, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {}},
                {0x4c, concat({{0x04}, pattern}), {}},
                {0x4b, {0x04}, block},
                {0x4d, {0x05, 0x64, 0x00, 0x00, 0x00}, {}},
                {0x50, {0x05, 0x32, 0x00, 0x00, 0x00}, {}},
                {0x4f, {0x05, 0x64, 0x00, 0x00, 0x00}, {}},
                {0x4e, {0x05}, {0x32, 0x00, 0x00, 0x00}},
                {0x51, {0x05}, {}},
                {0x52, {0x06}, {}},
                {0x4e, {0x06}, {0x78, 0x56, 0x34, 0x12}},
            }),
        classic_transcript(text("TagNo:" + hex(uid)),
                           text("Read data:" + hex(block)),
                           text("Read value:78563412")),
    };
}

// The inventory answers `inventory`; the write and the read address the card
// with `uid`, bytes 1 to 8 of it (or zeros where it is shorter).
Script vicinity(const std::string &label, const Bytes &inventory,
                const Bytes &uid) {
    const Bytes read = longest({0x11, 0x22, 0x33, 0x44});
    const Bytes shown(inventory.begin() + 1, inventory.end());
    return {
        label,
        "vicinity_card_check",
        with_setup(0x31,
                   {
                       {0x70, {}, inventory},
                       {0x75,
                        concat({{0x06}, uid, {0x07, 0x11, 0x22, 0x33, 0x44}}),
                        {}},
                       {0x74, concat({{0x02}, uid, {0x07, 0x0e}}), read},
                   }),
        vicinity_transcript(text("cTagNo:" + hex(shown)),
                            text("Read data:" + hex(read))),
    };
}

Script cpu(const std::string &program, std::uint8_t card_type,
           std::uint8_t activation, std::uint8_t mode,
           const std::string &activation_name, const std::string &closing) {
    const Bytes answer = longest({0x0c, 0x78});
    const Bytes response = longest({0x01, 0x02});
    return {
        program + "_longest_replies",
        program,
        with_setup(card_type,
                   {
                       {activation, {mode}, answer},
                       {0x54, get_challenge, response},
                   }),
        cpu_transcript(text("cTagType:" + hex(answer)), activation_name,
                       text("TagNo:" + hex(response)), closing),
    };
}

Script sam() {
    const Bytes atr = longest({0x3b, 0x68});
    const Bytes response = longest({0x01, 0x02});
    return {
        "secure_module_check_longest_replies",
        "secure_module_check",
        {
            {0x15, {0x03}, {}},
            {0x36, {0x00}, {}},
            {0x37, {}, atr},
            {0x38, get_challenge, response},
        },
        sam_transcript(text("ResetInfo:" + hex(atr)),
                       text("TagNo:" + hex(response))),
    };
}

std::vector<Script> scripts() {
    const Bytes uid = {0xd4, 0xc3, 0xb2, 0xa1, 0x00, 0x01, 0x04, 0xe0};
    return {
        classic("corvex_selfcheck", 0x3a),
        classic("classic_card_check", 0x41),
        vicinity("vicinity_card_check_longest_replies",
                 longest(concat({{0x00}, uid})), uid),
        vicinity("vicinity_card_check_1byte_inventory", {0x00}, Bytes(8, 0x00)),
        cpu("typea_cpu_check", 0x41, 0x53, 0x52, "rfTypeARst",
            "ISO14443A CPU Tag Test OK "),
        cpu("typeb_cpu_check", 0x42, 0x3b, 0x00, "rfTypeBRst",
            "ISO14443B CPU Tag Test OK "),
        sam(),
    };
}

class ScriptedRun : public testing::TestWithParam<Script> {};

TEST_P(ScriptedRun, PrintsOnlyItsSteps) {
    const Script &script = GetParam();
    ASSERT_TRUE(std::filesystem::exists(CORVEX_SIM_PRELOAD))
        << "without the shim the program would open the real device";
    sim::ScriptedReader bed;
    for (const auto &x : script.exchanges) {
        bed.expect(sim::Step::answer(0x00, x.reply));
    }

    std::vector<std::string> argv;
#ifdef CORVEX_VALGRIND
    argv = {CORVEX_VALGRIND, "--quiet", "--error-exitcode=99",
            "--leak-check=no"};
#endif
    argv.push_back(demo_path(script.program));
    expect_transcript(
        run(argv, {"LD_PRELOAD=" + std::string(CORVEX_SIM_PRELOAD),
                   "CORVEX_SIM_PORT=" + bed.port()}),
        script.transcript);

    const auto requests = bed.requests();
    ASSERT_EQ(requests.size(), script.exchanges.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].code, script.exchanges[i].code)
            << "request " << i + 1;
        EXPECT_EQ(requests[i].payload, script.exchanges[i].payload)
            << "request " << i + 1;
    }
    EXPECT_TRUE(bed.bad_frames().empty());
    EXPECT_EQ(bed.unscripted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Demos, ScriptedRun, testing::ValuesIn(scripts()),
                         [](const auto &s) { return s.param.label; });

} // namespace
} // namespace corvex::demos
