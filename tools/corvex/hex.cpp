// hex.cpp - hexadecimal in and out.
#include "hex.hpp"

#include <cstring>

namespace corvex::tool {

// Converts between hexadecimal text and bytes. parse_hex walks the text once, skips separators and
// joins two hex_digit values into each byte; to_hex goes the other way through hex_byte, in lower
// case without separators, so parse_hex reads its output back. The wipe overloads overwrite a
// buffer in place and share nothing with the conversions.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

bool is_separator(char c) {
    return c == ':' || c == '-' || c == '.' || c == ' ' || c == '\t';
}

} // namespace

std::optional<Bytes> parse_hex(std::string_view text) {
    if (text.empty())
        return Bytes{};
    if (text.size() >= 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    Bytes out;
    // The first digit of an unfinished byte, or -1 between bytes. For "a1", high becomes 10, then
    // 10 * 16 + 1 pushes 161.
    int high = -1;
    for (char c : text) {
        if (is_separator(c)) {
            // A separator may only fall between two whole bytes.
            if (high >= 0)
                return std::nullopt;
            continue;
        }
        int v = hex_digit(c);
        if (v < 0)
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // Refuses a digit left without its partner, and a bare "0x", which passes the loop with no
    // bytes.
    if (high >= 0 || out.empty())
        return std::nullopt;
    return out;
}

// Keeps the vector's size, now all zeros; the string overload also empties its text.
void wipe(Bytes &bytes) {
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string &text) {
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string hex_byte(std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 0x0F]};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes)
        s += hex_byte(b);
    return s;
}

} // namespace corvex::tool
