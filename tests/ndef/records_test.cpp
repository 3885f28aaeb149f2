// records_test.cpp - the record parser and builder against messages
// written out byte by byte after the NFC Forum record definitions (URI,
// Text, Smart Poster), every TNF, short and long records, ID fields, and
// the malformed messages the parser must refuse with a reason.
#include "hex.hpp"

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

Record rec(Tnf tnf, const std::string &type, Bytes payload, Bytes id = {}) {
    return Record{tnf, ascii(type), std::move(id), std::move(payload)};
}

// The Smart Poster of the examples: URI https://www.nfc.com, English
// title "NFC Forum", action "do"; its inner message follows the header.
const std::string poster_inner = "91 01 08 55 02 6e 66 63 2e 63 6f 6d"
                                 "11 01 0c 54 02 65 6e 4e 46 43 20 46 6f 72 "
                                 "75 6d"
                                 "51 03 01 61 63 74 00";
const std::string poster = "d1 02 23 53 70" + poster_inner;

struct Example {
    const char *name;
    std::string bytes;
    Message records;
};

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, ParseToTheRecordsAndBuildBackToTheBytes) {
    const Example &e = GetParam();
    EXPECT_EQ(parse_message(hex(e.bytes)), e.records);
    EXPECT_EQ(build_message(e.records), hex(e.bytes));
}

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
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 9),
              join(hex("c2 03 00 00 01 00"), ascii("a/b")));
    EXPECT_EQ(parse_message(built)[0].payload, payload);
    // 255 bytes still fit the short form.
    EXPECT_EQ(build_message({rec(Tnf::media, "a/b", Bytes(255, 0))})[0], 0xD2);
    // A long record is read whatever its length.
    EXPECT_EQ(parse_message(hex("c1 01 00 00 00 02 55 00 61")),
              Message{rec(Tnf::well_known, "U", hex("00 61"))});
}

struct Malformed {
    const char *name;
    const char *bytes;
    const char *reason;
};

class MalformedMessages : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedMessages, AreRefusedWithTheirReason) {
    const Malformed &m = GetParam();
    try {
        parse_message(hex(m.bytes));
        FAIL() << "parsed";
    } catch (const FormatError &e) {
        EXPECT_NE(std::string(e.what()).find(m.reason), std::string::npos)
            << e.what();
    }
}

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

TEST(Records, TheBuilderRefusesWhatTheParserWould) {
    EXPECT_THROW(build_message({}), FormatError);
    EXPECT_THROW(build_message({rec(Tnf::well_known, "", {})}), FormatError);
    EXPECT_THROW(build_message({rec(Tnf::empty, "", hex("00"))}), FormatError);
    EXPECT_THROW(build_message({rec(Tnf::media, std::string(256, 'a'), {})}),
                 FormatError);
    EXPECT_THROW(build_message({rec(Tnf::unchanged, "", {})}), FormatError);
}

TEST(Records, RoundTripsKeepEveryField) {
    const Message message = {
        rec(Tnf::well_known, "U", hex("04 61"), ascii("#1")),
        rec(Tnf::media, "image/png", Bytes(300, 0x89), Bytes(255, 'i')),
        rec(Tnf::empty, "", {}),
        rec(Tnf::external, "example.com:x", hex("00 01 02"))};
    EXPECT_EQ(parse_message(build_message(message)), message);
}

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
        UriCase{"geo:1,2", "00 67 65 6f 3a 31 2c 32"}));

TEST(Uris, BrokenPayloadsSayWhy) {
    EXPECT_THROW(decode_uri({}), FormatError);
    EXPECT_THROW(decode_uri(hex("24 61")), FormatError);
    EXPECT_THROW(decode_uri(hex("00 ff")), FormatError);
    EXPECT_THROW(uri_record(""), FormatError);
}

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

TEST(Texts, BrokenPayloadsSayWhy) {
    for (const char *payload :
         {"", "05 65 6e", "82 65 6e 00", "82 65 6e dc 00", "82 65 6e d8 3d",
          "02 65 6e ff", "02 65 0a 61"}) {
        SCOPED_TRACE(payload);
        EXPECT_THROW(decode_text(hex(payload)), FormatError);
    }
}

TEST(Texts, BuildUtf8WithTheLanguageCode) {
    EXPECT_EQ(text_record("Hello, world!", "en").payload,
              join(hex("02 65 6e"), ascii("Hello, world!")));
    EXPECT_THROW(text_record("x", ""), FormatError);
    EXPECT_THROW(text_record("x", std::string(64, 'a')), FormatError);
    EXPECT_THROW(text_record("x", "e n"), FormatError);
    EXPECT_THROW(text_record("\xff", "en"), FormatError);
}

TEST(SmartPoster, DecodesItsUriTitlesAndAction) {
    const Content c = decode(parse_message(hex(poster))[0]);
    ASSERT_TRUE(c.problem.empty()) << c.problem;
    const auto &sp = std::get<SmartPosterContent>(c.value);
    EXPECT_EQ(sp.uri, "https://www.nfc.com");
    ASSERT_EQ(sp.titles.size(), 1u);
    EXPECT_EQ(sp.titles[0].language, "en");
    EXPECT_EQ(sp.titles[0].text, "NFC Forum");
    EXPECT_EQ(sp.action, 0);
}

TEST(SmartPoster, WithoutItsOneUriIsBroken) {
    // Only the title record: MB and ME set on it.
    const Record r =
        rec(Tnf::well_known, "Sp",
            hex("d1 01 0c 54 02 65 6e 4e 46 43 20 46 6f 72 75 6d"));
    const Content c = decode(r);
    EXPECT_TRUE(std::holds_alternative<RawContent>(c.value));
    EXPECT_NE(c.problem.find("exactly one URI record"), std::string::npos)
        << c.problem;
    EXPECT_NE(decode(rec(Tnf::well_known, "Sp", hex("d1 01")))
                  .problem.find("its inner message"),
              std::string::npos);
}

} // namespace
