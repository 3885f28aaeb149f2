// decode.cpp - the frame on the line, back into its fields.
#include "decode.hpp"

#include "frames.hpp"

#include <cstdio>

namespace corvex::tool {

void print_decode_help() {
    std::printf(
        "usage: corvex decode HEX...\n\n"
        "Explains one frame as it was captured on the line, request or "
        "reply (its\nlength byte tells which): each field with its bytes, "
        "escape bytes (10)\nincluded, the command it belongs to, and the "
        "checksum test. Keys and\npasswords are masked. No port is "
        "opened.\n\n"
        "prints: one line per field; exit status 1 when the frame fails "
        "a test\n");
}

// Returns 0 only for a frame that passes every test; a frame with a problem still has its fields
// printed first, then gives kExitFailure. Input that is no hexadecimal at all is a UsageError
// instead.
int run_decode(const Options &, const std::vector<std::string> &args) {
    if (args.empty())
        throw UsageError("usage: corvex decode HEX... (a frame as it was on "
                         "the line, e.g. 02 00 00 04 4b 04 53 03)");
    Bytes line;
    // The arguments are joined in order into one run of bytes, so a capture may be pasted with
    // spaces. An argument that yields no bytes is refused like a wrong one.
    for (const auto &a : args) {
        auto bytes = parse_hex(a);
        if (!bytes || bytes->empty())
            throw UsageError("decode: '" + a + "' is not hexadecimal");
        line.insert(line.end(), bytes->begin(), bytes->end());
    }
    Unframed frame = unframe(line);
    Description d = describe(frame);
    const char *kind = d.kind == Description::Kind::request ? "request"
                       : d.kind == Description::Kind::reply ? "reply"
                                                            : "invalid";
    // frame.length counts from the first byte given, skipped ones included: with 12 bytes given, 2
    // skipped and a length of 10, the frame has 8 bytes and 2 follow it. A length of 0 means no
    // extent is known, and the whole input is counted.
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

} // namespace corvex::tool
