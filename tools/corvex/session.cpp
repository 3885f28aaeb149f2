// session.cpp - the port, the traced calls, and the result-code words.
#include "session.hpp"

#include "doctor_network.hpp"

#include "corvex.h"
#include "frames.hpp"
#include "port_check.hpp"

#include "reader_words.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace corvex::tool {

namespace {

struct ProbeName {
    unsigned bit;
    const char *name;
};

// Each name is the flag's own identifier turned into a string, so the trace follows the library's
// list of flags.
constexpr ProbeName kProbes[] = {
#define CORVEX_TOOL_PROBE_(name, bit, what) {bit, #name},
    CORVEX_SCAN_FLAGS(CORVEX_TOOL_PROBE_)
#undef CORVEX_TOOL_PROBE_
};

// A secret line is a key or a password in hex: a few dozen characters.
constexpr std::size_t kMaxSecretLine = 64;

// Goes to standard error, so that a trace does not mix with the results or JSON on standard
// output. The explicit length is needed because a string_view need not end in a null character.
void trace_line(const char *direction, std::string_view what,
                const std::string &text) {
    std::fprintf(stderr, "%s %.*s: %s\n", direction,
                 static_cast<int>(what.size()), what.data(), text.c_str());
}

} // namespace

std::string result_text(int result) {
    return ndef::result_text(result);
}

std::string reason_text(int icdev) {
    return ndef::reason_text(corvex_last_error(icdev));
}

std::string status_text(std::uint8_t status) {
    return ndef::status_text(status);
}

std::string probe_names(unsigned flags) {
    std::string names;
    // Bits that are not in kProbes are passed over, so flags made up only of such bits read
    // "none".
    for (const auto &p : kProbes)
        if ((flags & p.bit) != 0)
            names += (names.empty() ? "" : " ") + std::string(p.name);
    return names.empty() ? "none" : names;
}

// Closing here frees the port also when an exception ends the command.
Session::~Session() {
    close();
}

void Session::close() {
    if (icdev_ > 0)
        corvex_close(icdev_);
    // Zero marks the session as closed, so the destructor after an explicit close() does not close
    // the same number twice.
    icdev_ = 0;
}

bool Session::reopen() {
    // Without a reader number there is nothing to reopen, and the result is set without calling
    // the library. A failed attempt leaves icdev_ as it was, which lets Reconnecting::came_back()
    // try again on the same number.
    const int result = icdev_ > 0 ? corvex_reopen(icdev_) : CORVEX_ERR_NO_PORT;
    if (options_.trace) {
        trace_line(result == CORVEX_OK ? ">" : "<", "corvex_reopen",
                   result == CORVEX_OK ? "the port again"
                                       : "no reader: " + result_text(result));
    }
    return result == CORVEX_OK;
}

void Session::open() {
    const int result = corvex_open(port_.c_str(), options_.baud);
    // A positive result is the reader number; anything else is an error code and is stored as 0,
    // the value that close() and reopen() test for.
    icdev_ = result > 0 ? result : 0;
    if (options_.trace && icdev_ > 0) {
        // Opening does not pass through call(), so its exchange is read back from the library here
        // to appear in the trace.
        const Bytes sent = last_frame(corvex_last_request);
        trace_line(">", "corvex_open", compact(describe(unframe(sent))));
        trace_reply(CORVEX_OK);
    } else if (options_.trace) {
        trace_line("<", "corvex_open", "no reader: " + result_text(result));
    }
    if (icdev_ > 0)
        return;
    // The library says only that it failed: the port itself says why, or
    // else it opened and the reader did not answer the line-speed command.
    if (auto why = network_port(port_)
                       ? network_failure_hint(port_, options_.baud)
                       : open_failure_hint(port_))
        throw ReaderFailure("cannot open " + port_ + ": " +
                            result_text(result) + "; " + *why);
    throw ReaderFailure(port_ + ": " + result_text(result) +
                        "; the reader did not accept the line-speed command "
                        "at " +
                        std::to_string(options_.baud) +
                        " baud: is it powered, and is --baud right?");
}

// `get` is one of the library's two getters, for the last request or the last reply. A getter that
// fails yields empty bytes, which trace_request() takes as a wiped frame.
Bytes Session::last_frame(int (*get)(int, unsigned char *, int *)) const {
    // The sum of both sizes leaves room for whichever frame is asked for.
    unsigned char frame[CORVEX_SEND_BUF_SIZE + CORVEX_MAX_DECODED_REPLY] = {};
    int length = 0;
    if (get(icdev_, frame, &length) != CORVEX_OK)
        length = 0;
    return Bytes(frame, frame + length);
}

void Session::trace_request(const Subcommand &row, const Values &values) const {
    const Bytes sent = last_frame(corvex_last_request);
    // A row marked secret takes this branch even when a frame is still there, so the raw bytes of
    // its request are not printed.
    if (row.secret || sent.empty()) {
        // The library wiped the frame because it carried a secret: say what
        // went out from the arguments, the secret masked.
        trace_line(">", row.name,
                   compact(describe_request(row, values.joined())) +
                       " (frame wiped by the library after sending)");
        return;
    }
    trace_line(">", row.name, compact(describe(unframe(sent))));
}

void Session::trace_reply(int result) const {
    // With these three results a reply was accepted, so there is a frame to show, even if it
    // carries a refusal or has the wrong length. For other results only the result's text is
    // printed.
    if (result != CORVEX_OK && result != CORVEX_ERR_STATUS &&
        result != CORVEX_ERR_REPLY_LENGTH) {
        trace_line("<", "reply", "none accepted: " + result_text(result));
        return;
    }
    trace_line("<", "reply",
               compact(describe_reply(last_frame(corvex_last_reply), {})));
}

std::vector<corvex_card> Session::scan(unsigned flags) {
    std::vector<corvex_card> cards(CORVEX_MAX_CARDS);
    std::size_t found = 0;
    const int result = corvex_scan(icdev_, cards.data(), cards.size(), &found,
                                   flags | scan_options());
    // The count is capped at the room given, so resizing never adds blank records that the scan
    // did not fill; after a failure no cards are kept.
    cards.resize(result == CORVEX_OK ? std::min(found, cards.size()) : 0);
    // Traced before the throw, so that a failed scan shows up in the trace too.
    trace_scan(flags, result, cards);
    if (result != CORVEX_OK)
        throw ReaderFailure(failure_text("corvex_scan", result));
    return cards;
}

void Session::trace_scan(unsigned flags, int result,
                         std::span<const corvex_card> cards) const {
    if (!options_.trace)
        return;
    // Shows the probes the caller asked for; the flag that scan_options() adds is not among them
    // when the call comes from scan().
    trace_line(">", "corvex_scan", probe_names(flags));
    if (result != CORVEX_OK) {
        trace_line("<", "corvex_scan", result_text(result));
        return;
    }
    std::string names;
    for (const corvex_card &c : cards)
        names +=
            std::string(names.empty() ? "" : ", ") + corvex_card_name(&c) +
            (c.uid_length ? " " + to_hex(Bytes(c.uid, c.uid + c.uid_length))
                          : "");
    trace_line("<", "corvex_scan",
               std::to_string(cards.size()) + " found" +
                   (names.empty() ? "" : ": " + names));
}

// Nothing returned means that the probe ran without finding a card, since a failed scan throws
// instead.
std::optional<corvex_card> Session::find(unsigned flag) {
    auto cards = scan(flag);
    if (cards.empty())
        return std::nullopt;
    return cards.front();
}

int Session::call(const Subcommand &row, const Values &values, Out out) {
    ReplyBuffer scratch;
    // A caller that does not want the reply data still needs somewhere for the call to write it;
    // `scratch` lives until this method returns.
    if (out.data == nullptr)
        out = scratch.out();
    int result = row.call(icdev_, values, out);
    // The trace reads the library's last frames, so it has to come before another call on this
    // reader replaces them.
    trace(row, values, result);
    return result;
}

void Session::trace(const Subcommand &row, const Values &values, int result,
                    std::string_view hidden) const {
    if (!options_.trace || !row.code)
        return;
    // Tested before any frame is fetched or argument described, so only the call's name, the
    // reason and the result are printed.
    if (!hidden.empty()) {
        trace_line(">", row.name,
                   "frames not shown (" + std::string(hidden) +
                       "): " + result_text(result));
        return;
    }
    // These results mean that nothing went out, so there is no frame of this call to read back.
    if (result == CORVEX_ERR_NO_PORT || result == CORVEX_ERR_PARAM) {
        trace_line(">", row.name, "nothing sent: " + result_text(result));
    } else {
        trace_request(row, values);
        trace_reply(result);
    }
}

int Session::call(std::string_view name, std::initializer_list<Bytes> values,
                  Out out) {
    // `name` has to be one the catalogue holds, because the row is dereferenced without a test.
    return call(*find_subcommand(name), Values{std::vector<Bytes>(values)},
                out);
}

bool Session::attempt(std::string_view name,
                      std::initializer_list<Bytes> values, Out out) {
    int result = call(name, values, out);
    if (result == CORVEX_OK)
        return true;
    // The reader did reply in both cases, so the link works and the caller can carry on; after
    // CORVEX_ERR_STATUS, last_status() tells the reason.
    if (result == CORVEX_ERR_STATUS || result == CORVEX_ERR_REPLY_LENGTH)
        return false;
    throw ReaderFailure(failure_text(name, result));
}

void Session::must(std::string_view name, std::initializer_list<Bytes> values,
                   Out out, std::string_view what) {
    int result = call(name, values, out);
    if (result != CORVEX_OK)
        throw ReaderFailure(failure_text(what.empty() ? name : what, result));
}

std::uint8_t Session::last_status() const {
    // Stays 0 if the library does not fill it in.
    unsigned char status = 0;
    corvex_last_status(icdev_, &status);
    return status;
}

std::string Session::failure_text(std::string_view what, int result) const {
    // The status byte and the reason are fetched at this moment, so the text has to be built
    // before another library call on the reader changes them.
    return ndef::call_failure_text(what, result, last_status(),
                                   corvex_last_error(icdev_));
}

std::string secret_from_stdin(const std::string &what) {
    // Byte by byte, so that nothing after the line is taken from the input,
    // and never more than a secret's line: /dev/zero ends here too.
    std::string line;
    for (;;) {
        char c = 0;
        // Reads the descriptor directly, since a stdio stream would buffer input beyond the line,
        // and a second secret given as "-" would then miss its own.
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input and a read error also end the line, so a last line without a newline is
        // accepted.
        if (n <= 0 || c == '\n')
            break;
        // Tested before the character is added: 64 characters followed by a newline pass, and a
        // 65th throws once the part already read is wiped.
        if (line.size() == kMaxSecretLine) {
            wipe(line);
            throw UsageError(what +
                             ": the line on standard input is longer "
                             "than " +
                             std::to_string(kMaxSecretLine) + " characters");
        }
        line += c;
    }
    if (line.empty())
        throw UsageError(what + ": '-' given, but no line came on standard "
                                "input");
    // Dropping the carriage return lets a line with CRLF ending parse like any other.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

Bytes secret_option(std::string_view option, const std::string &given,
                    std::size_t size) {
    std::string text =
        given == "-" ? secret_from_stdin(std::string(option)) : given;
    auto bytes = parse_hex(text);
    // The text is wiped as soon as it is parsed, before either way out; `given` belongs to the
    // caller and is left alone.
    wipe(text);
    if (!bytes || bytes->size() != size) {
        // Valid hex of the wrong length is still secret material, so it is wiped before the throw.
        // For a size of 6 the message asks for 12 hex digits.
        if (bytes)
            wipe(*bytes);
        throw UsageError(std::string(option) + ": expected " +
                         std::to_string(size) + " bytes (" +
                         std::to_string(size * 2) +
                         " hex digits); the value given is not");
    }
    // Moving hands over the buffer itself; returning *bytes plainly would copy it and leave the
    // secret in freed memory.
    return std::move(*bytes);
}

Values parse_values(const Subcommand &row,
                    const std::vector<std::string> &args) {
    // The count is checked first, so a wrong number of arguments is reported before a "-" consumes
    // a line of input.
    if (args.size() != row.args.size())
        throw UsageError(std::string(row.name) + " takes " +
                         std::to_string(row.args.size()) + " argument" +
                         (row.args.size() == 1 ? "" : "s") + ", got " +
                         std::to_string(args.size()) + "; usage: corvex " +
                         synopsis(row));
    Values values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Arg &arg = row.args[i];
        bool secret = arg.kind == Arg::Kind::secret;
        std::string name(arg.name);
        // A secret never appears in a message, not even a mistyped one.
        std::string given = secret ? "the value given" : "'" + args[i] + "'";
        // Only a secret argument reads "-" as standard input; two of them take two successive
        // lines, in the row's order.
        std::string text =
            secret && args[i] == "-" ? secret_from_stdin(name) : args[i];
        // A lone digit is unambiguous for a one-byte argument: 4 is 04.
        if (arg.kind == Arg::Kind::byte) {
            std::string_view digits(text);
            // The prefix is cut from the view alone, to count the digits: "0x4" becomes 04, while
            // "0x04" goes to parse_hex() unchanged.
            if (digits.starts_with("0x") || digits.starts_with("0X"))
                digits.remove_prefix(2);
            if (digits.size() == 1 &&
                std::isxdigit(static_cast<unsigned char>(digits[0])))
                text = {'0', digits[0]};
        }
        auto bytes = parse_hex(text);
        if (secret)
            wipe(text);
        if (!bytes)
            throw UsageError(name + ": " + given + " is not hexadecimal " +
                             "(pairs of digits, e.g. 04 or a1b2c3)");
        std::size_t n = bytes->size();
        // For a data argument the size is an upper limit; for the other kinds it is exact, so a
        // size of 6 takes 6 bytes and no fewer.
        bool ok = arg.kind == Arg::Kind::data ? n <= arg.size : n == arg.size;
        if (!ok) {
            std::string want =
                arg.kind == Arg::Kind::data
                    ? "at most " + std::to_string(arg.size) + " bytes"
                    : std::to_string(arg.size) + " byte" +
                          (arg.size == 1 ? "" : "s") + " (" +
                          std::to_string(arg.size * 2) + " hex digits)";
            if (secret)
                wipe(*bytes);
            throw UsageError(name + ": expected " + want + ", " + given +
                             " has " + std::to_string(n));
        }
        // Moved rather than copied, so that no second copy of a secret is left behind in `bytes`.
        values.v.push_back(std::move(*bytes));
    }
    return values;
}

} // namespace corvex::tool
