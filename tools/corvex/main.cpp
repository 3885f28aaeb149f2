// main.cpp - the `corvex` command line: global options, then one
// subcommand (a command function of the library, `decode`, `classic` or
// `help`). Exit status: 0 done, 1 the reader or the port failed, 2 the
// command line was wrong, in which case nothing went on the line.
#include "catalogue.hpp"
#include "classic.hpp"
#include "corvex.h"
#include "frames.hpp"
#include "session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvex::tool {

namespace {

constexpr const char *kDefaultPort = "/dev/ttyUSB0";
constexpr int kSpeeds[] = {2400,  4800,  9600,  14400, 19200,
                           28800, 38400, 57600, 115200};

const char *family_title(std::string_view family) {
    if (family == "reader")
        return "Reader control";
    if (family == "14443a")
        return "ISO 14443 A and MIFARE Classic";
    if (family == "cpu")
        return "Contactless CPU cards and the SAM slot";
    if (family == "14443b")
        return "ISO 14443 B, ST SRI, FeliCa and name cards";
    if (family == "ntag")
        return "MIFARE Ultralight and NTAG";
    return "ISO 15693 vicinity cards";
}

void print_help() {
    std::printf(
        "usage: corvex [--port PATH] [--baud N] [--trace] COMMAND [ARGS]\n"
        "\n"
        "Talks to the contactless card reader on a serial line through "
        "libcorvex.\nEvery argument and result is hexadecimal (04, a1b2c3, "
        "a1:b2:c3). A command\nprints its result on one line: the reply "
        "data, or `ok`.\n"
        "\n"
        "options:\n"
        "  --port PATH   serial device (default $CORVEX_PORT, else %s)\n"
        "  --baud N      line speed: 2400 ... 115200 (default 19200)\n"
        "  --trace       print every request and reply frame, field by "
        "field, on\n"
        "                stderr (keys and passwords masked)\n"
        "  --version     print the tool's and the library's version\n"
        "\n"
        "  corvex decode HEX...           explain a captured frame\n"
        "  corvex classic dump|restore FILE [--key-a HEX] [--key-b HEX] "
        "[--4k]\n"
        "  corvex help COMMAND            what COMMAND takes and returns\n",
        kDefaultPort);
    std::string_view family;
    for (const auto &row : catalogue()) {
        if (row.family != family) {
            family = row.family;
            std::printf("\n%s:\n", family_title(family));
        }
        // Long synopses get their summary on a line of its own.
        std::string text = synopsis(row);
        if (text.size() > 30)
            text += "\n" + std::string(33, ' ');
        else
            text.append(31 - text.size(), ' ');
        std::printf("  %s%.*s\n", text.c_str(),
                    static_cast<int>(row.summary.size()), row.summary.data());
    }
    std::printf("\nExit status: 0 success, 1 the port or the reader failed, "
                "2 a bad command line\n(nothing was sent).\n");
}

void print_subcommand_help(const Subcommand &row) {
    std::printf("usage: corvex [OPTIONS] %s\n\n", synopsis(row).c_str());
    std::string summary(row.summary);
    summary[0] = static_cast<char>(std::toupper(summary[0]));
    std::printf("%s", summary.c_str());
    if (row.code)
        std::printf(" (command %s)", hex_byte(*row.code).c_str());
    std::printf(".\n");
    if (!row.args.empty())
        std::printf("\n");
    for (const auto &a : row.args) {
        std::string kind = a.kind == Arg::Kind::byte ? "1 byte"
                           : a.kind == Arg::Kind::data
                               ? "0 to " + std::to_string(a.size) + " bytes"
                               : std::to_string(a.size) + " bytes";
        std::printf("  %-10s %-16s %.*s\n", std::string(a.name).c_str(),
                    kind.c_str(), static_cast<int>(a.help.size()),
                    a.help.data());
        if (a.kind == Arg::Kind::secret)
            std::printf("  %-27s never shown; - reads it from standard "
                        "input\n",
                        "");
    }
    std::printf("\nOPTIONS: --port PATH, --baud N, --trace (see corvex "
                "--help)\nprints: ");
    switch (row.reply) {
    case Reply::status_only:
        std::printf("ok\n");
        break;
    case Reply::fixed_length:
    case Reply::none:
        std::printf("the %.*s, %u bytes\n", static_cast<int>(row.result.size()),
                    row.result.data(), row.fixed);
        break;
    case Reply::data:
        std::printf("the %.*s\n", static_cast<int>(row.result.size()),
                    row.result.data());
        break;
    }
}

int run_decode(const std::vector<std::string> &args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf(
            "usage: corvex decode HEX...\n\n"
            "Explains one frame as it was captured on the line, request or "
            "reply (its\nlength byte tells which): each field with its bytes, "
            "escape bytes (10)\nincluded, the command it belongs to, and the "
            "checksum test. Keys and\npasswords are masked. No port is "
            "opened.\n\n"
            "prints: one line per field; exit status 1 when the frame fails "
            "a test\n");
        return 0;
    }
    if (args.empty())
        throw UsageError("usage: corvex decode HEX... (a frame as it was on "
                         "the line, e.g. 02 00 00 04 4b 04 53 03)");
    Bytes line;
    for (const auto &a : args) {
        auto bytes = parse_hex(a);
        if (!bytes)
            throw UsageError("decode: '" + a + "' is not hexadecimal");
        line.insert(line.end(), bytes->begin(), bytes->end());
    }
    Unframed frame = unframe(line);
    Description d = describe(frame);
    const char *kind = d.kind == Description::Kind::request ? "request"
                       : d.kind == Description::Kind::reply ? "reply"
                                                            : "invalid";
    std::printf("%s frame: %zu bytes on the line, %zu decoded\n", kind,
                frame.length ? frame.length - frame.skipped : line.size(),
                frame.decoded.size());
    if (frame.skipped)
        std::printf("  (%zu bytes before the start byte dropped)\n",
                    frame.skipped);
    for (const auto &l : table(d))
        std::printf("%s\n", l.c_str());
    if (frame.length && frame.length < line.size())
        std::printf("  (%zu bytes after the end byte not part of it)\n",
                    line.size() - frame.length);
    if (!d.problem.empty()) {
        std::printf("problem: %s\n", d.problem.c_str());
        return kExitFailure;
    }
    return 0;
}

int run_subcommand(const Options &options, const Subcommand &row,
                   const std::vector<std::string> &args) {
    Values values = parse_values(row, args);
    std::uint8_t data[256] = {};
    std::uint8_t length = 0;
    Out out{data, &length};
    Session session(options);
    if (row.code) {
        if (session.open() != 0)
            return kExitFailure;
        if (row.name == "rfInitCom") {
            std::printf("ok\n");
            return 0;
        }
    }
    int result = session.call(row, values, out);
    if (result != CORVEX_OK) {
        session.report_failure(row.name, result);
        return kExitFailure;
    }
    if (row.reply == Reply::status_only)
        std::printf("ok\n");
    else
        std::printf("%s\n", to_hex({data, length}).c_str());
    return 0;
}

int run(int argc, char **argv) {
    Options options;
    if (const char *env = std::getenv("CORVEX_PORT"); env && *env)
        options.port = env;
    else
        options.port = kDefaultPort;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.empty() || a[0] != '-')
            break;
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            print_help();
            return 0;
        } else if (a == "--version") {
            std::uint8_t ver[2];
            rfLibver(0, ver);
            std::printf("corvex %s, library version %s\n",
                        CORVEX_VERSION_STRING, to_hex(ver).c_str());
            return 0;
        } else if (a == "--port") {
            options.port = value();
        } else if (a == "--baud") {
            std::string text = value();
            char *end = nullptr;
            long speed = std::strtol(text.c_str(), &end, 10);
            if (*end != '\0' ||
                std::ranges::find(kSpeeds, speed) == std::end(kSpeeds)) {
                std::string known;
                for (int s : kSpeeds)
                    known += (known.empty() ? "" : ", ") + std::to_string(s);
                throw UsageError("--baud: '" + text + "' is not one of " +
                                 known);
            }
            options.baud = static_cast<int>(speed);
        } else if (a == "--trace") {
            options.trace = true;
        } else {
            throw UsageError("unknown option " + a + " (see corvex --help)");
        }
    }
    if (i >= argc)
        throw UsageError("no command given (see corvex --help)");
    std::string command = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);

    if (command == "help") {
        if (args.empty()) {
            print_help();
            return 0;
        }
        command = args[0];
        args = {"--help"};
    }
    if (command == "decode")
        return run_decode(args);
    if (command == "classic")
        return run_classic(options, args);
    const Subcommand *row = find_subcommand(command);
    if (!row) {
        auto lowered = [](std::string_view text) {
            std::string s(text);
            for (auto &c : s)
                c = static_cast<char>(std::tolower(c));
            return s;
        };
        std::string wanted = lowered(command), hint;
        for (const auto &r : catalogue())
            if (lowered(r.name) == wanted)
                hint = " (did you mean " + std::string(r.name) + "?)";
        throw UsageError("unknown command '" + command + "'" + hint +
                         "; see corvex --help");
    }
    for (const auto &a : args)
        if (a == "--help" || a == "-h") {
            print_subcommand_help(*row);
            return 0;
        }
    return run_subcommand(options, *row, args);
}

} // namespace

} // namespace corvex::tool

int main(int argc, char **argv) {
    try {
        return corvex::tool::run(argc, argv);
    } catch (const corvex::tool::UsageError &e) {
        std::fprintf(stderr, "corvex: %s\n", e.what());
        return corvex::tool::kExitUsage;
    }
}
