// content.cpp - record types decoded: which type means what, the Smart
// Poster's inner message, and the Wi-Fi Simple Configuration attributes.
#include "content.hpp"

#include "text.hpp"
#include "uri.hpp"

#include <algorithm>
#include <cctype>

namespace corvex::ndef {

namespace {

// Turns one record into typed content, chosen by its TNF and type name. Control enters at decode,
// which has decode_known pick a decoder; a FormatError thrown at any depth below ends up there as
// raw content with the reason beside it. Two decoders go a level down: a smart poster's payload is
// parsed as a message of its own, and a Wi-Fi payload as attributes whose credential values hold
// further attributes. Well-known types are compared byte for byte, so "T" (a title) and "t" (the
// target's MIME type) stay apart.
bool is_type(const Record &r, Tnf tnf, std::string_view type) {
    return r.tnf == tnf &&
           std::equal(r.type.begin(), r.type.end(), type.begin(), type.end());
}

// Media types compare without regard to case (RFC 2045).
std::string lowered(const Bytes &type) {
    std::string s(type.begin(), type.end());
    // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would reach
    // tolower as a negative value, which is undefined.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Folds the inner records into one struct, whatever their order. Titles and icons add up, while a
// repeated action, size or type record replaces the earlier one; records of other types are
// skipped.
SmartPosterContent decode_poster(View payload) {
    Message inner;
    try {
        inner = parse_message(payload);
    } catch (const FormatError &e) {
        // The prefix tells a fault in the nested message from one in the record that carries it.
        throw FormatError(std::string("its inner message: ") + e.what());
    }
    SmartPosterContent sp;
    // Counted because a second URI record overwrites sp.uri, which alone would not show that there
    // had been two.
    std::size_t uris = 0;
    for (const Record &r : inner) {
        if (is_type(r, Tnf::well_known, "U")) {
            sp.uri = decode_uri(r.payload);
            ++uris;
        } else if (is_type(r, Tnf::well_known, "T")) {
            sp.titles.push_back(decode_text(r.payload));
        } else if (is_type(r, Tnf::well_known, "act")) {
            if (r.payload.size() != 1)
                throw FormatError("its action record has " +
                                  counted(r.payload.size(), "byte") +
                                  ", not 1");
            sp.action = r.payload[0];
        } else if (is_type(r, Tnf::well_known, "s")) {
            if (r.payload.size() != 4)
                throw FormatError("its size record has " +
                                  counted(r.payload.size(), "byte") +
                                  ", not 4");
            // Most significant byte first: 00 00 04 00 gives 1024.
            sp.size = static_cast<std::uint32_t>(
                (r.payload[0] << 24) | (r.payload[1] << 16) |
                (r.payload[2] << 8) | r.payload[3]);
        } else if (is_type(r, Tnf::well_known, "t")) {
            // Checked before the bytes become a string, since both output forms treat this type as
            // text.
            if (!valid_utf8(r.payload))
                throw FormatError("its type record is not UTF-8");
            sp.type.assign(r.payload.begin(), r.payload.end());
        } else if (is_type(r, Tnf::well_known, "Sp")) {
            // Refusing a nested poster also keeps the decoding from recursing on its input.
            throw FormatError("it holds a smart poster of its own");
        } else if (r.tnf == Tnf::media) {
            // Only the icon's type is kept; the image bytes are dropped.
            sp.icons.push_back(r.type);
        }
    }
    if (uris != 1)
        throw FormatError("a smart poster holds exactly one URI record, this "
                          "one " +
                          std::to_string(uris));
    return sp;
}

// Wi-Fi Simple Configuration attributes: type and length of two bytes
// each, most significant first.
constexpr std::uint16_t wsc_credential = 0x100E;
// These types are looked for inside a credential's value, the credential type itself only at the
// outer level.
constexpr std::uint16_t wsc_ssid = 0x1045;
constexpr std::uint16_t wsc_auth_type = 0x1003;
constexpr std::uint16_t wsc_encryption_type = 0x100F;
constexpr std::uint16_t wsc_network_key = 0x1027;
constexpr std::uint16_t wsc_mac_address = 0x1020;

// The value is a view into the bytes given to attributes, not a copy, so it must not outlive the
// record's payload.
struct Attribute {
    std::uint16_t type;
    View value;
};

// Splits the bytes completely or throws; empty input gives an empty list. For example 10 45 00 02
// 41 42 yields type 0x1045 with the value 41 42, and `at` goes from 0 to 4 to 6, the end.
std::vector<Attribute> attributes(View bytes) {
    std::vector<Attribute> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            throw FormatError("a Wi-Fi attribute header at byte " +
                              std::to_string(at) + " is cut short");
        const std::uint16_t type = be16(bytes, at);
        const std::size_t length = be16(bytes, at + 2);
        at += 4;
        // `at` never passes the end, so the subtraction cannot wrap. The length is compared with
        // what is left before subspan, which has undefined behaviour beyond the end.
        if (length > bytes.size() - at)
            throw FormatError(
                "the Wi-Fi attribute at byte " + std::to_string(at - 4) +
                " claims " + counted(length, "byte") + ", " +
                std::to_string(bytes.size() - at) +
                (bytes.size() - at == 1 ? " is" : " are") + " left");
        out.push_back({type, bytes.subspan(at, length)});
        at += length;
    }
    return out;
}

// Joins the names of the set bits with "/", in the order of the list: 0x0022 as authentication
// gives "WPA-Personal/WPA2-Personal". A value of zero gives an empty string.
std::string
flag_names(View value,
           std::initializer_list<std::pair<unsigned, const char *>> names) {
    // A value of the wrong length is shown as hex and does not fail the whole record.
    if (value.size() != 2)
        return to_hex(value);
    const unsigned bits = be16(value, 0);
    std::string out;
    unsigned known = 0;
    for (auto [bit, name] : names) {
        if (bits & bit) {
            out += (out.empty() ? "" : "/") + std::string(name);
            known |= bit;
        }
    }
    // Any bit without a name adds the whole value in hex, not just the leftover bits, so nothing
    // set goes unreported.
    if (bits & ~known)
        out += (out.empty() ? "" : "/") + to_hex(value);
    return out;
}

// Walks two levels: outer attributes other than credentials are skipped, and each credential's
// value is split again. A field that occurs twice keeps its last value, one that is absent stays
// empty or zero.
WifiContent decode_wifi(View payload) {
    WifiContent wifi;
    for (const Attribute &a : attributes(payload)) {
        if (a.type != wsc_credential)
            continue;
        WifiCredential c;
        for (const Attribute &f : attributes(a.value)) {
            if (f.type == wsc_ssid) {
                c.ssid.assign(f.value.begin(), f.value.end());
            } else if (f.type == wsc_auth_type) {
                c.authentication =
                    flag_names(f.value, {{0x0001, "Open"},
                                         {0x0002, "WPA-Personal"},
                                         {0x0004, "Shared"},
                                         {0x0008, "WPA-Enterprise"},
                                         {0x0010, "WPA2-Enterprise"},
                                         {0x0020, "WPA2-Personal"}});
            } else if (f.type == wsc_encryption_type) {
                c.encryption = flag_names(f.value, {{0x0001, "none"},
                                                    {0x0002, "WEP"},
                                                    {0x0004, "TKIP"},
                                                    {0x0008, "AES"}});
            } else if (f.type == wsc_network_key) {
                c.key_length = f.value.size();
            } else if (f.type == wsc_mac_address) {
                c.mac.assign(f.value.begin(), f.value.end());
            }
        }
        wifi.credentials.push_back(std::move(c));
    }
    // A credential with an empty value still counts as one here; only a payload with none at all
    // is refused.
    if (wifi.credentials.empty())
        throw FormatError("no Wi-Fi credential attribute (100e) in it");
    return wifi;
}

// Returning an empty Content means an unknown type: raw, with no problem set. A known type with
// bad bytes throws instead, and decode turns that into a problem.
Content decode_known(const Record &r) {
    if (is_type(r, Tnf::well_known, "U"))
        return {UriContent{decode_uri(r.payload)}, {}};
    if (is_type(r, Tnf::well_known, "T"))
        return {decode_text(r.payload), {}};
    if (is_type(r, Tnf::well_known, "Sp"))
        return {decode_poster(r.payload), {}};
    if (r.tnf == Tnf::media) {
        const std::string type = lowered(r.type);
        if (type == "application/vnd.wfa.wsc")
            return {decode_wifi(r.payload), {}};
        // text/plain, text/vcard, text/x-vcard, ...; a text type whose
        // bytes are not UTF-8 stays bytes, which is no fault.
        if (type.starts_with("text/") && valid_utf8(r.payload))
            return {MimeText{std::string(r.payload.begin(), r.payload.end())},
                    {}};
    }
    return {};
}

} // namespace

// Malformed content is reported in the result, so one bad record does not stop a caller going
// through a message. Exceptions other than FormatError pass through.
Content decode(const Record &record) {
    try {
        return decode_known(record);
    } catch (const FormatError &e) {
        return {RawContent{}, e.what()};
    }
}

// An action beyond 2 is not an error; its byte is shown as hex.
std::string poster_action(std::uint8_t action) {
    switch (action) {
    case 0:
        return "do";
    case 1:
        return "save";
    case 2:
        return "open";
    default:
        return byte_hex(action);
    }
}

} // namespace corvex::ndef
