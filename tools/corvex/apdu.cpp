// apdu.cpp - activation, the APDU lines and the responses.
#include "apdu.hpp"

#include "activate.hpp"
#include "status_word.hpp"
#include "task_args.hpp"

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace corvex::tool {

namespace {

// An APDU in hex, with blanks between the bytes: 252 bytes take 756
// characters; a line longer than this is not an APDU.
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMinApdu = 4; // CLA INS P1 P2

// What activation leaves for the sending code: both the contactless and the SAM path end in one of
// these, so send needs no knowledge of which card it talks to.
struct Card {
    std::string description; // "Type A CPU card, ATS 0c78..."
    std::string_view call;   // the library function that carries an APDU
};

// Finds the card the options ask for and leaves it activated for the APDUs that follow. The SAM
// option never touches the field. Otherwise each type is tried unless the option for the other one
// excludes it, and Type A wins when both could answer. If nothing answers, NoCard carries the
// session's last status, which after two attempts is read following the Type B one.
Card activate(Session &session, const TaskArgs &args) {
    if (args.has("--sam")) {
        auto atr = reset_sam(session);
        if (!atr)
            throw NoCard("apdu: no card in the SAM slot answered the "
                         "reset (" +
                         status_text(session.last_status()) + ")");
        return {"the SAM, ATR " + to_hex(*atr), "rfSamCos"};
    }
    if (!args.has("--type-b"))
        if (auto ats = activate_iso_dep_a(session))
            return {"the Type A CPU card, ATS " + to_hex(*ats), "rfCosCommand"};
    if (!args.has("--type-a"))
        if (auto b = activate_type_b(session))
            return {"the Type B CPU card, PUPI " + to_hex(b->pupi),
                    "rfCosCommand"};
    const char *which = args.has("--type-a")   ? "Type A"
                        : args.has("--type-b") ? "Type B"
                                               : "Type A or Type B";
    throw NoCard(std::string("apdu: no ") + which +
                 " CPU card answered in the field (" +
                 status_text(session.last_status()) + ")");
}

// One APDU in hex; throws UsageError saying what is wrong with it.
Bytes parse_apdu(std::string_view call, const std::string &text) {
    // The text goes through the argument parser of the library function that will carry it, so the
    // APDU is held to that function's own rules before the minimum length is checked here.
    Values values = parse_values(*find_subcommand(call), {text});
    Bytes apdu = values.v[0];
    if (apdu.size() < kMinApdu)
        throw UsageError("APDU: '" + text +
                         "' is shorter than CLA INS P1 P2 (4 bytes)");
    return apdu;
}

// Sends one APDU and prints its response as one line. A status word that reports an error is
// printed like any other and does not stop the run.
void send(Session &session, const Card &card, const Bytes &apdu) {
    ReplyBuffer r;
    session.must(card.call, {apdu}, r.out());
    std::printf("%s\n", describe_response(r.bytes()).c_str());
    // Output to a pipe is buffered in blocks; without the flush, a program that waits for this
    // response before writing its next APDU would wait forever.
    std::fflush(stdout);
}

// A line of standard input, at most kMaxLine characters; nothing at the
// end of the input. Reading stops at a longer line (which /dev/zero is);
// `rest` skips what is left of it, as a terminal's line ends.
std::optional<std::string> next_line(bool &too_long, bool rest) {
    std::string line;
    too_long = false;
    for (;;) {
        int c = std::getchar();
        // A last line without a newline is still returned, and the following call then reports the
        // end. A line that was too long is returned as well, so that the caller can report it.
        if (c == EOF)
            return line.empty() && !too_long ? std::nullopt
                                             : std::optional(line);
        if (c == '\n')
            return line;
        if (line.size() < kMaxLine) {
            line += static_cast<char>(c);
            continue;
        }
        // The line keeps its first 1024 characters and the rest is dropped. When `rest` is false
        // the function returns at once with the remainder unread, which suits a caller that gives
        // up on the error.
        too_long = true;
        if (!rest)
            return line;
    }
}

// The line without its comment and its surrounding blanks.
std::string trimmed(std::string line) {
    // Without a '#', find gives npos and substr keeps the whole line. "00a40400 # select" becomes
    // "00a40400", and a line holding only a comment becomes empty. The '\r' in the blanks lets
    // input with CRLF line ends work.
    line = line.substr(0, line.find('#'));
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// Reads and sends APDUs until the end of input or a quit line. A terminal gets a prompt and
// survives a bad line; other input stops at the first one. Prompts and complaints go to stderr, so
// stdout holds only responses.
int from_input(Session &session, const Card &card) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    if (terminal)
        std::fprintf(stderr,
                     "corvex: apdu: %s\n"
                     "One APDU per line in hex; quit or Ctrl-D ends.\n",
                     card.description.c_str());
    std::size_t number = 0, sent = 0;
    for (;;) {
        if (terminal) {
            std::fputs("apdu> ", stderr);
            std::fflush(stderr);
        }
        bool too_long = false;
        auto line = next_line(too_long, terminal);
        if (!line)
            return 0;
        ++number;
        std::string text = trimmed(*line);
        // An overlong line is not skipped even when what was kept of it is blank or a comment; it
        // goes on to be reported below.
        if (text.empty() && !too_long)
            continue;
        if (text == "quit" || text == "exit")
            return 0;
        try {
            if (too_long)
                throw UsageError("the line is longer than " +
                                 std::to_string(kMaxLine) + " characters");
            send(session, card, parse_apdu(card.call, text));
            ++sent;
        } catch (const UsageError &e) {
            if (!terminal)
                throw UsageError("apdu: line " + std::to_string(number) + ": " +
                                 e.what() + " (" + std::to_string(sent) +
                                 " APDUs before it were sent)");
            std::fprintf(stderr, "corvex: %s\n", e.what());
        }
    }
}

} // namespace

// Splits off the last two bytes as the status word and prints any data before them: 01 90 00 gives
// "01 9000 (success)". The length test comes first because stepping two back from the end needs
// two bytes.
std::string describe_response(const Bytes &response) {
    if (response.size() < 2)
        return to_hex(response) + " (no status word)";
    Bytes data(response.begin(), response.end() - 2);
    std::uint8_t sw1 = response[response.size() - 2];
    std::uint8_t sw2 = response.back();
    return (data.empty() ? "" : to_hex(data) + " ") + hex_byte(sw1) +
           hex_byte(sw2) + " (" + status_word_meaning(sw1, sw2) + ")";
}

void print_apdu_help() {
    std::printf(
        "usage: corvex [OPTIONS] apdu [--type-a | --type-b | --sam] "
        "[APDU...]\n"
        "\n"
        "Activates a CPU card and sends it APDUs: the contactless card "
        "(ISO 14443-4,\nType A tried first, then Type B) or, with --sam, the "
        "card in the SAM slot.\nThe APDUs come from the command line, or "
        "else one per line from standard\ninput (blank lines and \"#\" "
        "comments skipped, quit ends); when standard\ninput is a terminal "
        "that is an interactive session with a prompt, where a\nbad line is "
        "reported and the session goes on. An APDU is 4 to 252 bytes in\n"
        "hex, blanks between the bytes allowed.\n"
        "\n"
        "options:\n"
        "  --type-a   only a Type A card\n"
        "  --type-b   only a Type B card\n"
        "  --sam      the card in the SAM slot\n"
        "\n"
        "prints: one line per APDU, the response data and the status word "
        "with its\nmeaning: \"0102030405060708 9000 (success)\", \"6a82 (file "
        "or application not\nfound)\"; exit status 0 when every APDU had its "
        "response, whatever the\nstatus words, 1 when no card answered or "
        "the reader failed, 2 for a bad\nAPDU (on standard input: the lines "
        "before it were sent)\n");
}

int run_apdu(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed(
        "apdu", args,
        {{"--type-a", false}, {"--type-b", false}, {"--sam", false}});
    // Each flag counts as 0 or 1, so a sum above 1 means that options which exclude each other
    // were combined.
    if (parsed.has("--type-a") + parsed.has("--type-b") + parsed.has("--sam") >
        1)
        throw UsageError("apdu: one of --type-a, --type-b and --sam");
    // The APDUs are parsed before there is a card, so the function name is worked out here from
    // the options. It must agree with the one activate puts in the Card.
    const std::string_view call =
        parsed.has("--sam") ? "rfSamCos" : "rfCosCommand";
    // All APDUs are parsed before the port is opened: a mistake in the last one stops the run
    // before the first is sent.
    std::vector<Bytes> apdus;
    for (const std::string &word : parsed.words())
        apdus.push_back(parse_apdu(call, word));
    Session session(options);
    session.open();
    Card card = activate(session, parsed);
    // No APDU on the command line means that they come from standard input, where each is parsed
    // only when its turn comes.
    if (apdus.empty())
        return from_input(session, card);
    for (const Bytes &apdu : apdus)
        send(session, card, apdu);
    return 0;
}

} // namespace corvex::tool
