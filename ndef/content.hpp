// content.hpp - what a record says, decoded from its type: URI, Text and
// Smart Poster records, MIME text (vCard among it), the Wi-Fi credential of
// application/vnd.wfa.wsc, and for anything else nothing beyond type and
// bytes. The text and JSON forms are both made from this one decoding.
#pragma once

#include "record.hpp"
#include "text_record.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvex::ndef {

struct UriContent {
    std::string uri;
};

struct SmartPosterContent {
    std::string uri;
    std::vector<TextContent> titles;
    std::optional<std::uint8_t> action; // 0 do, 1 save, 2 open for editing
    std::optional<std::uint32_t> size;  // of what the URI points to
    std::string type;                   // its MIME type
    std::vector<Bytes> icons;           // the icons' MIME types
};

// A MIME record whose type is text/* and whose bytes are UTF-8.
struct MimeText {
    std::string text;
};

struct WifiCredential {
    Bytes ssid;
    std::string authentication;
    std::string encryption;
    // The network key is a secret: only its length is kept.
    std::size_t key_length = 0;
    Bytes mac;
};

struct WifiContent {
    std::vector<WifiCredential> credentials;
};

// Nothing known beyond the type and the bytes.
struct RawContent {};

struct Content {
    std::variant<RawContent, UriContent, TextContent, SmartPosterContent,
                 MimeText, WifiContent>
        value;
    // Why a record of a known type did not decode (then value is raw).
    std::string problem;
};

Content decode(const Record &record);

// The action byte of a Smart Poster: "do", "save", "open" or its hex.
std::string poster_action(std::uint8_t action);

} // namespace corvex::ndef
