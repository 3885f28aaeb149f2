// json.cpp - JSON strings and objects.
#include "json.hpp"

#include "text.hpp"

namespace corvex::ndef {

namespace {

// Builds JSON by appending to a string that starts with its opening bracket. Each JsonObject adder
// turns its value into JSON and ends in add, which escapes the name with json_string and sets the
// separators; JsonArray::add does the same for elements, which have no names. The closing bracket
// is added in str() and not stored, so str() may be called at any point and the object still
// extended afterwards.
void append_unicode_escape(std::string &out, std::uint32_t cp) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    // The highest four bits go first: U+202E gives 2, 0, 2, e. Four digits hold nothing above
    // U+FFFF, and the control characters that json_string sends here all lie below that.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(cp >> shift) & 0x0F];
}

} // namespace

std::string json_string(std::string_view utf8) {
    const View bytes(reinterpret_cast<const std::uint8_t *>(utf8.data()),
                     utf8.size());
    std::string out = "\"";
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t cp = 0;
        std::size_t len = utf8_sequence(bytes, i, cp);
        if (len == 0) {
            // Not UTF-8 after all: U+FFFD keeps the JSON valid.
            out += "\xEF\xBF\xBD";
            // Skipping a single byte lets a valid character right after a bad byte survive: FF 41
            // becomes U+FFFD and then A.
            ++i;
            continue;
        }
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (is_control(cp)) {
            append_unicode_escape(out, cp);
        } else {
            out.append(utf8.substr(i, len));
        }
        i += len;
    }
    return out + "\"";
}

JsonObject &JsonObject::add(std::string_view name,
                            const std::string &json_value) {
    // A size of 1 is the bare opening bracket, so the first member gets no separator. The value is
    // inserted unchecked and must be complete JSON.
    if (text_.size() > 1)
        text_ += spaced_ ? ", " : ",";
    text_ += json_string(name) + (spaced_ ? ": " : ":") + json_value;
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

JsonObject &JsonObject::add_text_or_hex(std::string_view name, View bytes) {
    if (valid_utf8(bytes))
        return add_string(
            name, std::string_view(reinterpret_cast<const char *>(bytes.data()),
                                   bytes.size()));
    return add_string(std::string(name) + "_hex", to_hex(bytes));
}

JsonArray &JsonArray::add(const std::string &json_value) {
    if (text_.size() > 1)
        text_ += spaced_ ? ", " : ",";
    text_ += json_value;
    return *this;
}

} // namespace corvex::ndef
