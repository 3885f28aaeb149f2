// text.cpp - UTF-8 checks, UTF-16 conversion and terminal-safe text.
#include "text.hpp"

namespace corvex::ndef {

namespace {

// Does not check `cp`: the caller must keep surrogates and values past U+10FFFF out, as
// utf16_to_utf8() does. U+20AC takes the three-byte branch: E0|2, 80|02, 80|2C, which is E2 82 AC.
void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_escape(std::string &out, std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

// Works on whole sequences from utf8_sequence(), so a control character is recognised by its code
// point and not by single bytes.
std::string printable_view(View bytes, bool multiline) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t *p = bytes.data() + i;
        std::uint32_t cp = 0;
        const std::size_t len = utf8_sequence(bytes, i, cp);
        if (len == 0) {
            // Only one byte is escaped and skipped, so a valid character starting right after a
            // bad byte is still shown.
            append_escape(out, p[0]);
            ++i;
            continue;
        }
        if (multiline && cp == '\n') {
            out += '\n';
        } else if (multiline && cp == '\r' && i + 1 < bytes.size() &&
                   p[1] == '\n') {
            // CRLF line ends (vCard) show as plain line breaks.
        } else if (is_control(cp)) {
            // Escapes the encoded bytes, not the code point: U+202E comes out as \xe2\x80\xae.
            for (std::size_t k = 0; k < len; ++k)
                append_escape(out, p[k]);
        } else {
            out.append(reinterpret_cast<const char *>(p), len);
        }
        i += len;
    }
    return out;
}

} // namespace

// `at` must be below the size, since the first byte is read unchecked. `cp` is set only on
// success.
std::size_t utf8_sequence(View bytes, std::size_t at, std::uint32_t &cp) {
    const std::uint8_t *p = bytes.data() + at;
    const std::size_t n = bytes.size() - at;
    const std::uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len = 0;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    std::uint32_t low = 0;
    std::uint32_t value = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2, low = 0x80, value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, low = 0x800, value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, low = 0x10000, value = b & 0x07;
    } else {
        // 80 to BF can only continue a sequence, and F8 to FF start none.
        return 0;
    }
    // Must come before the loop, which reads up to `len` bytes without looking at the end.
    if (n < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // F4 90 80 80 passes the bit patterns but gives 0x110000, so the range has to be tested on the
    // finished value.
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    cp = value;
    return len;
}

bool is_control(std::uint32_t cp) {
    const bool c0 = cp < 0x20 || cp == 0x7F;
    // These are code points, not bytes: U+0085 arrives in UTF-8 as C2 85.
    const bool c1 = cp >= 0x80 && cp < 0xA0;
    // Arabic letter mark; left-to-right and right-to-left marks; the
    // embeddings, overrides and their pop; the isolates and their pop.
    const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                      (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069);
    return c0 || c1 || bidi;
}

// Empty input is valid. The loop ends because a nonzero length moves `i` on by at least one.
bool valid_utf8(View bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = utf8_sequence(bytes, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string utf16_to_utf8(View bytes, bool little_endian) {
    if (bytes.size() % 2 != 0)
        throw FormatError("UTF-16 text of " + counted(bytes.size(), "byte") +
                          ": an odd count");
    // Reads bytes `i` and `i + 1` with no bounds check; the even size tested above covers the
    // loop's own calls.
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t first = bytes[i];
        const std::uint32_t second = bytes[i + 1];
        return little_endian ? first | (second << 8) : (first << 8) | second;
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        // A low surrogate met here has no partner, since a paired one is skipped together with its
        // high half.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            throw FormatError("UTF-16 text: a lone low surrogate at byte " +
                              std::to_string(i));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The partner lies in bytes `i + 2` and `i + 3`. The bound is tested first, so unit()
            // is not called past the end.
            if (i + 3 >= bytes.size() || unit(i + 2) < 0xDC00 ||
                unit(i + 2) > 0xDFFF)
                throw FormatError("UTF-16 text: a high surrogate at byte " +
                                  std::to_string(i) + " without its pair");
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string printable(std::string_view text, bool multiline) {
    return printable_view(
        View(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
        multiline);
}

std::string printable_bytes(View bytes) {
    return printable_view(bytes, false);
}

} // namespace corvex::ndef
