// c_api_test.cpp - libcorvex_ndef's C entry points as a C caller sees them
// through the shared library: the JSON of a message, messages built from a
// URI, a text and a MIME type, the buffer rules and the result codes.
#include "hex.hpp"

#include "corvex_ndef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvex::testing::hex;
using Bytes = std::vector<unsigned char>;

// Calls the C entry points and checks the result code together with what lands in the caller's
// buffer and in the length behind the last pointer. Parsing starts from bytes and yields JSON;
// building starts from strings and yields message bytes. The same buffer also receives the reason
// when a value or message is malformed, and a call refused for lack of space reports the size to
// allocate for the next one.
TEST(CApi, ParsesAMessageIntoJson) {
    const Bytes message = hex("d1 01 08 55 01 6e 66 63 2e 63 6f 6d");
    char json[256];
    size_t len = 0;
    ASSERT_EQ(corvex_ndef_parse_json(message.data(), message.size(), json,
                                     sizeof json, &len),
              CORVEX_NDEF_OK);
    const std::string expected =
        R"([{"tnf":"well-known","type":"U","id":"","payload_length":8,)"
        R"("payload":"016e66632e636f6d","uri":"http://www.nfc.com"}])";
    EXPECT_EQ(std::string(json), expected);
    EXPECT_EQ(len, expected.size());
}

TEST(CApi, ABufferTooSmallGetsNothingAndTheSizeNeeded) {
    const Bytes message = hex("d0 00 00");
    // The text is a sentinel: it must survive the refused call, so not even a partial result or a
    // NUL may be written.
    char json[8] = "unset";
    size_t len = 0;
    EXPECT_EQ(corvex_ndef_parse_json(message.data(), message.size(), json,
                                     sizeof json, &len),
              CORVEX_NDEF_ERR_SPACE);
    EXPECT_STREQ(json, "unset");
    // The reported length leaves out the terminating NUL, hence the extra byte.
    std::vector<char> big(len + 1);
    EXPECT_EQ(corvex_ndef_parse_json(message.data(), message.size(), big.data(),
                                     big.size(), &len),
              CORVEX_NDEF_OK);
    // Exactly the text and its NUL: one byte less is too small.
    EXPECT_EQ(corvex_ndef_parse_json(message.data(), message.size(), big.data(),
                                     len, &len),
              CORVEX_NDEF_ERR_SPACE);
}

TEST(CApi, BadBytesGiveTheReason) {
    char json[200];
    size_t len = 0;
    // The header announces 1 type byte and 9 payload bytes, but two bytes follow it.
    const Bytes truncated = hex("d1 01 09 55 00");
    EXPECT_EQ(corvex_ndef_parse_json(truncated.data(), truncated.size(), json,
                                     sizeof json, &len),
              CORVEX_NDEF_ERR_FORMAT);
    EXPECT_NE(std::string(json).find("run past the end of the message"),
              std::string::npos)
        << json;
    // A null pointer with length 0 counts as an empty message, a format error; with length 3 it is
    // a bad argument.
    EXPECT_EQ(corvex_ndef_parse_json(nullptr, 0, json, sizeof json, &len),
              CORVEX_NDEF_ERR_FORMAT);
    EXPECT_NE(std::string(json).find("empty"), std::string::npos);
    EXPECT_EQ(corvex_ndef_parse_json(nullptr, 3, json, sizeof json, &len),
              CORVEX_NDEF_ERR_ARGUMENT);
    EXPECT_EQ(corvex_ndef_parse_json(truncated.data(), truncated.size(), json,
                                     sizeof json, nullptr),
              CORVEX_NDEF_ERR_ARGUMENT);
}

TEST(CApi, BuildsUriTextAndMimeMessages) {
    unsigned char out[64];
    size_t len = 0;
    ASSERT_EQ(
        corvex_ndef_build_uri("http://www.nfc.com", out, sizeof out, &len),
        CORVEX_NDEF_OK);
    EXPECT_EQ(Bytes(out, out + len),
              hex("d1 01 08 55 01 6e 66 63 2e 63 6f 6d"));
    // The payload of 5 is one byte 02 for the length of "en", two for the code and two for the
    // text.
    ASSERT_EQ(corvex_ndef_build_text("Hi", "en", out, sizeof out, &len),
              CORVEX_NDEF_OK);
    EXPECT_EQ(Bytes(out, out + len), hex("d1 01 05 54 02 65 6e 48 69"));
    const unsigned char data[] = {'a', 'b'};
    ASSERT_EQ(corvex_ndef_build_mime("text/plain", data, sizeof data, out,
                                     sizeof out, &len),
              CORVEX_NDEF_OK);
    EXPECT_EQ(Bytes(out, out + len),
              hex("d2 0a 02 74 65 78 74 2f 70 6c 61 69 6e 61 62"));
    // Five bytes cannot hold the message, yet the length is still set: 3 header bytes, 1 type byte
    // and 8 of payload make 12.
    EXPECT_EQ(corvex_ndef_build_uri("http://www.nfc.com", out, 5, &len),
              CORVEX_NDEF_ERR_SPACE);
    EXPECT_EQ(len, 12u);
}

TEST(CApi, ValuesThatCannotBeBuiltAreRefused) {
    unsigned char out[128];
    size_t len = 0;
    EXPECT_EQ(corvex_ndef_build_uri("", out, sizeof out, &len),
              CORVEX_NDEF_ERR_FORMAT);
    EXPECT_EQ(corvex_ndef_build_text("x", "not a code", out, sizeof out, &len),
              CORVEX_NDEF_ERR_FORMAT);
    // The reason goes into the byte buffer as text, and the length says how much of it there is.
    EXPECT_NE(
        std::string(reinterpret_cast<char *>(out), len).find("language code"),
        std::string::npos);
    // Null data of size 0 is no argument error; the type without a subtype gives the format error.
    EXPECT_EQ(
        corvex_ndef_build_mime("plain", nullptr, 0, out, sizeof out, &len),
        CORVEX_NDEF_ERR_FORMAT);
    EXPECT_EQ(corvex_ndef_build_text(nullptr, "en", out, sizeof out, &len),
              CORVEX_NDEF_ERR_ARGUMENT);
}

} // namespace
