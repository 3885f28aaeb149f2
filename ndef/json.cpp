// json.cpp - JSON strings and objects.
#include "json.hpp"

#include "text.hpp"

namespace corvex::ndef {

namespace {

void append_escaped(std::string &out, char c) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (b < 0x20 || b == 0x7F) {
        out += "\\u00";
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    } else {
        out += c;
    }
}

} // namespace

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8)
        append_escaped(out, c);
    return out + "\"";
}

std::string json_bytes(View bytes) {
    if (valid_utf8(bytes))
        return json_string(std::string_view(
            reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return json_string(text);
}

JsonObject &JsonObject::add(std::string_view name,
                            const std::string &json_value) {
    if (text_.size() > 1)
        text_ += ",";
    text_ += json_string(name) + ":" + json_value;
    return *this;
}

JsonObject &JsonObject::add_string(std::string_view name,
                                   std::string_view utf8) {
    return add(name, json_string(utf8));
}

JsonObject &JsonObject::add_number(std::string_view name,
                                   unsigned long long value) {
    return add(name, std::to_string(value));
}

JsonObject &JsonObject::add_bool(std::string_view name, bool value) {
    return add(name, value ? "true" : "false");
}

JsonArray &JsonArray::add(const std::string &json_value) {
    if (text_.size() > 1)
        text_ += ",";
    text_ += json_value;
    return *this;
}

} // namespace corvex::ndef
