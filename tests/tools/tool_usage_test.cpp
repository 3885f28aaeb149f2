// tool_usage_test.cpp - the command line itself: a subcommand for every
// command function of the header, help for each, bad input refused with
// status 2 before a single byte reaches the reader, and the exit statuses
// and JSON of failures.
#include "tool.hpp"

#include "scripted_reader.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::Outcome;
namespace sim = corvex::sim;

// The functions of the public header that are commands to the reader, and
// rfLibver; the link layer and the port's own lifecycle are not.
std::set<std::string> header_commands() {
    std::ifstream in(CORVEX_HEADER);
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    std::set<std::string> names;
    std::regex decl(R"(CORVEX_API int (\w+)\()");
    // The corvex_ calls manage readers; they are not reader commands.
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end;
         it != end; ++it)
        if ((*it)[1].str().rfind("corvex_", 0) != 0)
            names.insert((*it)[1]);
    for (const char *link : {"openCom", "serial_set_parity", "closePort",
                             "SendDataGroup", "SendReceData", "rfClosePort"})
        names.erase(link);
    return names;
}

TEST(Catalogue, HasAHelpedSubcommandForEveryCommandFunction) {
    auto names = header_commands();
    ASSERT_GT(names.size(), 70u);
    Outcome list = corvex({"--help"});
    ASSERT_EQ(list.status, 0);
    for (const auto &name : names) {
        EXPECT_NE(list.out.find("\n  " + name + " "), std::string::npos)
            << name << " missing from --help";
        Outcome help = corvex({name, "--help"});
        EXPECT_EQ(help.status, 0) << name << help.err;
        EXPECT_EQ(help.out.rfind("usage: corvex ", 0), 0u) << name;
        EXPECT_NE(help.out.find("prints: "), std::string::npos) << name;
    }
    for (const char *tool_own : {"decode", "classic", "scan", "watch", "apdu",
                                 "ntag", "iso15693", "doctor"}) {
        Outcome help = corvex({"help", tool_own});
        EXPECT_EQ(help.status, 0) << tool_own << help.err;
        EXPECT_EQ(help.out.rfind("usage: corvex ", 0), 0u) << tool_own;
    }
}

// The manual page and the help name every task, every one of its commands
// and every option the task's help lists.
TEST(Manual, CoversEveryTaskItsCommandsAndItsOptions) {
    std::ifstream in(CORVEX_MANUAL);
    std::string page((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty()) << CORVEX_MANUAL;
    // Read as shown: roff's minus \- a plain one, the font macros gone.
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    page = std::regex_replace(page, std::regex(R"(\n\.[A-Z]+ ?)"), " ");
    page = std::regex_replace(page, std::regex(" \\| "), "|");
    const std::string usage = corvex({"--help"}).out;
    struct Task {
        const char *name;
        std::vector<const char *> verbs;   // its commands, if it has several
        std::vector<const char *> in_page; // the page's synopsis lines
    };
    const std::vector<Task> tasks = {
        {"scan", {}, {"corvex scan "}},
        {"watch", {}, {"corvex watch "}},
        {"apdu", {}, {"corvex apdu "}},
        {"classic",
         {"dump", "restore", "read", "write", "value"},
         {"corvex classic dump|restore ", "corvex classic read ",
          "corvex classic write ", "corvex classic value "}},
        {"ntag",
         {"dump", "restore", "protect", "unprotect"},
         {"corvex ntag dump|restore ", "corvex ntag protect --password ",
          "corvex ntag unprotect --password "}},
        {"iso15693", {"dump", "restore"}, {"corvex iso15693 dump|restore "}},
        {"ndef",
         {"read", "write", "format", "erase", "lock"},
         {"corvex ndef read ", "corvex ndef write ", "corvex ndef format ",
          "corvex ndef erase ", "corvex ndef lock --yes-permanently "}},
        {"tag", {"info"}, {"corvex tag info "}},
        {"doctor", {}, {"corvex doctor "}},
        {"decode", {}, {"corvex decode "}},
    };
    const std::regex option(R"(--[a-z0-9][a-z0-9-]*)");
    for (const Task &task : tasks) {
        EXPECT_NE(usage.find("\n  " + std::string(task.name) + " "),
                  std::string::npos)
            << task.name << " missing from --help";
        for (const char *line : task.in_page)
            EXPECT_NE(page.find(line), std::string::npos)
                << "'" << line << "' missing from the manual page";
        Outcome help = corvex({"help", task.name});
        ASSERT_EQ(help.status, 0) << task.name;
        for (const char *verb : task.verbs)
            EXPECT_NE(help.out.find(std::string(task.name) + " " + verb + " "),
                      std::string::npos)
                << "help " << task.name << " lacks " << verb;
        for (std::sregex_iterator it(help.out.begin(), help.out.end(), option),
             end;
             it != end; ++it)
            EXPECT_NE(page.find(it->str()), std::string::npos)
                << task.name << ": " << it->str()
                << " missing from the manual page";
    }
}

// Each failure with its exit status; with --json its reason is the one
// JSON object on standard output, where a script reads.
TEST(Failures, HaveTheirExitStatusAndWithJsonAreJson) {
    sim::SimulatorProcess empty({"--no-card", "--sam=none"});
    corvex::testing::Scratch files;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *reason;
        bool json = true; // the command has --json
    };
    const std::vector<Case> cases = {
        {{"--port", "/nonexistent/port", "scan"},
         1,
         "cannot open /nonexistent/port: CORVEX_ERR_OPEN (-8)"},
        {{"ndef", "read", "--type", "3"},
         2,
         "ndef: --type '3': 2, 4, 5 or classic"},
        {{"--port", empty.port(), "ndef", "read"},
         3,
         "ndef: no NDEF tag in the field"},
        {{"--port", empty.port(), "ntag", "dump", files.path("image")},
         3,
         "ntag: no Ultralight or NTAG card answered in the field",
         false},
    };
    for (const Case &c : cases) {
        Outcome plain = corvex(c.args);
        EXPECT_EQ(plain.status, c.status) << plain.err;
        EXPECT_EQ(plain.err.rfind("corvex: " + std::string(c.reason), 0), 0u)
            << plain.err;
        EXPECT_EQ(plain.out, "");
        if (!c.json)
            continue;
        std::vector<std::string> json = c.args;
        json.push_back("--json");
        Outcome o = corvex(json);
        EXPECT_EQ(o.status, c.status) << o.out;
        EXPECT_EQ(o.out.rfind("{\"error\": \"" + std::string(c.reason), 0), 0u)
            << o.out;
        EXPECT_EQ(o.out.back(), '\n');
        EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << "one line";
        EXPECT_EQ(o.err, "");
    }
}

struct Bad {
    std::vector<std::string> args;
    const char *message;     // a part of the complaint
    const char *secret = ""; // text that must not be repeated
};

class Refused : public ::testing::Test {
  protected:
    // A 1K image of zeros with good trailers, but one that would lock
    // sector 5 for good.
    std::vector<std::uint8_t> image_with_bad_trailer() {
        std::vector<std::uint8_t> image(1024, 0);
        for (std::size_t s = 0; s < 16; ++s) {
            std::uint8_t *t = &image[(s * 4 + 3) * 16];
            std::fill(t, t + 16, 0xFF);
            t[6] = 0xFF, t[7] = 0x07, t[8] = 0x80, t[9] = 0x69;
        }
        image[(5 * 4 + 3) * 16 + 7] = 0x77;
        return image;
    }

    static std::string repeat(const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    }

    corvex::testing::Scratch files_;
    sim::ScriptedReader bed_;
};

TEST_F(Refused, GoodCommandReachesTheReader) {
    // The control: the same bed does see a command line that is right.
    bed_.expect(sim::Step::reply(0x15, 0x00));
    bed_.expect(sim::Step::reply(0x1D, 0x00));
    Outcome o = corvex({"--port", bed_.port(), "rfBeep", "0a"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok\n");
    ASSERT_TRUE(bed_.wait_requests(2));
    EXPECT_EQ(bed_.requests()[1].code, 0x1D);
}

TEST_F(Refused, AnEmptyArgumentIsTheWayToSendNoBytes) {
    bed_.expect(sim::Step::reply(0x15, 0x00));
    bed_.expect(sim::Step::reply(0x54, 0x00, {0x67, 0x00}).expecting(0x54, {}));
    Outcome o = corvex({"--port", bed_.port(), "rfCosCommand", ""});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "6700\n");
    EXPECT_TRUE(bed_.mismatches().empty());
}

TEST_F(Refused, AResultThatCannotBeWrittenIsAFailure) {
    bed_.expect(sim::Step::reply(0x15, 0x00));
    bed_.expect(sim::Step::reply(0x46, 0x00, {0x04, 0x00}));
    for (const std::string &command :
         {" --port " + bed_.port() + " rfRequest 52", std::string(" --help")}) {
        Outcome o = corvex::testing::shell(std::string(CORVEX_TOOL) + command +
                                           " > /dev/full");
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.err, "corvex: cannot write the output: No space left on "
                         "device\n")
            << command;
    }
    EXPECT_TRUE(bed_.wait_requests(2));
    // The tasks too, and a watch stops at its first lost event rather than
    // watching on for no one.
    sim::SimulatorProcess reader({"--all-cards"});
    for (const std::string &command :
         {std::string(" decode 02 00 00 04 1D 0A 2B 03"), std::string(" scan"),
          std::string(" apdu --sam 0084000008"), std::string(" classic read 4"),
          std::string(" watch --period 50")}) {
        Outcome o = corvex::testing::shell(
            "timeout 20 " + std::string(CORVEX_TOOL) + " --port " +
            reader.port() + command + " > /dev/full");
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.err, "corvex: cannot write the output: No space left on "
                         "device\n")
            << command;
    }
}

TEST_F(Refused, BadArgumentsSendNothing) {
    std::string tiny =
        files_.write("tiny.mfd", std::vector<std::uint8_t>(100, 0));
    std::string bad = files_.write("bad.mfd", image_with_bad_trailer());
    std::string big =
        files_.write("big.mfd", std::vector<std::uint8_t>(4096, 0));
    const std::vector<Bad> cases = {
        {{"rfM1read"}, "rfM1read takes 1 argument, got 0"},
        {{"rfM1read", "04", "05"}, "takes 1 argument, got 2"},
        {{"rfM1read", "4g"}, "BLOCK: '4g' is not hexadecimal"},
        {{"rfM1read", "0104"}, "BLOCK: expected 1 byte (2 hex digits)"},
        {{"rfBeep", "x"}, "BEEP: 'x' is not hexadecimal"},
        // Separators alone hold no byte: never an empty UID or APDU.
        {{"rfSelect", "-"}, "UID: '-' is not hexadecimal"},
        {{"rfSelect", "--"}, "UID: '--' is not hexadecimal"},
        {{"rfCosCommand", ":::"}, "APDU: ':::' is not hexadecimal"},
        {{"rfCosCommand", "0x"}, "APDU: '0x' is not hexadecimal"},
        {{"--port", "", "rfBeep", "0a"}, "--port: an empty path"},
        {{"scan", "--frobnicate"}, "scan: unknown option --frobnicate"},
        {{"scan", "now"}, "scan takes no arguments"},
        {{"watch", "--period", "5"},
         "--period: '5' is not a number from 20 to 3600000"},
        {{"watch", "--exec", ""}, "watch: --exec needs a command"},
        {{"watch", "--period"}, "watch: --period needs a value"},
        {{"apdu", "00a40400", "00"},
         "APDU: '00' is shorter than CLA INS P1 P2 (4 bytes)"},
        {{"apdu", "00a4zz00"}, "APDU: '00a4zz00' is not hexadecimal"},
        {{"apdu", "--sam", "--type-a", "00a40400"},
         "apdu: one of --type-a, --type-b and --sam"},
        {{"ntag", "dump", "x.bin", "--password", "a0a1a2"},
         "--password: expected 4 bytes (8 hex digits)",
         "a0a1a2"},
        {{"ntag", "read", "x.bin"}, "usage: corvex ntag dump|restore FILE"},
        {{"doctor", "now"}, "doctor takes no arguments"},
        {{"iso15693", "dump", "x.bin", "--blocks", "300"},
         "--blocks: '300' is not a number from 1 to 256"},
        {{"rfM1Write", "04", "0011"}, "DATA: expected 16 bytes"},
        {{"rfM1Authentication2", "60", "04", "a0a1a2a3a4"},
         "KEY: expected 6 bytes",
         "a0a1a2a3a4"},
        {{"rfM1Authentication2", "60", "04", "a0a1a2a3a4zz"},
         "KEY: the value given is not hexadecimal",
         "a0a1a2a3a4zz"},
        {{"rfNtagPasswordAuth", "5a6b7c"}, "PASSWORD", "5a6b7c"},
        {{"rfCosCommand", repeat("aa", 253)}, "at most 252 bytes"},
        {{"--baud", "1234", "rfBeep", "0a"}, "--baud: '1234' is not one of"},
        // Speeds the reader has no code for are not offered.
        {{"--baud", "2400", "rfBeep", "0a"}, "--baud: '2400' is not one of"},
        {{"--baud", "4800", "rfBeep", "0a"}, "--baud: '4800' is not one of"},
        {{"--frobnicate", "rfBeep", "0a"}, "unknown option --frobnicate"},
        {{"rfm1read", "04"}, "did you mean rfM1read?"},
        {{}, "no command given"},
        {{"classic", "dump"}, "usage: corvex classic dump FILE"},
        {{"classic", "dump", "x.mfd", "--key-a", "a0a1"},
         "--key-a: expected 6 bytes",
         "a0a1"},
        {{"classic", "restore", tiny},
         "holds 100 bytes; a Classic image holds 320 (Mini), 1024 (1K), "
         "2048 (2K) or 4096 (4K)"},
        // 4096 bytes of zeros: a 1K image padded, whose trailers are zeros.
        {{"classic", "restore", big},
         "sector  0/16 (blocks   0-  3) has inconsistent access bits"},
        {{"classic", "restore", bad},
         "sector  5/16 (blocks  20- 23) has inconsistent access bits"},
        {{"classic", "restore", files_.path("absent.mfd")},
         "No such file or directory"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--port", bed_.port()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = corvex(args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, 2) << what << o.out << o.err;
        EXPECT_EQ(o.out, "") << what;
        EXPECT_EQ(o.err.rfind("corvex: ", 0), 0u) << what << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << what << "\n"
                                                            << o.err;
        if (*c.secret) {
            EXPECT_EQ(o.err.find(c.secret), std::string::npos) << o.err;
        }
    }
    EXPECT_FALSE(bed_.wait_requests(1, sim::Millis(300)));
    EXPECT_TRUE(bed_.received().empty());
}

// Every command that reads a file, given what is not that file; every
// command that writes one, given a place that cannot take it. Each is
// refused with status 2 before anything goes on the line, and none aborts.
TEST_F(Refused, FileArgumentsThatAreNotFiles) {
    const std::string empty = files_.write("empty", {});
    const std::string dir = files_.path("");
    const std::string out = files_.path("out.img");
    struct Input {
        std::vector<std::string> args; // "@" stands for the file
        const char *when_empty;        // none: an empty file is content too
    };
    const std::vector<Input> inputs = {
        {{"classic", "restore", "@"}, "holds 0 bytes"},
        {{"classic", "read", "4", "--keys", "@"}, "holds no key"},
        {{"classic", "dump", out, "--keys-from", "@"}, "holds 0 bytes"},
        {{"ntag", "restore", "@"}, "holds 0 bytes"},
        {{"iso15693", "restore", "@"}, "holds 0 bytes"},
        {{"ndef", "write", "--raw", "@"}, "the message is empty"},
        {{"ndef", "write", "--mime", "text/plain", "@"}, nullptr},
    };
    // Larger than any of them takes, an NDEF message of 65535 bytes the
    // largest.
    const std::string huge =
        files_.write("huge", std::vector<std::uint8_t>(70000, 0xD1));
    std::vector<std::pair<std::string, std::string>> bad_files = {
        {dir, "a directory, not a file"},
        {files_.path("absent"), "No such file or directory"},
        {"/proc/self/mem", "cannot read: Input/output error"},
        {"/dev/zero", "not a regular file"},
        {huge, "larger than"},
    };
    const std::string locked = files_.write("locked", {1, 2, 3});
    chmod(locked.c_str(), 0);
    bad_files.push_back({locked, "Permission denied"});
    // Root reads a file whatever its mode: as root, the tool is run as user
    // nobody for that file, the scratch directory open to it.
    const bool root = geteuid() == 0;
    if (root)
        chmod(dir.c_str(), 0755);
    std::vector<Bad> cases;
    for (const Input &input : inputs) {
        auto with = [&](const std::string &file) {
            std::vector<std::string> args = input.args;
            for (auto &a : args)
                if (a == "@")
                    a = file;
            return args;
        };
        for (const auto &[file, why] : bad_files)
            cases.push_back({with(file), why.c_str()});
        if (input.when_empty)
            cases.push_back({with(empty), input.when_empty});
    }
    const std::vector<std::string> outputs[] = {{"classic", "dump", "@"},
                                                {"ntag", "dump", "@"},
                                                {"iso15693", "dump", "@"}};
    for (const auto &output : outputs)
        for (const auto &[file, why] :
             std::vector<std::pair<std::string, const char *>>{
                 {dir, "a directory, not a file"},
                 {files_.path("no/such/dir/x.img"),
                  "cannot create a file there: No such file or directory"},
                 {"/dev/zero", "exists and is not a regular file"}}) {
            std::vector<std::string> args = output;
            std::replace(args.begin(), args.end(), std::string("@"), file);
            cases.push_back({args, why});
        }
    const std::optional<corvex::testing::AsNobody> nobody =
        root ? std::make_optional<corvex::testing::AsNobody>(CORVEX_TOOL)
             : std::nullopt;
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--port", bed_.port()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const bool as_nobody =
            root && std::find(args.begin(), args.end(), locked) != args.end();
        const Outcome o = as_nobody ? nobody->run(args) : corvex(args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, 2) << what << o.out << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << what << "\n"
                                                            << o.err;
    }
    // A secret line that never ends.
    Outcome o = corvex::testing::shell(
        std::string(CORVEX_TOOL) + " --port " + bed_.port() +
        " rfM1Authentication2 60 04 - < /dev/zero");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("KEY: the line on standard input is longer than 64 "
                         "characters"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(bed_.wait_requests(1, sim::Millis(300)));
    EXPECT_TRUE(bed_.received().empty());
    EXPECT_FALSE(std::filesystem::exists(out));
    // No temporary file left behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              3);
}

} // namespace
