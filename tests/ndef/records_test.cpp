// records_test.cpp - the record parser and builder against messages
// written out byte by byte after the NFC Forum record definitions (URI,
// Text, Smart Poster), every TNF, short and long records, ID fields, and
// the malformed messages the parser must refuse with a reason; the records
// built from their parts (Wi-Fi credential after the Wi-Fi Simple
// Configuration attributes, vCard 3.0, smart poster, Android application
// record) against bytes written out the same way.
#include "hex.hpp"

#include "builders.hpp"
#include "content.hpp"
#include "record.hpp"
#include "text_record.hpp"
#include "uri.hpp"

#include <gtest/gtest.h>

namespace {

using namespace corvex::ndef;
using corvex::testing::ascii;
using corvex::testing::hex;
using corvex::testing::join;

// Checks the record layer from both sides: bytes written by hand are parsed and decoded, and
// records are built and compared with such bytes. Most checks are tables of rows run by one
// parameterised body, with plain tests for limits and refusals. Parser and builder are tested
// first, then URI, text and smart poster contents, and last the functions that make whole records
// from their parts. Refusals arrive as FormatError, while decode() instead returns the raw content
// with a problem text. rec() is the shared shorthand for a Record with a readable type.
Record rec(Tnf tnf, const std::string &type, Bytes payload, Bytes id = {}) {
    return Record{tnf, ascii(type), std::move(id), std::move(payload)};
}

// The Smart Poster of the examples: URI https://www.nfc.com, English
// title "NFC Forum", action "do"; its inner message follows the header.
const std::string poster_inner = "91 01 08 55 02 6e 66 63 2e 63 6f 6d"
                                 "11 01 0c 54 02 65 6e 4e 46 43 20 46 6f 72 "
                                 "75 6d"
                                 "51 03 01 61 63 74 00";
// Payload length 23 hex is the 35 bytes of the inner message: 12 for the URI record, 16 for the
// title and 7 for the action. This must stay below poster_inner, because globals in one file are
// initialised in order.
const std::string poster = "d1 02 23 53 70" + poster_inner;

// Bytes and records describe the same message. The bytes are hex text in which spaces do not
// matter, so pieces can be joined without one.
struct Example {
    const char *name;
    std::string bytes;
    Message records;
};

class Examples : public ::testing::TestWithParam<Example> {};

// Runs each row in both directions, so a row's bytes must be exactly what the builder would
// choose. A short payload written in the long form would parse but be built back shorter, which is
// why that case has its own test below.
TEST_P(Examples, ParseAndBuildBack) {
    const Example &e = GetParam();
    EXPECT_EQ(parse_message(hex(e.bytes)), e.records);
    EXPECT_EQ(build_message(e.records), hex(e.bytes));
}

// In id_field, d9 differs from d1 by the bit that announces an ID, so a third length byte follows:
// type 1, payload 2, ID 3. The ID id1 then stands between the type 55 and the payload 00 61. In
// two_records the begin flag is on the first record (91) and the end flag on the last (51); a lone
// record has both (d1).
INSTANTIATE_TEST_SUITE_P(
    Ndef, Examples,
    ::testing::Values(
        Example{"uri_http_www",
                "d1 01 08 55 01 6e 66 63 2e 63 6f 6d",
                {rec(Tnf::well_known, "U", hex("01 6e 66 63 2e 63 6f 6d"))}},
        Example{"uri_tel",
                "d1 01 0d 55 05 2b 33 35 38 39 31 32 33 34 35 36 37",
                {rec(Tnf::well_known, "U",
                     join(hex("05"), ascii("+35891234567")))}},
        Example{"text_hello_world",
                "d1 01 10 54 02 65 6e 48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21",
                {rec(Tnf::well_known, "T",
                     join(hex("02 65 6e"), ascii("Hello, world!")))}},
        Example{"smart_poster",
                poster,
                {rec(Tnf::well_known, "Sp", hex(poster_inner))}},
        Example{"empty_record", "d0 00 00", {rec(Tnf::empty, "", {})}},
        Example{"id_field",
                "d9 01 02 03 55 69 64 31 00 61",
                {rec(Tnf::well_known, "U", hex("00 61"), ascii("id1"))}},
        Example{"media",
                "d2 0a 03 74 65 78 74 2f 70 6c 61 69 6e 61 62 63",
                {rec(Tnf::media, "text/plain", ascii("abc"))}},
        Example{"absolute_uri",
                "d3 0e 00 68 74 74 70 3a 2f 2f 61 2e 62 2f 63 2f 64",
                {rec(Tnf::absolute_uri, "http://a.b/c/d", {})}},
        Example{"external",
                "d4 0f 03 61 6e 64 72 6f 69 64 2e 63 6f 6d 3a 70 6b 67 61 62 "
                "63",
                {rec(Tnf::external, "android.com:pkg", ascii("abc"))}},
        Example{
            "unknown", "d5 00 02 ab cd", {rec(Tnf::unknown, "", hex("ab cd"))}},
        Example{"reserved_read_as_unknown",
                "d7 00 01 ff",
                {rec(Tnf::reserved, "", hex("ff"))}},
        Example{"two_records",
                "91 01 02 55 00 61 51 01 03 54 02 65 6e",
                {rec(Tnf::well_known, "U", hex("00 61")),
                 rec(Tnf::well_known, "T", hex("02 65 6e"))}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Records, PayloadsFrom256BytesTakeTheLongForm) {
    const Bytes payload(256, 0x41);
    const Bytes built = build_message({rec(Tnf::media, "a/b", payload)});
    // Nine bytes: the flags, type length 3, the payload length 256 as the four bytes 00 00 01 00,
    // and the type a/b. The flags are c2 and not d2 because the short-record bit, 10 hex, is off.
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 9),
              join(hex("c2 03 00 00 01 00"), ascii("a/b")));
    EXPECT_EQ(parse_message(built)[0].payload, payload);
    // 255 bytes still fit the short form.
    EXPECT_EQ(build_message({rec(Tnf::media, "a/b", Bytes(255, 0))})[0], 0xD2);
    // A long record is read whatever its length.
    EXPECT_EQ(parse_message(hex("c1 01 00 00 00 02 55 00 61")),
              Message{rec(Tnf::well_known, "U", hex("00 61"))});
}

// The reason is a part of the expected message, so a row can pick out the words and numbers that
// matter.
struct Malformed {
    const char *name;
    const char *bytes;
    const char *reason;
};

class MalformedMessages : public ::testing::TestWithParam<Malformed> {};

// Catches the exception by hand because the wording is checked as well as the type. A typing
// mistake in a row's hex throws std::invalid_argument, which is not caught here and fails the
// test, so it cannot pass for a refusal.
TEST_P(MalformedMessages, RefusedWithReason) {
    const Malformed &m = GetParam();
    try {
        parse_message(hex(m.bytes));
        // FAIL returns from the test, so a message that parses does not end as a pass.
        FAIL() << "parsed";
    } catch (const FormatError &e) {
        EXPECT_NE(std::string(e.what()).find(m.reason), std::string::npos)
            << e.what();
    }
}

// payload_past_the_end needs 1 + 0 + 9 = 10 bytes after its header and has 3.
// long_length_past_the_end announces ffffffff bytes: added to the type's one byte in 32 bits, the
// sum would wrap to 0 and seem to fit, so it must be formed in a wider type or checked another
// way. header_cut_short has the ID bit set and so needs three length bytes after the flags, of
// which one is there.
INSTANTIATE_TEST_SUITE_P(
    Ndef, MalformedMessages,
    ::testing::Values(
        Malformed{"empty", "", "the message is empty"},
        Malformed{"chunked", "b1 01 01 55 00", "record 1: chunked records"},
        Malformed{"payload_past_the_end", "d1 01 09 55 00 61",
                  "record 1: type, ID and payload of 1 + 0 + 9 bytes run past "
                  "the end of the message (3 bytes left)"},
        Malformed{"long_length_past_the_end", "c1 01 ff ff ff ff 55",
                  "1 + 0 + 4294967295 bytes run past"},
        Malformed{"header_cut_short", "d9 01",
                  "record 1: its header needs 3 "
                  "more bytes, the message has 1"},
        Malformed{"no_message_begin", "51 01 01 55 00",
                  "record 1: the first record lacks the message begin flag"},
        Malformed{"begin_inside", "91 01 01 55 00 d1 01 01 55 00",
                  "record 2: the message begin flag (MB) is set inside"},
        Malformed{"no_message_end", "91 01 01 55 00",
                  "record 1: the message ends without the message end flag"},
        Malformed{"bytes_after_the_end", "d1 01 01 55 00 00 00",
                  "2 bytes follow the record with the message end flag"},
        Malformed{"empty_record_with_payload", "d0 00 01 00",
                  "an empty record (TNF 0) carries no type, ID or payload"},
        Malformed{"well_known_without_type", "d1 00 00",
                  "a record of TNF well-known needs a type"},
        Malformed{"unknown_with_type", "d5 01 00 55",
                  "a record of TNF unknown has no type"},
        Malformed{"unchanged_outside_a_chunk", "d6 00 00",
                  "TNF unchanged (6) belongs to the middle of a chunked"}),
    [](const auto &p) { return std::string(p.param.name); });

// Keeps the builder from producing messages that parse_message would not take back: no records at
// all, a missing type, an empty record with content, or TNF unchanged.
TEST(Records, TheBuilderRefusesWhatTheParserWould) {
    EXPECT_THROW(build_message({}), FormatError);
    EXPECT_THROW(build_message({rec(Tnf::well_known, "", {})}), FormatError);
    EXPECT_THROW(build_message({rec(Tnf::empty, "", hex("00"))}), FormatError);
    // The type length is a single byte, so 255 is the longest type that can be written.
    EXPECT_THROW(build_message({rec(Tnf::media, std::string(256, 'a'), {})}),
                 FormatError);
    EXPECT_THROW(build_message({rec(Tnf::unchanged, "", {})}), FormatError);
}

TEST(Records, RoundTripsKeepEveryField) {
    // Mixes the forms in one message: the second record needs the long payload length and has the
    // longest ID a length byte can give, and an empty record stands in the middle, where it has
    // neither the begin nor the end flag.
    const Message message = {
        rec(Tnf::well_known, "U", hex("04 61"), ascii("#1")),
        rec(Tnf::media, "image/png", Bytes(300, 0x89), Bytes(255, 'i')),
        rec(Tnf::empty, "", {}),
        rec(Tnf::external, "example.com:x", hex("00 01 02"))};
    EXPECT_EQ(parse_message(build_message(message)), message);
}

// The payload is hex text whose first two characters are the prefix code; the test's name is made
// from them.
struct UriCase {
    const char *uri;
    const char *payload;
};

class Uris : public ::testing::TestWithParam<UriCase> {};

TEST_P(Uris, TakeTheLongestPrefixOutAndPutItBack) {
    const UriCase &c = GetParam();
    const Record r = uri_record(c.uri);
    EXPECT_EQ(r.payload, hex(c.payload));
    EXPECT_EQ(decode_uri(r.payload), c.uri);
}

// Several prefixes contain one another: urn:epc:id: is 1e, urn:epc: is 22 and urn: is 13, so a
// search that stops at the first match could go wrong. geo: has no code, so the payload is 00 and
// the whole URI. Test names must be unique, so a new row needs a code not yet used here.
INSTANTIATE_TEST_SUITE_P(
    Ndef, Uris,
    ::testing::Values(
        UriCase{"http://www.nfc.com", "01 6e 66 63 2e 63 6f 6d"},
        UriCase{"https://www.a.b", "02 61 2e 62"},
        UriCase{"http://a.b", "03 61 2e 62"}, UriCase{"https://a", "04 61"},
        UriCase{"tel:+1", "05 2b 31"}, UriCase{"mailto:a@b", "06 61 40 62"},
        UriCase{"ftp://anonymous:anonymous@h", "07 68"},
        UriCase{"ftp://ftp.h", "08 68"}, UriCase{"ftp://h", "0d 68"},
        UriCase{"urn:epc:id:x", "1e 78"}, UriCase{"urn:epc:x", "22 78"},
        UriCase{"urn:nfc:x", "23 78"}, UriCase{"urn:x", "13 78"},
        UriCase{"geo:1,2", "00 67 65 6f 3a 31 2c 32"}),
    // Each case by its prefix code, the payload's first byte.
    [](const auto &p) { return "code" + std::string(p.param.payload, 2); });

TEST(Uris, BrokenPayloadsSayWhy) {
    EXPECT_THROW(decode_uri({}), FormatError);
    // 24 is one past the highest prefix code, 23.
    EXPECT_THROW(decode_uri(hex("24 61")), FormatError);
    // The prefix code is valid, but the byte ff cannot occur in UTF-8.
    EXPECT_THROW(decode_uri(hex("00 ff")), FormatError);
    EXPECT_THROW(uri_record(""), FormatError);
}

// The text is expected in UTF-8 whatever the payload used; utf16 records which encoding was
// stored.
struct TextCase {
    const char *name;
    const char *payload;
    const char *language;
    const char *text;
    bool utf16;
};

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, DecodeToUtf8WithTheirLanguage) {
    const TextCase &c = GetParam();
    const TextContent t = decode_text(hex(c.payload));
    EXPECT_EQ(t.language, c.language);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.utf16, c.utf16);
}

// The first payload byte holds the length of the language code, plus 80 hex for UTF-16: 82 is
// UTF-16 with two letters. Without a byte order mark UTF-16 is read as big-endian; with one, the
// mark sets the order and is left out of the text. The pair d83d de00 is U+1F600, f0 9f 98 80 in
// UTF-8. The umlaut literal is split because the e after \xbc would be read as another hex digit
// of the escape.
INSTANTIATE_TEST_SUITE_P(
    Ndef, Texts,
    ::testing::Values(
        TextCase{"utf8", "02 65 6e 48 69", "en", "Hi", false},
        TextCase{"utf8_umlaut", "05 64 65 2d 43 48 47 72 c3 bc 65 7a 69",
                 "de-CH",
                 "Gr\xc3\xbc"
                 "ezi",
                 false},
        TextCase{"utf16_big_endian", "82 65 6e 00 48 00 69", "en", "Hi", true},
        TextCase{"utf16_bom_big", "82 65 6e fe ff 00 48 00 69", "en", "Hi",
                 true},
        TextCase{"utf16_bom_little", "82 65 6e ff fe 48 00 69 00", "en", "Hi",
                 true},
        TextCase{"utf16_surrogate_pair", "82 65 6e d8 3d de 00", "en",
                 "\xf0\x9f\x98\x80", true},
        TextCase{"no_language", "00 61", "", "a", false}),
    [](const auto &p) { return std::string(p.param.name); });

// In order: no first byte, a language code longer than the payload, half a UTF-16 unit, a low
// surrogate alone, a high surrogate with nothing after it, a byte that is not UTF-8, and a line
// feed inside the language code.
TEST(Texts, BrokenPayloadsSayWhy) {
    for (const char *payload :
         {"", "05 65 6e", "82 65 6e 00", "82 65 6e dc 00", "82 65 6e d8 3d",
          "02 65 6e ff", "02 65 0a 61"}) {
        // The payloads share one check, so the trace tells which of them failed.
        SCOPED_TRACE(payload);
        EXPECT_THROW(decode_text(hex(payload)), FormatError);
    }
}

TEST(Texts, BuildUtf8WithTheLanguageCode) {
    EXPECT_EQ(text_record("Hello, world!", "en").payload,
              join(hex("02 65 6e"), ascii("Hello, world!")));
    // Stricter than decoding, which accepts a payload without a language code (the no_language row
    // above).
    EXPECT_THROW(text_record("x", ""), FormatError);
    // The length of the code has six bits in the first payload byte, so 63 is the longest.
    EXPECT_THROW(text_record("x", std::string(64, 'a')), FormatError);
    EXPECT_THROW(text_record("x", "e n"), FormatError);
    EXPECT_THROW(text_record("\xff", "en"), FormatError);
}

TEST(SmartPoster, DecodesItsUriTitlesAndAction) {
    const Content c = decode(parse_message(hex(poster))[0]);
    // Stops here when decoding failed: the value would then be of another type, and std::get below
    // would throw without showing the reason.
    ASSERT_TRUE(c.problem.empty()) << c.problem;
    const auto &sp = std::get<SmartPosterContent>(c.value);
    EXPECT_EQ(sp.uri, "https://www.nfc.com");
    ASSERT_EQ(sp.titles.size(), 1u);
    EXPECT_EQ(sp.titles[0].language, "en");
    EXPECT_EQ(sp.titles[0].text, "NFC Forum");
    // The action is the single payload byte 00 of the inner record of type act.
    EXPECT_EQ(sp.action, 0);
}

TEST(SmartPoster, WithoutItsOneUriIsBroken) {
    // Only the title record: MB and ME set on it.
    const Record r =
        rec(Tnf::well_known, "Sp",
            hex("d1 01 0c 54 02 65 6e 4e 46 43 20 46 6f 72 75 6d"));
    // decode() does not throw for a broken record. It keeps the value as RawContent and puts the
    // reason in problem, so a reader can still show the bytes.
    const Content c = decode(r);
    EXPECT_TRUE(std::holds_alternative<RawContent>(c.value));
    EXPECT_NE(c.problem.find("exactly one URI record"), std::string::npos)
        << c.problem;
    // The inner message stops after its type length, so this failure comes from parsing it, and
    // the problem text says that the inner message is at fault.
    EXPECT_NE(decode(rec(Tnf::well_known, "Sp", hex("d1 01")))
                  .problem.find("its inner message"),
              std::string::npos);
}

} // namespace

namespace {

// The record is the builder's result, made while the table is set up, so a builder that throws
// does so before the test body runs.
struct Built {
    const char *name;
    corvex::ndef::Record record;
    std::string bytes; // the message of that one record
};

class Builders : public ::testing::TestWithParam<Built> {};

// Wraps the record in a message of its own, so the expected bytes begin with a header that has
// both the begin and end flags.
TEST_P(Builders, GiveTheBytesOfTheDefinitions) {
    EXPECT_EQ(corvex::ndef::build_message({GetParam().record}),
              corvex::testing::hex(GetParam().bytes));
}

using namespace corvex::ndef;
using corvex::testing::ascii;
using corvex::testing::hex;

// Lets the expected bytes show text as text; hex() turns the result back into the same bytes.
std::string ascii_hex(const std::string &text) {
    return to_hex(ascii(text));
}

// The lengths cover the parts that follow. In wifi_wpa2 the credential is 2f hex, 47 bytes, and
// the payload 42 hex, 66 bytes, because the last attribute of 10 bytes stands outside the
// credential. An open network still carries a key attribute, of length 0. The vCard name has its
// comma, semicolon and backslash escaped, and goes whole into the first of N's five fields. The
// poster has no action record, so its title record has the end flag (51).
INSTANTIATE_TEST_SUITE_P(
    Ndef, Builders,
    ::testing::Values(
        Built{"wifi_wpa2",
              wifi_record({ascii("home"), WifiAuth::wpa2, ascii("secret12")}),
              "d2 17 42" + ascii_hex("application/vnd.wfa.wsc") +
                  "10 4a 00 01 10"
                  "10 0e 00 2f"
                  "10 26 00 01 01"
                  "10 45 00 04 68 6f 6d 65"
                  "10 03 00 02 00 20"
                  "10 0f 00 02 00 08"
                  "10 27 00 08 73 65 63 72 65 74 31 32"
                  "10 20 00 06 ff ff ff ff ff ff"
                  "10 49 00 06 00 37 2a 00 01 20"},
        Built{"wifi_open", wifi_record({ascii("cafe"), WifiAuth::open, {}}),
              "d2 17 3a" + ascii_hex("application/vnd.wfa.wsc") +
                  "10 4a 00 01 10"
                  "10 0e 00 27"
                  "10 26 00 01 01"
                  "10 45 00 04 63 61 66 65"
                  "10 03 00 02 00 01"
                  "10 0f 00 02 00 01"
                  "10 27 00 00"
                  "10 20 00 06 ff ff ff ff ff ff"
                  "10 49 00 06 00 37 2a 00 01 20"},
        Built{"vcard",
              vcard_record({"Ada, Countess; of \\L",
                            {"+44 20 7946 0000"},
                            {"ada@example.org"},
                            {"https://example.org/ada"}}),
              "d2 0a aa" + ascii_hex("text/vcard") +
                  ascii_hex("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                            "N:Ada\\, Countess\\; of \\\\L;;;;\r\n"
                            "FN:Ada\\, Countess\\; of \\\\L\r\n"
                            "TEL:+44 20 7946 0000\r\n"
                            "EMAIL:ada@example.org\r\n"
                            "URL:https://example.org/ada\r\n"
                            "END:VCARD\r\n")},
        Built{"smart_poster",
              smart_poster_record("https://www.nfc-forum.org",
                                  {{"NFC Forum", "en"}}),
              "d1 02 22 53 70"
              "91 01 0e 55 02" +
                  ascii_hex("nfc-forum.org") + "51 01 0c 54 02 65 6e" +
                  ascii_hex("NFC Forum")},
        Built{"android_application", android_app_record("com.example.app"),
              "d4 0f 0f" + ascii_hex("android.com:pkg") +
                  ascii_hex("com.example.app")}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Builders, WhatTheyBuildReadsBackAsItWasGiven) {
    // A passphrase ends at 63 characters; 64 are accepted as the hex form of the key, and the
    // letter a is a hex digit.
    const Content wifi = decode(
        wifi_record({ascii("home"), WifiAuth::wpa_wpa2, Bytes(64, 'a')}));
    ASSERT_TRUE(std::holds_alternative<WifiContent>(wifi.value));
    const WifiCredential &c =
        std::get<WifiContent>(wifi.value).credentials.at(0);
    EXPECT_EQ(c.ssid, ascii("home"));
    // The mixed mode names both authentication types and both ciphers, joined by a slash.
    EXPECT_EQ(c.authentication, "WPA-Personal/WPA2-Personal");
    EXPECT_EQ(c.encryption, "TKIP/AES");
    EXPECT_EQ(c.key_length, 64u);
    // Two titles in different languages: each becomes a record of its own inside the poster, and
    // both must come back.
    const Content sp =
        decode(smart_poster_record("tel:+358", {{"Hi", "en"}, {"Moi", "fi"}}));
    ASSERT_TRUE(std::holds_alternative<SmartPosterContent>(sp.value));
    EXPECT_EQ(std::get<SmartPosterContent>(sp.value).uri, "tel:+358");
    EXPECT_EQ(std::get<SmartPosterContent>(sp.value).titles.size(), 2u);
}

TEST(Builders, RefuseWhatCannotGoIntoTheirRecord) {
    // Returns the refusal's message, or "built" when nothing was thrown. That word contains none
    // of the expected parts, so a builder that accepts a bad value fails the comparison.
    auto error = [](auto &&build) -> std::string {
        try {
            build();
        } catch (const FormatError &e) {
            return e.what();
        }
        return "built";
    };
    // Each pair holds the message already obtained and a part it must contain; the builders run
    // while this list is made, before the loop.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {error([] {
             wifi_record({{}, WifiAuth::wpa2, ascii("secret12")});
         }),
         "an SSID has 1 to 32 bytes, this one 0"},
        {error([] {
             wifi_record({ascii("h"), WifiAuth::wpa2, ascii("short")});
         }),
         "the one given has 5 bytes"},
        {error([] {
             // Nine bytes are long enough for a key, so it is the line feed that gets it refused.
             wifi_record({ascii("h"), WifiAuth::wpa, ascii("secret\n12")});
         }),
         "not all of them printable"},
        {error([] {
             wifi_record({ascii("h"), WifiAuth::open, ascii("x")});
         }),
         "an open network has no key"},
        {error([] {
             // A line break would end the name's line and let TEL:1 become a property of its own
             // in the card.
             vcard_record({"Ada\r\nTEL:1", {}, {}, {}});
         }),
         "the vCard's name holds a control character"},
        {error([] {
             vcard_record({"", {}, {}, {}});
         }),
         "the vCard's name is empty"},
        {error([] {
             vcard_record({"Ada", {"\x1b[2J"}, {}, {}});
         }),
         "the vCard's phone holds a control character"},
        {error([] { android_app_record("com"); }),
         "at least two (com.example.app)"},
        {error([] { android_app_record("com..x"); }), "each beginning"},
        {error([] { android_app_record("1com.x"); }), "each beginning"},
        {error([] { smart_poster_record("", {}); }), "URI"},
    };
    for (const auto &[got, part] : cases)
        EXPECT_NE(got.find(part), std::string::npos) << got << " / " << part;
    // A refused key is never repeated.
    EXPECT_EQ(error([] {
                  // The same call stands in the list above, which shows that it is refused; here
                  // the message must not contain the key.
                  wifi_record({ascii("h"), WifiAuth::wpa2, ascii("short")});
              }).find("short"),
              std::string::npos);
}

} // namespace
