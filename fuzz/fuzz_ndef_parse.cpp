// fuzz_ndef_parse.cpp - the NDEF message parser and everything that reads a
// parsed record (the Smart Poster's inner message, Text, URI, Wi-Fi), from
// an exact-size copy of the input, so any read past the message is seen.
// A message that parses builds into bytes that parse back to the same
// records, and its JSON and text forms hold no raw control character (C0,
// DEL, C1 or bidirectional control) and are UTF-8.
#include "fuzz_support.hpp"

#include "describe.hpp"
#include "record.hpp"
#include "text.hpp"

namespace {

// True when `text` is UTF-8 without a control character but those allowed.
bool shows_no_control(const std::string &text, bool newlines) {
    using namespace corvex::ndef;
    const View bytes(reinterpret_cast<const std::uint8_t *>(text.data()),
                     text.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = utf8_sequence(bytes, i, cp);
        if (len == 0 || (is_control(cp) && !(newlines && cp == '\n')))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    using namespace corvex::ndef;
    const auto copy = corvex::fuzz::exact_copy(data, size);
    Message message;
    try {
        message = parse_message(View(copy.get(), size));
    } catch (const FormatError &) {
        return 0;
    }
    corvex::fuzz::check(!message.empty(), "a parsed message has a record");
    const Bytes built = build_message(message);
    corvex::fuzz::check(parse_message(built) == message,
                        "a built message parses back to its records");
    const std::string json = message_json(message);
    for (std::size_t i = 0; i < message.size(); ++i)
        corvex::fuzz::check(
            shows_no_control(describe_record(message[i], i + 1), true),
            "the text form shows no control character");
    corvex::fuzz::check(shows_no_control(json, false),
                        "JSON holds no raw control character");
    return 0;
}
