// text_record.cpp - Text records.
#include "text_record.hpp"

#include "text.hpp"

namespace corvex::ndef {

namespace {

constexpr std::uint8_t utf16_flag = 0x80;
// Bit 6 is in neither constant, so decoding ignores it. The mask is also the longest language code
// the status byte can state, 63.
constexpr std::uint8_t language_mask = 0x3F;

// Compares ASCII ranges directly, so the answer does not depend on the locale and a negative
// `char` is simply refused.
bool language_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-';
}

} // namespace

TextContent decode_text(View payload) {
    if (payload.empty())
        throw FormatError("a text record needs at least its status byte");
    const std::uint8_t status = payload[0];
    // A length of zero passes here and leaves `language` empty, although text_record() refuses to
    // write such a record.
    const std::size_t language_length = status & language_mask;
    // Must come before the subspan calls, which do not check their range. Status 02 needs a
    // payload of at least 3 bytes; with exactly 3 the text is empty.
    if (1 + language_length > payload.size())
        throw FormatError(
            "the language code of " + counted(language_length, "byte") +
            " runs past the payload of " + std::to_string(payload.size()));
    TextContent t;
    const View language = payload.subspan(1, language_length);
    for (std::uint8_t c : language)
        if (!language_character(static_cast<char>(c)))
            throw FormatError("the language code holds byte " + byte_hex(c) +
                              ", not a letter, digit or '-'");
    t.language.assign(language.begin(), language.end());
    View body = payload.subspan(1 + language_length);
    t.utf16 = (status & utf16_flag) != 0;
    if (t.utf16) {
        // A byte order mark decides; without one UTF-16 is big endian.
        bool little = false;
        // The mark is cut off as well as read, or it would turn up in the text as U+FEFF.
        if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
            little = true;
            body = body.subspan(2);
        } else if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) {
            body = body.subspan(2);
        }
        t.text = utf16_to_utf8(body, little);
    } else {
        // Checked before the copy, so that `text` is valid UTF-8 on both paths.
        if (!valid_utf8(body))
            throw FormatError("the text is not valid UTF-8");
        t.text.assign(body.begin(), body.end());
    }
    return t;
}

// Both arguments are checked before a byte is laid out. Empty text is allowed, an empty language
// is not.
Record text_record(std::string_view text, std::string_view language) {
    if (language.empty() || language.size() > language_mask)
        throw FormatError("a language code has 1 to 63 characters, '" +
                          printable(language) + "' has " +
                          std::to_string(language.size()));
    for (char c : language)
        if (!language_character(c))
            throw FormatError("the language code '" + printable(language) +
                              "' holds a character other than a letter, "
                              "digit or '-'");
    if (!valid_utf8(text))
        throw FormatError("the text is not valid UTF-8");
    // The braces make a payload of one byte holding the length, not one of that many bytes. As the
    // length is at most 63, the UTF-16 bit stays clear. "en" with "Hi" gives 02 65 6E 48 69.
    Bytes payload{static_cast<std::uint8_t>(language.size())};
    payload.insert(payload.end(), language.begin(), language.end());
    payload.insert(payload.end(), text.begin(), text.end());
    return make_record(Tnf::well_known, "T", std::move(payload));
}

} // namespace corvex::ndef
