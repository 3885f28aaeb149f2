// json.cpp - escaping and the object builder.
#include "json.hpp"

#include "../../ndef/json.hpp"

namespace corvex::tool {

// Builds a JSON object as text. The add methods turn a value into JSON and pass it to raw, which
// escapes the key and appends the field to body_; str() adds the braces.
std::string json_string(std::string_view text) {
    return ndef::json_string(text);
}

JsonObject &JsonObject::raw(std::string_view key, std::string_view json) {
    // The comma goes before each field but the first, so body_ is complete after any call.
    // Repeated keys are not merged.
    if (!body_.empty())
        body_ += ", ";
    body_ += json_string(key);
    body_ += ": ";
    body_ += json;
    return *this;
}

JsonObject &JsonObject::add(std::string_view key, std::string_view text) {
    return raw(key, json_string(text));
}

JsonObject &JsonObject::add(std::string_view key, long long number) {
    return raw(key, std::to_string(number));
}

JsonObject &JsonObject::add_flag(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}

JsonObject &JsonObject::add_json(std::string_view key, std::string_view json) {
    return raw(key, json);
}

} // namespace corvex::tool
