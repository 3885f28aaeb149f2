// describe_test.cpp - what `corvex ndef read` shows of each kind of record,
// as text and as JSON: URI in full, text with its language, the Smart
// Poster's parts, MIME text, the Wi-Fi credential without its key, hex for
// the rest, and text from the tag never reaching the terminal as control
// characters.
#include "hex.hpp"

#include "describe.hpp"

#include <gtest/gtest.h>

namespace {

using namespace corvex::ndef;
using corvex::testing::ascii;
using corvex::testing::hex;
using corvex::testing::join;

// Compares the exact text and JSON produced for records assembled in memory, without going through
// the parser. rec() turns readable strings into the byte fields of a Record, a table pairs such
// records with both expected renderings, and one parameterised body runs both renderers on each
// row. The plain tests after it cover what a row does not show well: that the Wi-Fi key stays out
// of the output, how long hex wraps, and how several records join into one JSON array.
Record rec(Tnf tnf, const std::string &type, Bytes payload, Bytes id = {}) {
    return Record{tnf, ascii(type), std::move(id), std::move(payload)};
}

// A Wi-Fi Simple Configuration credential: SSID "home", WPA2-Personal,
// AES, network key "secret12", MAC ff..ff.
const Bytes wifi = hex("10 4a 00 01 10"
                       "10 0e 00 2f"
                       "10 26 00 01 01"
                       "10 45 00 04 68 6f 6d 65"
                       "10 03 00 02 00 20"
                       "10 0f 00 02 00 08"
                       "10 27 00 08 73 65 63 72 65 74 31 32"
                       "10 20 00 06 ff ff ff ff ff ff");

// One table row: the record and its two expected renderings, compared in full, so a change of
// spacing, member order or final newline in the output has to be made here too.
struct Shown {
    const char *name;
    Record record;
    std::string text;
    std::string json;
};

// Carries the row and has no state. The plain TESTs below share its name but not this fixture; the
// rows run under the prefix Ndef/, which keeps the two apart.
class Descriptions : public ::testing::TestWithParam<Shown> {};

// Both checks are EXPECTs, so a row that fails as text still reports on its JSON. The number 1 is
// what appears as "record 1" in the expected text.
TEST_P(Descriptions, TextAndJson) {
    const Shown &s = GetParam();
    EXPECT_EQ(describe_record(s.record, 1), s.text);
    EXPECT_EQ(record_json(s.record), s.json);
}

INSTANTIATE_TEST_SUITE_P(
    Ndef, Descriptions,
    ::testing::Values(
        Shown{"uri", rec(Tnf::well_known, "U", join(hex("04"), ascii("a.b/c"))),
              "record 1: URI https://a.b/c\n",
              R"({"tnf":"well-known","type":"U","id":"","payload_length":6,)"
              R"("payload":"04612e622f63","uri":"https://a.b/c"})"},
        Shown{"text",
              rec(Tnf::well_known, "T", join(hex("02 65 6e"), ascii("Hi"))),
              "record 1: text (en): Hi\n",
              R"({"tnf":"well-known","type":"T","id":"","payload_length":5,)"
              R"("payload":"02656e4869","text":"Hi","language":"en",)"
              R"("encoding":"UTF-8"})"},
        Shown{
            "text_with_escape_and_id",
            rec(Tnf::well_known, "T",
                join(hex("02 65 6e"), ascii("a\x1b[2Jb\"")), ascii("x\x07")),
            "record 1: text (en): a\\x1b[2Jb\"\n  ID x\\x07\n",
            R"({"tnf":"well-known","type":"T","id":"x\u0007","payload_length":10,)"
            R"("payload":"02656e611b5b324a6222","text":"a\u001b[2Jb\"",)"
            R"("language":"en","encoding":"UTF-8"})"},
        // U+009B (C1 CSI) starts a terminal sequence as ESC [ does; U+202E
        // shows what follows it reversed ("gpj.exe" reads "exe.jpg").
        Shown{"text_with_c1_and_bidi_override",
              rec(Tnf::well_known, "T",
                  join(hex("02 65 6e 61 c2 9b 32 4a e2 80 ae"),
                       ascii("gpj.exe"))),
              "record 1: text (en): a\\xc2\\x9b2J\\xe2\\x80\\xaegpj.exe\n",
              R"({"tnf":"well-known","type":"T","id":"","payload_length":18,)"
              R"("payload":"02656e61c29b324ae280ae67706a2e657865",)"
              R"("text":"a\u009b2J\u202egpj.exe","language":"en",)"
              R"("encoding":"UTF-8"})"},
        // 61 e9 is no UTF-8, 61 c3 a9 is "aé": the two must not look alike.
        Shown{"type_and_id_that_are_not_utf8",
              Record{Tnf::external, hex("61 e9"), hex("61 c3 a9"), {}},
              "record 1: external type a\\xe9 (no payload)\n  ID aé\n",
              R"({"tnf":"external","type_hex":"61e9","id":"aé",)"
              R"("payload_length":0,"payload":""})"},
        Shown{
            "smart_poster",
            rec(Tnf::well_known, "Sp",
                hex("91 01 04 55 03 61 2e 62 11 01 05 54 02 65 6e 41 42"
                    "51 03 01 61 63 74 02")),
            "record 1: smart poster http://a.b\n  title (en): AB\n"
            "  action: open\n",
            R"({"tnf":"well-known","type":"Sp","id":"","payload_length":24,)"
            R"("payload":"910104550361)"
            R"(2e621101055402656e4142510301616374)"
            R"(02","uri":"http://a.b","titles":[{"language":"en","text":"AB"}],)"
            R"("action":"open","icons":[]})"},
        Shown{
            "vcard",
            rec(Tnf::media, "text/vcard",
                ascii("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n")),
            "record 1: MIME text/vcard (32 bytes):\n  BEGIN:VCARD\n  FN:Ann\n"
            "  END:VCARD\n",
            R"({"tnf":"media","type":"text/vcard","id":"","payload_length":32,)"
            R"("payload":"424547494e3a56434152440d0a464e3a416e6e0d0a454e443a)"
            R"(56434152440d0a","text":"BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"})"},
        Shown{"wifi", rec(Tnf::media, "application/vnd.wfa.wsc", wifi),
              "record 1: Wi-Fi configuration (application/vnd.wfa.wsc)\n"
              "  network home, WPA2-Personal, encryption AES, network key of 8 "
              "bytes (not shown)\n  MAC address ffffffffffff\n",
              R"({"tnf":"media","type":"application/vnd.wfa.wsc","id":"",)"
              R"("payload_length":56,"wifi":[{"ssid":"home","authentication":)"
              R"("WPA2-Personal","encryption":"AES","network_key_length":8,)"
              R"("mac":"ffffffffffff"}]})"},
        Shown{"image", rec(Tnf::media, "image/png", hex("89 50 4e 47")),
              "record 1: MIME image/png (4 bytes): 89504e47\n",
              R"({"tnf":"media","type":"image/png","id":"","payload_length":4,)"
              R"("payload":"89504e47"})"},
        Shown{"external", rec(Tnf::external, "android.com:pkg", ascii("a.b")),
              "record 1: external type android.com:pkg (3 bytes): 612e62\n",
              R"({"tnf":"external","type":"android.com:pkg","id":"",)"
              R"("payload_length":3,"payload":"612e62"})"},
        Shown{"broken_text", rec(Tnf::well_known, "T", hex("0a 65")),
              "record 1: well-known type T (2 bytes): 0a65\n  not a valid T "
              "record: the language code of 10 bytes runs past the payload of "
              "2\n",
              R"({"tnf":"well-known","type":"T","id":"","payload_length":2,)"
              R"("payload":"0a65","error":"the language code of 10 bytes runs )"
              R"(past the payload of 2"})"},
        Shown{"empty", rec(Tnf::empty, "", {}), "record 1: empty record\n",
              R"({"tnf":"empty","type":"","id":"","payload_length":0,)"
              R"("payload":""})"},
        Shown{"unknown_with_binary_type_bytes",
              rec(Tnf::reserved, "", hex("00")),
              "record 1: reserved TNF 7 (1 byte): 00\n",
              R"({"tnf":"reserved","type":"","id":"","payload_length":1,)"
              R"("payload":"00"})"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Descriptions, TheNetworkKeyAppearsNowhere) {
    const Record r = rec(Tnf::media, "application/vnd.wfa.wsc", wifi);
    EXPECT_EQ(describe_record(r, 1).find("secret12"), std::string::npos);
    EXPECT_EQ(record_json(r).find("secret12"), std::string::npos);
    // The key's bytes as hex: records of other kinds carry their payload in that form, so a search
    // for the plain text alone would miss a key printed this way.
    EXPECT_EQ(record_json(r).find("7365637265743132"), std::string::npos);
}

TEST(Descriptions, LongPayloadsWrapTheirHex) {
    // Repeats the two digits of one byte, so n counts payload bytes and not characters.
    auto ab = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "ab";
        return s;
    };
    // 40 bytes break into a line of 32 (64 digits) and one of 8 (16 digits), each indented by two
    // spaces. The index 3 shows that the record number comes from the argument.
    EXPECT_EQ(describe_record(rec(Tnf::unknown, "", Bytes(40, 0xAB)), 3),
              "record 3: unknown type (40 bytes):\n  " + ab(32) + "\n  " +
                  ab(8) + "\n");
}

TEST(Descriptions, AMessageIsAJsonArray) {
    // Two equal records keep the expectation simple: what is tested is the brackets and the single
    // comma between the objects, with no space or newline.
    EXPECT_EQ(message_json({rec(Tnf::empty, "", {}), rec(Tnf::empty, "", {})}),
              R"([{"tnf":"empty","type":"","id":"","payload_length":0,)"
              R"("payload":""},{"tnf":"empty","type":"","id":"",)"
              R"("payload_length":0,"payload":""}])");
}

} // namespace
