// main.cpp - the `corvex` command line: global options, then one
// subcommand (a task of tasks.cpp, a command function of the library, or
// `help`). Exit status: 0 done, 1 the reader, the port, a card or the
// output failed, 2 the command line was wrong, in which case nothing went
// on the line, 3 no card or tag answered in the field. With --json the
// reason is a JSON object on standard output.
#include "catalogue.hpp"
#include "corvex.h"
#include "json.hpp"
#include "library_call.hpp"
#include "session.hpp"
#include "tasks.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace corvex::tool {

namespace {

// Turns a command line into one action and one exit status. main calls guarded, which runs run()
// and maps what it throws to a status and a printed reason. run() fills Options from the
// environment and the leading options, then hands the remaining words to a task, a library call or
// a help printer. The test for --json reads the raw arguments beforehand, because parsing itself
// may fail. main flushes standard output at the very end, and a failure there replaces the status
// already chosen.
constexpr const char *kDefaultPort = "/dev/ttyUSB0";
// The speeds the reader's line-speed command has a code for; the port runs
// at exactly the one the reader is told (2400 and 4800 have no code).
constexpr int kSpeeds[] = {
#define CORVEX_TOOL_SPEED_(speed, code) speed,
    CORVEX_LINE_SPEEDS(CORVEX_TOOL_SPEED_)
#undef CORVEX_TOOL_SPEED_
};

// The last return serves any name not listed above, so a new family needs its own test or it
// appears under the ISO 15693 heading.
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

// "  NAME ARGS   summary", the summary on a line of its own when the name
// and its arguments take the room.
void print_row(const std::string &text, std::string_view summary) {
    // Summaries start in column 33, counted from 0. "help COMMAND" has 12 characters and gets 19
    // blanks after the two leading ones; a text of 30 still gets one blank, and a text of 31 moves
    // its summary to the next line.
    std::string left = text;
    if (left.size() > 30)
        left += "\n" + std::string(33, ' ');
    else
        left.append(31 - left.size(), ' ');
    std::printf("  %s%.*s\n", left.c_str(), static_cast<int>(summary.size()),
                summary.data());
}

void print_help() {
    std::printf(
        "usage: corvex [--port PORT] [--baud N] [--trace] "
        "[--mode-resets-field]\n"
        "              COMMAND [ARGS]\n"
        "\n"
        "Talks to the contactless card reader on a serial line through "
        "libcorvex.\nThe tasks below do what a card tool is opened for; "
        "every command function\nof the library is a subcommand of its own "
        "as well. Data is hexadecimal\n(04, a1b2c3, a1:b2:c3); the numbers "
        "of blocks, pages and values given to\nthe tasks are decimal (0x "
        "for hex).\n"
        "\n"
        "options:\n"
        "  --port PORT   serial device, or a reader on the network as "
        "tcp://HOST:PORT\n"
        "                (raw bytes) or rfc2217://HOST:PORT (Telnet with "
        "the COM-PORT\n"
        "                option: --baud sets the far port too); default "
        "$CORVEX_PORT,\n"
        "                else %s; scan and watch take it more than once,\n"
        "                one per reader\n"
        "  --baud N      line speed: 9600, 14400, 19200, 28800, 38400, "
        "57600 or\n"
        "                115200 (default 19200), the speeds the reader has "
        "a code for\n"
        "  --trace       print every request and reply frame, field by "
        "field, on\n"
        "                stderr (keys and passwords masked); a scan of the "
        "card layer\n"
        "                as one call, with what it found\n"
        "  --mode-resets-field\n"
        "                find and activate cards with the card-type mode "
        "command as the\n"
        "                field's reset, without switching the field off "
        "first: one\n"
        "                exchange less a card, for a reader known to reset "
        "its cards\n"
        "                when the mode is set\n"
        "  --version     print the tool's and the library's version\n"
        "\n"
        "Tasks (corvex help TASK for each):\n",
        kDefaultPort);
    for (const auto &task : tasks())
        print_row(std::string(task.synopsis), task.summary);
    print_row("help COMMAND", "what COMMAND takes and prints");
    std::string_view family;
    for (const auto &row : catalogue()) {
        // A heading is printed whenever the family changes, so catalogue rows of one family must
        // stand together or the heading would appear twice. The view starts empty, which gives the
        // first named family its heading.
        if (row.family != family) {
            family = row.family;
            std::printf("\n%s:\n", family_title(family));
        }
        print_row(synopsis(row), row.summary);
    }
    std::printf("\nExit status: 0 success; 1 the port, the reader, a card or "
                "the output failed;\n2 a bad command line (nothing was "
                "sent); 3 no card or tag answered in the field.\nWith --json "
                "a failure is a JSON object on standard output: "
                "{\"error\": \"...\"}.\n");
}

// Looks at all arguments, not just the first, so a help request after other words still prevents
// the command from running.
bool asks_for_help(const std::vector<std::string> &args) {
    return std::ranges::any_of(
        args, [](const std::string &a) { return a == "--help" || a == "-h"; });
}

std::string lowered(std::string_view text) {
    std::string s(text);
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast.
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int run(int argc, char **argv) {
    Options options;
    // A variable that is set but empty counts as unset. This choice is a fallback: any --port
    // given later takes its place.
    if (const char *env = std::getenv("CORVEX_PORT"); env && *env)
        options.port = env;
    else
        options.port = kDefaultPort;
    int i = 1;
    // Global options end at the first word without a leading '-'. That word is the command, and
    // what follows is left for the command to parse, even if it looks like a global option.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.empty() || a[0] != '-')
            break;
        // Takes the next word as the option's value and advances i past it, so the loop does not
        // read it as an option. The next word is accepted even if it begins with '-'.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        // Help and version act at once, so the words after them are not checked, while a bad
        // option before them is still reported.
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
            options.ports.push_back(value());
            if (options.ports.back().empty())
                throw UsageError("--port: an empty path");
        } else if (a == "--baud") {
            std::string text = value();
            char *end = nullptr;
            long speed = std::strtol(text.c_str(), &end, 10);
            // Trailing characters such as "9600x" stop at the first test. An empty value passes it
            // with speed 0, which the list of speeds then refuses.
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
        } else if (a == "--mode-resets-field") {
            options.mode_resets_field = true;
        } else {
            throw UsageError("unknown option " + a + " (see corvex --help)");
        }
    }
    if (i >= argc)
        throw UsageError("no command given (see corvex --help)");
    std::string command = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);
    // From here on ports has at least one entry and port equals the first, so single-reader and
    // multi-reader commands can each use their own field.
    if (options.ports.empty())
        options.ports.push_back(options.port);
    options.port = options.ports.front();
    // Several ports are accepted for other commands when only help is asked for, since no reader
    // is used then.
    if (options.ports.size() > 1 && command != "scan" && command != "watch" &&
        command != "help" && !asks_for_help(args))
        throw UsageError("--port is given " +
                         std::to_string(options.ports.size()) +
                         " times; only scan and watch go over several "
                         "readers");

    if (command == "help") {
        if (args.empty()) {
            print_help();
            return 0;
        }
        // Rewrites the request so that the ordinary lookup below answers it: "help scan" becomes
        // "scan --help". Further words after the command name are dropped.
        command = args[0];
        args = {"--help"};
    }
    // Tasks are looked up first, so a task would hide a library function of the same name.
    if (const Task *task = find_task(command)) {
        if (asks_for_help(args)) {
            task->help();
            return 0;
        }
        return task->run(options, args);
    }
    const Subcommand *row = find_subcommand(command);
    if (!row) {
        // Names are matched with their case, and this second search only builds a hint:
        // "rfinitcom" is refused but suggests rfInitCom. If several names differed only by case,
        // the last one would be suggested.
        std::string wanted = lowered(command), hint;
        for (const auto &r : catalogue())
            if (lowered(r.name) == wanted)
                hint = " (did you mean " + std::string(r.name) + "?)";
        throw UsageError("unknown command '" + command + "'" + hint +
                         "; see corvex --help");
    }
    if (asks_for_help(args)) {
        print_library_call_help(*row);
        return 0;
    }
    return run_library_call(options, *row, args);
}

// A command given --json says why it failed in JSON on standard output,
// where its script reads; otherwise the reason goes to standard error.
bool wants_json(int argc, char **argv) {
    // Compares whole words anywhere on the line, so the choice holds even when run() throws before
    // reaching the command.
    return std::any_of(argv + 1, argv + argc, [](const char *a) {
        return std::strcmp(a, "--json") == 0;
    });
}

int report(bool json, const char *what, int status) {
    if (json)
        std::printf("%s\n", JsonObject().add("error", what).str().c_str());
    else
        std::fprintf(stderr, "corvex: %s\n", what);
    return status;
}

// Every way out of the tool, with its exit status.
int guarded(int argc, char **argv) {
    const bool json = wants_json(argc, argv);
    // The specific handlers must stay above std::exception, which would otherwise take
    // std::bad_alloc and any other type derived from it, and a usage error or an absent card could
    // lose its own exit status.
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        return report(json, e.what(), kExitUsage);
    } catch (const NoCard &e) {
        return report(json, e.what(), kExitNoCard);
    } catch (const ReaderFailure &e) {
        return report(json, e.what(), kExitFailure);
    } catch (const OutputLost &) {
        // main says it, as for any output lost.
    } catch (const std::bad_alloc &) {
        return report(json, "out of memory", kExitFailure);
    } catch (const std::exception &e) {
        return report(json, e.what(), kExitFailure);
    }
    // Reached only after OutputLost, which is left without a report here.
    return kExitFailure;
}

} // namespace

} // namespace corvex::tool

int main(int argc, char **argv) {
    // Standard output is usually buffered, so a full disk or closed pipe may show up only at the
    // flush. The error flag also catches a write that failed earlier.
    int status = corvex::tool::guarded(argc, argv);
    // A result that never reached its reader is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "corvex: cannot write the output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        // Overrides the status from guarded, whatever it was, because a script would otherwise
        // trust output it never received in full.
        return corvex::tool::kExitFailure;
    }
    return status;
}
