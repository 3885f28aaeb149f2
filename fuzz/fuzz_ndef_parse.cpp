// fuzz_ndef_parse.cpp - the NDEF message parser and everything that reads a
// parsed record (the Smart Poster's inner message, Text, URI, Wi-Fi), from
// an exact-size copy of the input, so any read past the message is seen.
// A message that parses builds into bytes that parse back to the same
// records, and its JSON and text forms hold no raw control character.
#include "fuzz_support.hpp"

#include "describe.hpp"
#include "record.hpp"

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
    for (std::size_t i = 0; i < message.size(); ++i) {
        const std::string text = describe_record(message[i], i + 1);
        for (char c : text)
            corvex::fuzz::check(c == '\n' ||
                                    static_cast<unsigned char>(c) >= 0x20,
                                "the text form shows no control character");
    }
    for (char c : json)
        corvex::fuzz::check(static_cast<unsigned char>(c) >= 0x20,
                            "JSON holds no raw control character");
    return 0;
}
