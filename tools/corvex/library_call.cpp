// library_call.cpp - one call, its help, and its one line of output.
#include "library_call.hpp"

#include "corvex.h"

#include <cctype>
#include <cstdio>

namespace corvex::tool {

// Runs or describes one library function from its catalogue row. The row drives both paths: its
// args give the help lines and guide parse_values, and its reply kind decides what is printed. A
// run parses its arguments, opens the session if the row has a command code, makes the call, then
// prints "ok" or the reply in hex.
void print_library_call_help(const Subcommand &row) {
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
        // Names and help texts are string views, which need not end in a zero byte, hence the copy
        // and the explicit length.
        std::printf("  %-10s %-16s %.*s\n", std::string(a.name).c_str(),
                    kind.c_str(), static_cast<int>(a.help.size()),
                    a.help.data());
        if (a.kind == Arg::Kind::secret)
            std::printf("  %-27s never shown; - reads it from standard "
                        "input\n",
                        "");
    }
    std::printf("\nOPTIONS: --port PORT, --baud N, --trace (see corvex "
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

int run_library_call(const Options &options, const Subcommand &row,
                     const std::vector<std::string> &args) {
    // Comes before the session so that wrong arguments are reported without opening the port.
    Values values = parse_values(row, args);
    ReplyBuffer reply;
    Session session(options);
    // A row without a command code is called without opening the port.
    if (row.code) {
        session.open();
        // Opening the session is all this subcommand does: once open() returns without throwing,
        // it reports success and session.call is not reached.
        if (row.name == "rfInitCom") {
            std::printf("ok\n");
            return 0;
        }
    }
    int result = session.call(row, values, reply.out());
    if (result != CORVEX_OK)
        throw ReaderFailure(session.failure_text(row.name, result));
    if (row.reply == Reply::status_only)
        std::printf("ok\n");
    else
        std::printf("%s\n", to_hex(reply.bytes()).c_str());
    return 0;
}

} // namespace corvex::tool
