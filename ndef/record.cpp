// record.cpp - parsing and building NDEF records and messages.
#include "record.hpp"

namespace corvex::ndef {

namespace {

// Converts between NDEF bytes and a list of records, and holds both directions to the same field
// rules through check_fields(). parse_message() walks the input with a bounds-tracking Reader,
// testing the lengths a record announces before taking anything, while build_message() derives
// flags and lengths from the record's contents and position. A broken rule throws FormatError, so
// no partial message or byte string is returned.
constexpr std::uint8_t flag_mb = 0x80;
constexpr std::uint8_t flag_me = 0x40;
constexpr std::uint8_t flag_cf = 0x20;
constexpr std::uint8_t flag_sr = 0x10;
constexpr std::uint8_t flag_il = 0x08;
constexpr std::uint8_t tnf_mask = 0x07;

// The index counts from 0 and the message from 1, so index 0 is reported as "record 1".
[[noreturn]] void refuse(std::size_t index, const std::string &why) {
    throw FormatError("record " + std::to_string(index + 1) + ": " + why);
}

// What the type name format allows of the type, ID and payload fields.
void check_fields(std::size_t index, Tnf tnf, std::size_t type_length,
                  std::size_t id_length, std::size_t payload_length) {
    const std::string name(tnf_name(tnf));
    switch (tnf) {
    case Tnf::empty:
        if (type_length || id_length || payload_length)
            refuse(index, "an empty record (TNF 0) carries no type, ID or "
                          "payload, this one has " +
                              std::to_string(type_length) + ", " +
                              std::to_string(id_length) + " and " +
                              counted(payload_length, "byte"));
        break;
    // An ID and a payload are allowed here; only a type contradicts the format.
    case Tnf::unknown:
        if (type_length)
            refuse(index, "a record of TNF " + name + " has no type, this " +
                              "one has " + counted(type_length, "byte") +
                              " of it");
        break;
    case Tnf::unchanged:
        refuse(index, "TNF unchanged (6) belongs to the middle of a chunked "
                      "record, and this message has none");
    // An unassigned format must not make a whole message unreadable, so its fields pass unchecked.
    case Tnf::reserved:
        break; // read as unknown, whatever its fields hold
    default:
        // The four remaining formats, well-known, media, absolute-uri and external, mean nothing
        // without a type.
        if (!type_length)
            refuse(index, "a record of TNF " + name + " needs a type");
        break;
    }
}

class Reader {
  public:
    explicit Reader(View bytes) : bytes_(bytes) {}
    std::size_t left() const { return bytes_.size() - at_; }
    bool done() const { return at_ == bytes_.size(); }
    // Neither this nor take() checks bounds. The caller compares left() with what it needs first.
    std::uint8_t byte() { return bytes_[at_++]; }
    Bytes take(std::size_t n) {
        Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }

  private:
    View bytes_;
    std::size_t at_ = 0;
};

} // namespace

std::string to_hex(View bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string_view tnf_name(Tnf tnf) {
    switch (tnf) {
    case Tnf::empty:
        return "empty";
    case Tnf::well_known:
        return "well-known";
    case Tnf::media:
        return "media";
    case Tnf::absolute_uri:
        return "absolute-uri";
    case Tnf::external:
        return "external";
    case Tnf::unknown:
        return "unknown";
    case Tnf::unchanged:
        return "unchanged";
    case Tnf::reserved:
        break;
    }
    return "reserved";
}

Message parse_message(View bytes) {
    if (bytes.empty())
        throw FormatError("the message is empty: an NDEF message holds at "
                          "least one record");
    Message message;
    Reader in(bytes);
    bool ended = false;
    while (!in.done()) {
        // The records finished so far give the index of the one being read, for the MB rule and
        // for messages.
        const std::size_t index = message.size();
        // Tested at the top of the loop, so bytes after the ME record are refused before they are
        // read as a header.
        if (ended)
            throw FormatError(counted(in.left(), "byte") +
                              " follow the record with the message "
                              "end flag (ME)");
        const std::uint8_t header = in.byte();
        if (header & flag_cf)
            refuse(index, "chunked records (flag CF) are not supported");
        if (index == 0 && !(header & flag_mb))
            refuse(index, "the first record lacks the message begin flag "
                          "(MB)");
        if (index > 0 && (header & flag_mb))
            refuse(index, "the message begin flag (MB) is set inside the "
                          "message");
        // The length bytes still to come after the header: type length, payload length in its
        // short or long form, and ID length if flagged. A short record without ID needs 1 + 1 + 0
        // = 2, a long one with ID 1 + 4 + 1 = 6.
        const std::size_t fixed =
            1 + ((header & flag_sr) ? 1 : 4) + ((header & flag_il) ? 1 : 0);
        if (in.left() < fixed)
            refuse(index, "its header needs " + std::to_string(fixed) +
                              " more bytes, the message has " +
                              std::to_string(in.left()));
        const std::size_t type_length = in.byte();
        // For a short record this byte is the whole length. Otherwise it is the most significant
        // of four, and the loop shifts in the rest: 00 00 01 2C gives 300.
        std::uint64_t payload_length = in.byte();
        if (!(header & flag_sr))
            for (int i = 0; i < 3; ++i)
                payload_length = (payload_length << 8) | in.byte();
        const std::size_t id_length = (header & flag_il) ? in.byte() : 0;
        // Summed in 64 bits, so a payload length near 4 GiB plus type and ID cannot wrap round and
        // pass the next test.
        const std::uint64_t body = type_length + id_length + payload_length;
        // Guards the three take() calls below. In D1 01 04 54 02 65 6E 41 the header and two
        // length bytes leave 5 bytes, and the body is 1 + 0 + 4 = 5, so it just fits.
        if (body > in.left())
            refuse(index, "type, ID and payload of " +
                              std::to_string(type_length) + " + " +
                              std::to_string(id_length) + " + " +
                              counted(payload_length, "byte") +
                              " run past the end of the message (" +
                              counted(in.left(), "byte") + " left)");
        const Tnf tnf = static_cast<Tnf>(header & tnf_mask);
        check_fields(index, tnf, type_length, id_length,
                     static_cast<std::size_t>(payload_length));
        Record r;
        r.tnf = tnf;
        // Type, ID and payload follow each other in this order, so the takes must not be swapped.
        r.type = in.take(type_length);
        r.id = in.take(id_length);
        r.payload = in.take(static_cast<std::size_t>(payload_length));
        message.push_back(std::move(r));
        ended = (header & flag_me) != 0;
    }
    // The input was not empty, so at least one record was read and size() - 1 is valid.
    if (!ended)
        refuse(message.size() - 1,
               "the message ends without the message end flag (ME)");
    return message;
}

Bytes build_message(const Message &message) {
    if (message.empty())
        throw FormatError("a message needs at least one record");
    Bytes out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const Record &r = message[i];
        // Type and ID lengths are written as one byte each; a longer field would be cut and the
        // record misread.
        if (r.type.size() > 255)
            refuse(i, "its type of " + counted(r.type.size(), "byte") +
                          " is longer than 255");
        if (r.id.size() > 255)
            refuse(i, "its ID of " + counted(r.id.size(), "byte") +
                          " is longer than 255");
        if (r.payload.size() > 0xFFFFFFFFu)
            refuse(i, "its payload is longer than 4 GiB");
        // The parser's own check, run before any byte of this record is written.
        check_fields(i, r.tnf, r.type.size(), r.id.size(), r.payload.size());
        // 255 bytes still fit the one-byte length; from 256 on the four-byte form is used.
        const bool short_record = r.payload.size() < 256;
        std::uint8_t header = static_cast<std::uint8_t>(r.tnf);
        if (i == 0)
            header |= flag_mb;
        if (i + 1 == message.size())
            header |= flag_me;
        if (short_record)
            header |= flag_sr;
        // An empty ID is written without the flag and its length byte. A parsed record that
        // carried IL with length 0 therefore comes out one byte shorter.
        if (!r.id.empty())
            header |= flag_il;
        out.push_back(header);
        out.push_back(static_cast<std::uint8_t>(r.type.size()));
        const auto n = static_cast<std::uint32_t>(r.payload.size());
        if (short_record) {
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            // Most significant byte first: 300 is written as 00 00 01 2C.
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(n >> shift));
        }
        if (!r.id.empty())
            out.push_back(static_cast<std::uint8_t>(r.id.size()));
        out.insert(out.end(), r.type.begin(), r.type.end());
        out.insert(out.end(), r.id.begin(), r.id.end());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

Record make_record(Tnf tnf, std::string_view type, Bytes payload) {
    return Record{tnf, Bytes(type.begin(), type.end()), {}, std::move(payload)};
}

Record mime_record(std::string_view type, Bytes data) {
    bool visible = !type.empty() && type.size() <= 255;
    // Spaces, control characters and DEL fail here. So do bytes from 0x80 up, whether char is
    // signed, which makes them negative, or unsigned, which puts them above 0x7F.
    for (char c : type)
        visible = visible && c > 0x20 && c < 0x7F;
    if (!visible || type.find('/') == std::string_view::npos)
        throw FormatError("a MIME type is 1 to 255 visible ASCII characters "
                          "with a '/', such as text/vcard");
    return make_record(Tnf::media, type, std::move(data));
}

} // namespace corvex::ndef
