// json.hpp - the JSON the tasks print for scripts: one object per line,
// built field by field, strings escaped as RFC 8259 asks.
#pragma once

#include <string>
#include <string_view>

namespace corvex::tool {

// "text" with quotes, backslashes and control characters escaped, as the
// NDEF module escapes text from a tag (C1 and bidirectional controls too).
std::string json_string(std::string_view text);

class JsonObject {
  public:
    JsonObject &add(std::string_view key, std::string_view text);
    JsonObject &add(std::string_view key, long long number);
    JsonObject &add_flag(std::string_view key, bool value);
    // A value that is JSON already (an object, an array).
    JsonObject &add_json(std::string_view key, std::string_view json);
    std::string str() const { return "{" + body_ + "}"; }

  private:
    JsonObject &raw(std::string_view key, std::string_view json);
    std::string body_;
};

} // namespace corvex::tool
