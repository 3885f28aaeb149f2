// builders.cpp - Wi-Fi credentials, vCards, smart posters and Android
// application records from their parts.
#include "builders.hpp"

#include "text.hpp"
#include "text_record.hpp"
#include "uri.hpp"

#include <algorithm>
#include <cctype>

namespace corvex::ndef {

namespace {

// Wi-Fi Simple Configuration attributes: type and length of two bytes
// each, most significant first.
constexpr std::uint16_t wsc_version = 0x104A;
constexpr std::uint16_t wsc_credential = 0x100E;
constexpr std::uint16_t wsc_network_index = 0x1026;
constexpr std::uint16_t wsc_ssid = 0x1045;
constexpr std::uint16_t wsc_auth_type = 0x1003;
constexpr std::uint16_t wsc_encryption_type = 0x100F;
constexpr std::uint16_t wsc_network_key = 0x1027;
constexpr std::uint16_t wsc_mac_address = 0x1020;
constexpr std::uint16_t wsc_vendor_extension = 0x1049;
// The Wi-Fi Alliance's vendor ID, then the Version2 subelement: 2.0.
constexpr std::uint8_t wfa_version2[] = {0x00, 0x37, 0x2A, 0x00, 0x01, 0x20};

// Keeps only the low 16 bits: 0x10045 would go out as 00 45. The lengths written here stay far
// below that limit; the largest credential is 5 + 36 + 6 + 6 + 68 + 10 = 131 bytes.
void put16(Bytes &out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends type, length and value, so a network index of 1 becomes 10 26 00 01 01. The value must
// not be a view into `out` itself, because growing the vector would invalidate it in the middle of
// the insert.
void attribute(Bytes &out, std::uint16_t type, View value) {
    put16(out, type);
    put16(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

void attribute16(Bytes &out, std::uint16_t type, std::uint16_t value) {
    const std::uint8_t v[] = {static_cast<std::uint8_t>(value >> 8),
                              static_cast<std::uint8_t>(value)};
    attribute(out, type, v);
}

// Authentication and encryption types of each choice.
struct WifiTypes {
    std::uint16_t auth;
    std::uint16_t encryption;
};

// The values are bit flags, and the mixed choice is the OR of the two single ones: 0x0002 | 0x0020
// = 0x0022 and 0x0004 | 0x0008 = 0x000C. WPA2 leaves the switch for the last return, which also
// catches a value outside the enumeration.
WifiTypes types_of(WifiAuth a) {
    switch (a) {
    case WifiAuth::open:
        return {0x0001, 0x0001};
    case WifiAuth::wpa:
        return {0x0002, 0x0004};
    case WifiAuth::wpa_wpa2:
        return {0x0022, 0x000C};
    case WifiAuth::wpa2:
        break;
    }
    return {0x0020, 0x0008};
}

// Length decides which rule applies: up to 63 bytes the key is a passphrase, even if it consists
// of hex digits alone, and at 64 bytes nothing but hex digits passes. An open network with a key
// is refused rather than the key being dropped silently.
void check_key(const WifiNetwork &n) {
    if (n.auth == WifiAuth::open) {
        if (!n.key.empty())
            throw FormatError("an open network has no key");
        return;
    }
    // all_of is true for an empty key, so it is the length test that refuses one here.
    const bool printable =
        std::all_of(n.key.begin(), n.key.end(),
                    [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
    const bool hex =
        std::all_of(n.key.begin(), n.key.end(),
                    [](std::uint8_t b) { return std::isxdigit(b) != 0; });
    // The figures only: a key is never repeated in a message.
    if (!(printable && n.key.size() >= 8 && n.key.size() <= 63) &&
        !(hex && n.key.size() == 64))
        throw FormatError("a WPA key is a passphrase of 8 to 63 printable "
                          "ASCII characters or 64 hex digits; the one given "
                          "has " +
                          counted(n.key.size(), "byte") +
                          (printable ? "" : ", not all of them printable"));
}

// A vCard text value: backslash, comma, semicolon escaped; no control
// character at all.
std::string vcard_text(std::string_view field, const std::string &value,
                       bool escape) {
    // Checked before the loop, which relies on whole sequences: it steps by the length
    // utf8_sequence gives and copies that many bytes.
    if (!valid_utf8(value))
        throw FormatError("the vCard's " + std::string(field) +
                          " is not UTF-8");
    std::string out;
    const View bytes(reinterpret_cast<const std::uint8_t *>(value.data()),
                     value.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = utf8_sequence(bytes, i, cp);
        if (is_control(cp))
            throw FormatError("the vCard's " + std::string(field) +
                              " holds a control character");
        // Only ASCII characters are escaped, so "Doe, Jane" becomes "Doe\, Jane". Phones and URLs
        // come with `escape` false and keep their commas and semicolons as they are.
        if (escape && (cp == '\\' || cp == ',' || cp == ';'))
            out += '\\';
        out.append(value, i, len);
        i += len;
    }
    // Each character adds at least itself to `out`, so it is empty only when the value was.
    if (out.empty())
        throw FormatError("the vCard's " + std::string(field) + " is empty");
    return out;
}

// The casts to unsigned char matter: the ctype functions have undefined behaviour for negative
// values, which a plain char above 0x7F can be.
bool package_part(std::string_view part) {
    if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0])))
        return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

std::optional<WifiAuth> wifi_auth(std::string_view name) {
    if (name == "open")
        return WifiAuth::open;
    if (name == "wpa")
        return WifiAuth::wpa;
    if (name == "wpa2")
        return WifiAuth::wpa2;
    if (name == "wpa/wpa2")
        return WifiAuth::wpa_wpa2;
    return std::nullopt;
}

Record wifi_record(const WifiNetwork &n) {
    if (n.ssid.empty() || n.ssid.size() > 32)
        throw FormatError("an SSID has 1 to 32 bytes, this one " +
                          std::to_string(n.ssid.size()));
    // Both checks run before anything is built, so the attributes below can take the SSID and key
    // lengths as given.
    check_key(n);
    const WifiTypes t = types_of(n.auth);
    Bytes credential;
    const std::uint8_t first_network[] = {0x01};
    attribute(credential, wsc_network_index, first_network);
    attribute(credential, wsc_ssid, n.ssid);
    attribute16(credential, wsc_auth_type, t.auth);
    attribute16(credential, wsc_encryption_type, t.encryption);
    // An open network still gets this attribute, with length zero: 10 27 00 00.
    attribute(credential, wsc_network_key, n.key);
    const std::uint8_t broadcast[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    attribute(credential, wsc_mac_address, broadcast);
    Bytes payload;
    const std::uint8_t version_1_0[] = {0x10};
    attribute(payload, wsc_version, version_1_0);
    // The whole credential is the value of one attribute, and its length goes in front of it, so
    // it has to be complete by now. An open network with a 4-byte SSID makes 5 + 8 + 6 + 6 + 4 +
    // 10 = 39 bytes, and the attribute starts 10 0E 00 27.
    attribute(payload, wsc_credential, credential);
    attribute(payload, wsc_vendor_extension, wfa_version2);
    std::fill(credential.begin(), credential.end(), 0);
    return mime_record("application/vnd.wfa.wsc", std::move(payload));
}

Record vcard_record(const Contact &c) {
    // Runs first, so a contact without a name fails before any line is written. The phone, email
    // and URL lists may be empty, but an empty string in one of them is refused.
    const std::string name = vcard_text("name", c.name, true);
    // N has five parts separated by semicolons. The whole name goes into the first and the other
    // four stay empty; semicolons inside the name are escaped and so cannot shift the parts.
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name +
                       ";;;;\r\nFN:" + name + "\r\n";
    for (const std::string &phone : c.phones)
        card += "TEL:" + vcard_text("phone", phone, false) + "\r\n";
    for (const std::string &email : c.emails)
        card += "EMAIL:" + vcard_text("email", email, true) + "\r\n";
    for (const std::string &url : c.urls)
        card += "URL:" + vcard_text("url", url, false) + "\r\n";
    card += "END:VCARD\r\n";
    return mime_record("text/vcard", Bytes(card.begin(), card.end()));
}

// The payload is itself a complete NDEF message, with the URI record first and the titles in the
// order given. Without titles it holds the URI record alone.
Record smart_poster_record(std::string_view uri,
                           const std::vector<Title> &titles) {
    Message inner{uri_record(uri)};
    for (const Title &t : titles)
        inner.push_back(text_record(t.text, t.language));
    return make_record(Tnf::well_known, "Sp", build_message(inner));
}

Record android_app_record(std::string_view package) {
    std::size_t parts = 0;
    // A name over 255 bytes makes `good` false at once, and the loop is never entered.
    bool good = package.size() <= 255;
    for (std::string_view rest = package; good;) {
        const std::size_t dot = rest.find('.');
        // At the last part `dot` is npos, and substr then takes all that is left. An empty part
        // fails package_part, which refuses "", ".com", "com..app" and "com.": after that last
        // dot, `rest` is empty and goes round once more.
        good = package_part(rest.substr(0, dot));
        ++parts;
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // The count matters only when every part was good: "com" passes the loop with one part and is
    // refused here.
    if (!good || parts < 2)
        throw FormatError("an Android package name is parts of letters, "
                          "digits and '_' joined by dots, each beginning with "
                          "a letter, at least two (com.example.app)");
    return make_record(Tnf::external, "android.com:pkg",
                       Bytes(package.begin(), package.end()));
}

} // namespace corvex::ndef
