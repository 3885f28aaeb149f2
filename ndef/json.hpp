// json.hpp - the little JSON the module writes: objects and arrays built
// part by part, strings escaped so that any text from a tag stays one string.
#pragma once

#include "bytes.hpp"

#include <string>
#include <string_view>

namespace corvex::ndef {

// `"..."` for valid UTF-8 text; control characters (C0, DEL, C1 and the
// bidirectional controls) are escaped as \u sequences, so that no text
// from a tag acts on the terminal or the page that shows the JSON.
std::string json_string(std::string_view utf8);

// How members and elements are set apart: {"a":1,"b":2} for records,
// {"a": 1, "b": 2} for the tag the tool shows around them.
enum class JsonStyle { compact, spaced };

// {"a":1,"b":"x"}: members appended in order, each value already JSON.
class JsonObject {
  public:
    explicit JsonObject(JsonStyle style = JsonStyle::compact)
        : spaced_(style == JsonStyle::spaced) {}
    JsonObject &add(std::string_view name, const std::string &json_value);
    JsonObject &add_string(std::string_view name, std::string_view utf8);
    JsonObject &add_number(std::string_view name, unsigned long long value);
    JsonObject &add_bool(std::string_view name, bool value);
    // Bytes that should be text but need not be: "name" with the text when
    // they are UTF-8, else "name_hex" with their hex, so that two different
    // byte strings never show as the same text.
    JsonObject &add_text_or_hex(std::string_view name, View bytes);
    std::string str() const { return text_ + "}"; }

  private:
    bool spaced_;
    std::string text_ = "{";
};

// [1,"x"]: elements appended in order, each already JSON.
class JsonArray {
  public:
    explicit JsonArray(JsonStyle style = JsonStyle::compact)
        : spaced_(style == JsonStyle::spaced) {}
    JsonArray &add(const std::string &json_value);
    std::string str() const { return text_ + "]"; }

  private:
    bool spaced_;
    std::string text_ = "[";
};

} // namespace corvex::ndef
