// text.hpp - the character work of the module: checking UTF-8, turning
// UTF-16 into UTF-8, and making text from a tag safe to show on a
// terminal (a tag is outside input: its control characters must not
// reach the terminal as control characters).
#pragma once

#include "bytes.hpp"

#include <string>
#include <string_view>

namespace corvex::ndef {

bool valid_utf8(View bytes);
inline bool valid_utf8(std::string_view text) {
    return valid_utf8(
        View(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

// UTF-16 code units, two bytes each, big endian unless `little_endian`;
// throws FormatError for an odd byte count or a broken surrogate pair.
std::string utf16_to_utf8(View bytes, bool little_endian);

// The length of the well-formed UTF-8 sequence at `at` with its code point
// in `cp`, or 0 when the bytes there are not one (overlong forms,
// surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(View bytes, std::size_t at, std::uint32_t &cp);

// What a terminal or a text renderer acts on instead of showing it: the C0
// and C1 controls, DEL, and the bidirectional controls, which reorder the
// text after them ("exe.jpg" reversed reads "gpj.exe").
bool is_control(std::uint32_t cp);

// `text` (valid UTF-8) with every control character shown as \xNN per
// byte, and with line breaks kept when `multiline`.
std::string printable(std::string_view text, bool multiline = false);

// Bytes that should be text but need not be: UTF-8 shown printable, any
// other byte as \xNN.
std::string printable_bytes(View bytes);

} // namespace corvex::ndef
