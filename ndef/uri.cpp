// uri.cpp - URI records and their abbreviation table.
#include "uri.hpp"

#include "text.hpp"

#include <array>

namespace corvex::ndef {

namespace {

// Index = the identifier code of the record's first payload byte.
constexpr std::array<std::string_view, 36> prefixes = {
    "",
    "http://www.",
    "https://www.",
    "http://",
    "https://",
    "tel:",
    "mailto:",
    "ftp://anonymous:anonymous@",
    "ftp://ftp.",
    "ftps://",
    "sftp://",
    "smb://",
    "nfs://",
    "ftp://",
    "dav://",
    "news:",
    "telnet://",
    "imap:",
    "rtsp://",
    "urn:",
    "pop:",
    "sip:",
    "sips:",
    "tftp:",
    "btspp://",
    "btl2cap://",
    "btgoep://",
    "tcpobex://",
    "irdaobex://",
    "file://",
    "urn:epc:id:",
    "urn:epc:tag:",
    "urn:epc:pat:",
    "urn:epc:raw:",
    "urn:epc:",
    "urn:nfc:",
};

} // namespace

std::string decode_uri(View payload) {
    if (payload.empty())
        throw FormatError("a URI record needs at least its prefix byte");
    // The table has 36 entries, so codes 00 to 23 hex pass and 24 is refused. The check has to
    // come before the code is used as an index.
    const std::uint8_t code = payload[0];
    if (code >= prefixes.size())
        throw FormatError("URI prefix code " + to_hex(payload.first(1)) +
                          " is not in the abbreviation table (00 to 23)");
    // A payload of the code byte alone leaves this empty, and the result is then the bare prefix.
    // Only these bytes need the UTF-8 check, since the table's own strings are plain ASCII.
    const View rest = payload.subspan(1);
    if (!valid_utf8(rest))
        throw FormatError("the URI is not valid UTF-8");
    return std::string(prefixes[code]) +
           std::string(reinterpret_cast<const char *>(rest.data()),
                       rest.size());
}

Record uri_record(std::string_view uri) {
    if (uri.empty())
        throw FormatError("the URI is empty");
    if (!valid_utf8(uri))
        throw FormatError("the URI is not valid UTF-8");
    // Code 0 is the empty prefix, which fits any URI, so the search starts from a valid answer.
    // The longest match wins whatever the table order: "urn:epc:id:1" first takes 19 ("urn:"),
    // then 30 ("urn:epc:id:"), and 34 ("urn:epc:") is shorter and does not replace it.
    std::size_t best = 0;
    for (std::size_t code = 1; code < prefixes.size(); ++code)
        if (uri.starts_with(prefixes[code]) &&
            prefixes[code].size() > prefixes[best].size())
            best = code;
    Bytes payload{static_cast<std::uint8_t>(best)};
    // What decode_uri puts back is cut off here; with code 0 nothing is cut.
    const std::string_view rest = uri.substr(prefixes[best].size());
    payload.insert(payload.end(), rest.begin(), rest.end());
    return make_record(Tnf::well_known, "U", std::move(payload));
}

} // namespace corvex::ndef
