// json.hpp - the little JSON the module writes: objects and arrays built
// part by part, strings escaped so that any text from a tag stays one string.
#pragma once

#include "bytes.hpp"

#include <string>
#include <string_view>

namespace corvex::ndef {

// `"..."` for valid UTF-8 text.
std::string json_string(std::string_view utf8);
// `"..."` for bytes that should be text but need not be: a byte that is
// not part of valid UTF-8 becomes the character of the same number.
std::string json_bytes(View bytes);

// {"a":1,"b":"x"}: members appended in order, each value already JSON.
class JsonObject {
  public:
    JsonObject &add(std::string_view name, const std::string &json_value);
    JsonObject &add_string(std::string_view name, std::string_view utf8);
    JsonObject &add_number(std::string_view name, unsigned long long value);
    JsonObject &add_bool(std::string_view name, bool value);
    std::string str() const { return text_ + "}"; }

  private:
    std::string text_ = "{";
};

// [1,"x"]: elements appended in order, each already JSON.
class JsonArray {
  public:
    JsonArray &add(const std::string &json_value);
    std::string str() const { return text_ + "]"; }

  private:
    std::string text_ = "[";
};

} // namespace corvex::ndef
