// frames.cpp - frames back into fields. The library's codec has the last
// word: a reply is good when the library's decoder takes it, and a request
// is as long as the library's encoder makes it. What the codec does not
// keep (where the escapes were, the bytes of a frame it refuses, requests
// at all) is taken off the line here, for showing only.
#include "frames.hpp"

#include "frame_codec.hpp"

#include <algorithm>
#include <array>

namespace corvex::tool {

namespace {

constexpr std::uint8_t kStart = corvex::kStartByte;
constexpr std::uint8_t kEnd = corvex::kEndByte;
constexpr std::uint8_t kEscape = corvex::kEscapeByte;
using corvex::needs_escape;

// The library's decoder fed the reply as it would come off the line.
bool library_takes(const Bytes &decoded) {
    corvex::ReceiveState state;
    corvex::reset_for_exchange(state);
    std::array<std::uint8_t, corvex::kMaxDecodedReply> buf{};
    std::size_t accepted = 0;
    auto feed = [&](std::uint8_t c) {
        return corvex::decode_byte(state, buf.data(), c, accepted);
    };
    // The reply is put back into line form: start byte, an escape before each byte that needs one,
    // end byte. The caller's escape flags are not needed, so a reply known only in decoded form
    // can be tested too.
    feed(kStart);
    for (std::uint8_t b : decoded) {
        if (needs_escape(b) && feed(kEscape) != corvex::Verdict::more)
            return false;
        if (feed(b) != corvex::Verdict::more)
            return false;
    }
    // Acceptance alone is not enough: the decoder must also have counted as many bytes as were
    // given.
    return feed(kEnd) == corvex::Verdict::accepted &&
           accepted == decoded.size();
}

// The bytes [from, to) of a decoded frame as they travelled, escapes shown
// where known; secrets as "**" so not even their escaping gives them away.
std::string shown(const Bytes &decoded, const std::vector<bool> &escaped,
                  std::size_t from, std::size_t to, bool secret = false) {
    std::string s;
    // The range is clipped to the frame, so a field that runs past its end shows only the bytes
    // there are.
    for (std::size_t i = from; i < to && i < decoded.size(); ++i) {
        if (!s.empty())
            s += ' ';
        if (secret) {
            s += "**";
            continue;
        }
        // The flags may be empty or shorter than the frame; a byte without a flag is shown plain.
        // Decoded 02 05 with only the first flagged gives "10 02 05".
        if (i < escaped.size() && escaped[i])
            s += "10 ";
        s += hex_byte(decoded[i]);
    }
    return s;
}

std::size_t escapes_in(const std::vector<bool> &escaped, std::size_t from,
                       std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < escaped.size(); ++i)
        n += escaped[i] ? 1 : 0;
    return n;
}

std::string escape_note(const std::vector<bool> &escaped, std::size_t from,
                        std::size_t to) {
    std::size_t n = escapes_in(escaped, from, to);
    if (n == 0)
        return "";
    // For a one-byte field a count would say nothing, so it reads "escaped" instead of "1
    // escaped".
    if (to - from == 1)
        return "escaped";
    return std::to_string(n) + " escaped";
}

std::string join(const std::string &a, const std::string &b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + ", " + b;
}

std::uint8_t sum(const Bytes &decoded, std::size_t from, std::size_t to) {
    unsigned s = 0;
    for (std::size_t i = from; i < to; ++i)
        s += decoded[i];
    // Only the low eight bits count: F0 + 20 is 110 in hex and gives 10.
    return static_cast<std::uint8_t>(s);
}

std::string count_of(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void add_checksum(Description &d, const Bytes &decoded,
                  const std::vector<bool> &escaped, std::uint8_t expected,
                  bool masked = false) {
    // The frame must not be empty, or this index would wrap; both callers have tested the size
    // before.
    std::size_t last = decoded.size() - 1;
    bool ok = decoded[last] == expected;
    if (masked) {
        // The sum over a key, less the known fields, is a byte of the key.
        d.fields.push_back(
            {"checksum", "**",
             ok ? "ok, masked with the secret" : "wrong, masked"});
        // Unlike the plain case below, the message names neither the byte found nor the one
        // expected, as either would give away what the mask hides.
        if (!ok)
            d.problem = join(d.problem, "wrong checksum");
        return;
    }
    d.fields.push_back(
        {"checksum", shown(decoded, escaped, last, last + 1),
         join(ok ? "ok" : "wrong, should be " + hex_byte(expected),
              escape_note(escaped, last, last + 1))});
    if (!ok)
        d.problem = join(d.problem, "checksum " + hex_byte(decoded[last]) +
                                        " instead of " + hex_byte(expected));
}

void add_head(Description &d, const Bytes &decoded,
              const std::vector<bool> &escaped, std::string length_note,
              const Subcommand *row) {
    // Empty flags mean the frame was not taken off a line, so no start byte is shown; add_tail
    // does the same for the end byte. The frame needs at least four decoded bytes here.
    if (!escaped.empty())
        d.fields.push_back({"start", "02", ""});
    d.fields.push_back({"address", shown(decoded, escaped, 0, 2), ""});
    d.fields.push_back({"length", shown(decoded, escaped, 2, 3),
                        join(length_note, escape_note(escaped, 2, 3))});
    d.fields.push_back({"command", shown(decoded, escaped, 3, 4),
                        join(row ? std::string(row->name) : "unknown command",
                             escape_note(escaped, 3, 4))});
}

void add_tail(Description &d, const std::vector<bool> &escaped) {
    if (!escaped.empty())
        d.fields.push_back({"end", "03", ""});
}

// The payload [from, to) of a request, laid out along the row's fields.
void add_payload(Description &d, const Bytes &decoded,
                 const std::vector<bool> &escaped, std::size_t from,
                 std::size_t to, const Subcommand *row) {
    std::size_t count = to - from;
    // Without a row nothing is known of the layout, so the payload is shown as one field.
    if (!row) {
        if (count > 0)
            d.fields.push_back(
                {"payload", shown(decoded, escaped, from, to),
                 join(count_of(count), escape_note(escaped, from, to))});
        return;
    }
    // `at` walks through the payload field by field and never passes `to`, because each width is
    // cut to what is left. A data field takes all the rest, the others their fixed size.
    std::size_t at = from;
    for (const auto &arg : row->payload) {
        std::size_t width =
            arg.kind == Arg::Kind::data ? to - std::min(at, to) : arg.size;
        // If a field of 6 bytes finds only 4 left, the problem is noted, the 4 are shown, and each
        // later field of nonzero size is reported short as well.
        if (at + width > to) {
            d.problem = join(d.problem,
                             "payload too short for " + std::string(arg.name));
            width = to - std::min(at, to);
        }
        bool secret = arg.kind == Arg::Kind::secret;
        std::string note;
        if (secret)
            note = "secret, masked";
        else if (arg.kind == Arg::Kind::data)
            note = count_of(width);
        // The number of escapes in a secret would tell how many of its bytes are 02, 03 or 10, so
        // it is left out.
        if (!secret)
            note = join(note, escape_note(escaped, at, at + width));
        d.fields.push_back({std::string(arg.name),
                            shown(decoded, escaped, at, at + width, secret),
                            note, std::string(arg.help)});
        at += width;
    }
    // Surplus bytes are counted but not shown.
    if (at < to)
        d.problem = join(d.problem, std::to_string(to - at) +
                                        " payload bytes more than " +
                                        std::string(row->name) + " sends");
}

} // namespace

Unframed unframe(std::span<const std::uint8_t> line) {
    Unframed f;
    // Two flags carry the state: `open` after a start byte, `escape` after an escape byte inside
    // the frame. decoded and escaped grow together, so that their indexes match.
    bool open = false;
    bool escape = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::uint8_t c = line[i];
        if (!open) {
            // Like the library: everything before a start byte is dropped,
            // a stray escape byte included.
            if (c == kStart) {
                open = true;
                escape = false;
            } else {
                ++f.skipped;
            }
            continue;
        }
        // This test comes before those for start and end, so an escaped 02 or 03 is taken as data.
        if (escape) {
            f.decoded.push_back(c);
            f.escaped.push_back(true);
            escape = false;
        } else if (c == kStart) {
            // A bare start byte inside a frame begins it anew, and what was gathered becomes
            // skipped: the old start byte, the decoded bytes and their escapes. For 02 00 10 02 02
            // that is 1 + 2 + 1 = 4, the index of the new start byte.
            f.skipped += 1 + f.decoded.size() +
                         escapes_in(f.escaped, 0, f.escaped.size());
            f.decoded.clear();
            f.escaped.clear();
        } else if (c == kEnd) {
            // Counted from the beginning of `line`, skipped bytes included, so the next frame can
            // be looked for from this offset.
            f.length = i + 1;
            return f;
        } else if (c == kEscape) {
            escape = true;
        } else {
            f.decoded.push_back(c);
            f.escaped.push_back(false);
        }
    }
    // A line that stops right after an escape byte also ends here as lacking its end byte. The
    // bytes decoded so far stay in the result.
    f.error = open ? "no end byte (03)" : "no start byte (02)";
    return f;
}

Description describe_request(const Bytes &decoded,
                             const std::vector<bool> &escaped) {
    Description d;
    d.kind = Description::Kind::request;
    // Two address bytes, length, command and checksum make five, with an empty payload.
    if (decoded.size() < 5) {
        d.kind = Description::Kind::invalid;
        d.problem = "a request holds at least 5 bytes";
        return d;
    }
    std::size_t payload = decoded.size() - 5;
    // The payload count comes from the size of the frame, not from its length byte, which is
    // tested separately below.
    const Subcommand *row = find_by_request(decoded[3], payload);
    add_head(d, decoded, escaped,
             "payload of " + std::to_string(payload) + " + 3", row);
    add_payload(d, decoded, escaped, 4, decoded.size() - 1, row);
    // A request's sum starts at the length byte, index 2, and leaves out the address; a reply's
    // starts at index 0.
    add_checksum(d, decoded, escaped, sum(decoded, 2, decoded.size() - 1),
                 row && row->secret);
    add_tail(d, escaped);
    if (decoded[2] != static_cast<std::uint8_t>(payload + 3))
        d.problem = join(d.problem, "length byte does not match the payload");
    return d;
}

// Builds the decoded frame as it would be sent: a zero address, length, code (0 if the row has
// none), payload and sum. A payload of 2 bytes gets length 05. The other overload then describes
// it, looking the row up again by code and count; the empty flags leave out start, end and
// escapes.
Description describe_request(const Subcommand &row, const Bytes &payload) {
    Bytes decoded{0x00, 0x00, static_cast<std::uint8_t>(payload.size() + 3),
                  row.code.value_or(0)};
    decoded.insert(decoded.end(), payload.begin(), payload.end());
    decoded.push_back(sum(decoded, 2, decoded.size()));
    return describe_request(decoded, {});
}

Description describe_reply(const Bytes &decoded,
                           const std::vector<bool> &escaped) {
    Description d;
    d.kind = Description::Kind::reply;
    // One more than a request, since a reply has a status byte between command and data.
    if (decoded.size() < 6) {
        d.kind = Description::Kind::invalid;
        d.problem = "a reply holds at least 6 bytes";
        return d;
    }
    std::size_t count = decoded.size() - 6;
    const Subcommand *row = find_by_code(decoded[3]);
    add_head(d, decoded, escaped, "data of " + std::to_string(count) + " + 3",
             row);
    std::uint8_t status = decoded[4];
    d.fields.push_back(
        {"status", shown(decoded, escaped, 4, 5),
         join(status == 0 ? "ok" : "failure reported by the reader",
              escape_note(escaped, 4, 5))});
    if (count > 0) {
        std::string name =
            row && !row->result.empty() ? std::string(row->result) : "data";
        d.fields.push_back(
            {name, shown(decoded, escaped, 5, 5 + count),
             join(count_of(count), escape_note(escaped, 5, 5 + count))});
    }
    // Data counts are held against the row only when the status is 0, so a failure reply without
    // data is not reported as too short.
    if (row && status == 0 && row->reply == Reply::fixed_length &&
        count != row->fixed)
        d.problem =
            join(d.problem, std::string(row->name) + " expects " +
                                std::to_string(row->fixed) + " data bytes");
    if (row && status == 0 && row->reply == Reply::data && count == 0)
        d.problem = join(d.problem, std::string(row->name) + " expects data");
    add_checksum(d, decoded, escaped, sum(decoded, 0, decoded.size() - 1));
    add_tail(d, escaped);
    if (decoded[2] != static_cast<std::uint8_t>(count + 3))
        d.problem = join(d.problem, "length byte does not match the data");
    // The decoder is asked last, after the tests that can say what is wrong. Its refusal gets a
    // message of its own only for an overlong reply or when nothing else was found.
    if (!library_takes(decoded)) {
        if (decoded.size() > corvex::kMaxDecodedReply)
            d.problem = join(
                d.problem, "a reply holds at most " +
                               std::to_string(corvex::kMaxDecodedReply) +
                               " decoded bytes; the library refuses this one");
        else if (d.problem.empty())
            d.problem = "the library's decoder refuses this reply";
    }
    return d;
}

Description describe(const Unframed &frame) {
    Description d;
    // The kind stays invalid on each early return and on a length that does not fit.
    if (!frame.error.empty()) {
        d.problem = frame.error;
        return d;
    }
    const Bytes &b = frame.decoded;
    if (b.size() < 3) {
        d.problem = "too short for a frame: " + std::to_string(b.size()) +
                    " decoded bytes";
        return d;
    }
    // A request has L + 2 decoded bytes and a reply L + 3, so a frame fits one of them at most.
    // With L = 03, five bytes are a request without payload and six a reply without data. The
    // wider type keeps the additions from wrapping at 255.
    std::size_t length = b[2];
    if (b.size() == length + 2)
        return describe_request(b, frame.escaped);
    if (b.size() == length + 3)
        return describe_reply(b, frame.escaped);
    d.problem = "length byte " + hex_byte(b[2]) + " fits neither a request (" +
                std::to_string(length + 2) + " decoded bytes) nor a reply (" +
                std::to_string(length + 3) + "); the frame has " +
                std::to_string(b.size());
    return d;
}

std::string compact(const Description &d) {
    std::string s;
    for (const auto &f : d.fields) {
        // Start and end are the same in every frame and would only lengthen a trace line.
        if (f.name == "start" || f.name == "end")
            continue;
        if (!s.empty())
            s += " | ";
        s += f.name + ' ' + f.bytes;
        if (!f.note.empty())
            s += " (" + f.note + ")";
    }
    if (!d.problem.empty())
        s += " | PROBLEM: " + d.problem;
    return s;
}

std::vector<std::string> table(const Description &d) {
    // The bytes column is capped at 48 characters, room for 16 bytes in hex, so one long data
    // field does not push the notes of all other lines far to the right.
    std::size_t name_width = 0, bytes_width = 0;
    for (const auto &f : d.fields) {
        name_width = std::max(name_width, f.name.size());
        bytes_width =
            std::max(bytes_width, std::min<std::size_t>(f.bytes.size(), 48));
    }
    std::vector<std::string> lines;
    for (const auto &f : d.fields) {
        std::string line = "  " + f.name;
        line.append(name_width - f.name.size() + 2, ' ');
        line += f.bytes;
        std::string note = f.note;
        // The help text leads and the note follows in brackets; either may be missing.
        if (!f.help.empty())
            note = note.empty() ? f.help : f.help + " (" + note + ")";
        if (!note.empty()) {
            // Bytes longer than the capped column get no padding; without this test the unsigned
            // difference would wrap to a huge count.
            if (f.bytes.size() < bytes_width)
                line.append(bytes_width - f.bytes.size(), ' ');
            line += "  " + note;
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace corvex::tool
