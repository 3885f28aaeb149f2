// tag_api_test.cpp - libcorvex_ndef's tag entry points as a C caller sees
// them, through the shared libraries against a corvex-sim process: each
// tag type found by the card layer read and written, the first NDEF tag
// found in the tool's order, every refusal a result code with the tag's
// words and the tag as it was, a card that left told from a line that
// failed, and the argument and buffer rules.
#include "hex.hpp"

#include "simulator.hpp"

#include "corvex.h"
#include "corvex_ndef.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using corvex::testing::hex;
using Bytes = std::vector<unsigned char>;

// What the simulator's tags hold: https://example.org/corvex as a URI
// record, "Hello, corvex!" as an English text record.
const Bytes url_message =
    hex("d1 01 13 55 04 65 78 61 6d 70 6c 65 2e 6f 72 67 2f 63 6f 72 76 65 "
        "78");
const Bytes text_message =
    hex("d1 01 11 54 02 65 6e 48 65 6c 6c 6f 2c 20 63 6f 72 76 65 78 21");

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A corvex-sim process and a reader opened on it.
class Field {
  public:
    // The socket path joins the process id and a counter that goes up for each Field, so test
    // programs running side by side, or two Fields alive in one test, get different control
    // sockets. The path goes into the options before the simulator is constructed, and the reader
    // is opened last because its port name comes from that simulator.
    explicit Field(std::vector<std::string> options)
        : control_(std::filesystem::temp_directory_path() /
                   ("corvex-tag-api-" + std::to_string(getpid()) + "-" +
                    std::to_string(++count_))) {
        options.push_back("--control=" + control_);
        sim_ = std::make_unique<corvex::sim::SimulatorProcess>(options);
        icdev_ = corvex_open(sim_->port().c_str(), 19200);
    }
    ~Field() { close(); }
    int icdev() const { return icdev_; }
    void close() {
        // Closing sets the handle to -1, so a second call does nothing. The last test relies on
        // this: it closes the reader by hand and the destructor then calls close() again. A handle
        // that is not positive, as before any open, is never passed to corvex_close.
        if (icdev_ > 0)
            corvex_close(icdev_);
        icdev_ = -1;
    }

    // The one card the probe finds (a failure when it finds none).
    corvex_card card(unsigned probe) const {
        // The array starts zeroed, so when the scan finds nothing the caller gets an all-zero card
        // after the recorded failure. The checks are EXPECT and not ASSERT because gtest's fatal
        // assertions return without a value and can't be used in a function that returns one.
        corvex_card cards[CORVEX_MAX_CARDS] = {};
        size_t found = 0;
        EXPECT_EQ(corvex_scan(icdev_, cards, CORVEX_MAX_CARDS, &found, probe),
                  CORVEX_OK);
        EXPECT_EQ(found, 1u) << probe;
        return cards[0];
    }

    // One command of the field control ("remove ntag"); its answer.
    std::string control(const std::string &command) const {
        // One connection carries one command. If connecting or sending fails the answer stays
        // empty, so the callers' comparison with "ok" fails and no separate error path is needed.
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // std::string::copy adds no terminator. Copying at most one byte less than the array
        // leaves the last zero of the value-initialised address in place, so the path stays
        // terminated.
        control_.copy(address.sun_path, sizeof address.sun_path - 1);
        std::string answer;
        if (connect(s, reinterpret_cast<sockaddr *>(&address),
                    sizeof address) == 0 &&
            write(s, (command + "\n").data(), command.size() + 1) ==
                static_cast<ssize_t>(command.size() + 1)) {
            // Reads byte by byte up to the newline, which is dropped. End of stream or a read
            // error also ends the loop, with whatever had arrived by then.
            char c = 0;
            while (read(s, &c, 1) == 1 && c != '\n')
                answer += c;
        }
        ::close(s);
        return answer;
    }

  private:
    static inline int count_ = 0;
    std::string control_;
    // Destroyed after the destructor's body has run, so the reader is closed while its simulator
    // still exists. It is a pointer because the process can be constructed only once the control
    // option has been added.
    std::unique_ptr<corvex::sim::SimulatorProcess> sim_;
    int icdev_ = -1;
};

// The result of one library call, copied out of its buffers so that outcomes can be compared after
// later calls. Writes leave the message empty.
struct Outcome {
    int code = 0;
    Bytes message;
    std::string why;
};

Outcome read_tag(const Field &f, const corvex_card &card,
                 const unsigned char *password = nullptr) {
    Outcome o;
    // The buffer has the library's largest message size because the reported length is used below
    // as a range end. A call with too small a buffer reports the full length, as the last test
    // shows with 23 for 8 bytes, and that range would run past the end.
    Bytes buffer(CORVEX_NDEF_MAX_MESSAGE);
    size_t length = 0;
    // A marker that the library has to overwrite. The tests expect an empty reason after a
    // successful read, which would not hold if the call left the buffer alone.
    char why[512] = "unset";
    o.code = corvex_ndef_read_tag(f.icdev(), &card, password, buffer.data(),
                                  buffer.size(), &length, why, sizeof why);
    o.message.assign(buffer.begin(), buffer.begin() + long(length));
    o.why = why;
    return o;
}

Outcome write_tag(const Field &f, const corvex_card &card, const Bytes &message,
                  const unsigned char *password = nullptr) {
    Outcome o;
    char why[512] = "unset";
    o.code = corvex_ndef_write_tag(f.icdev(), &card, password, message.data(),
                                   message.size(), why, sizeof why);
    o.why = why;
    return o;
}

// Returns the document as a string up to its terminator. The buffer starts zeroed, so if the call
// fails without writing to it the result is an empty string next to the recorded failure.
std::string read_json(const Field &f, const corvex_card &card) {
    std::vector<char> json(1 << 16);
    size_t length = 0;
    char why[512];
    EXPECT_EQ(corvex_ndef_read_tag_json(f.icdev(), &card, nullptr, json.data(),
                                        json.size(), &length, why, sizeof why),
              CORVEX_NDEF_OK)
        << why;
    return json.data();
}

// The expected "records" text comes from the library's own parser, so the tag test checks that
// reading a tag as JSON and parsing the same bytes agree, without spelling out the records for
// each tag.
std::string parsed(const Bytes &message) {
    char json[1024];
    size_t length = 0;
    EXPECT_EQ(corvex_ndef_parse_json(message.data(), message.size(), json,
                                     sizeof json, &length),
              CORVEX_NDEF_OK);
    return json;
}

Bytes text(const char *words) {
    unsigned char out[512];
    size_t length = 0;
    EXPECT_EQ(corvex_ndef_build_text(words, "en", out, sizeof out, &length),
              CORVEX_NDEF_OK);
    return Bytes(out, out + length);
}

// The message is held by pointer to one of the constants above, which live as long as the program.
// The tag text may be only a beginning: the iso15693 case stops after the UID, so the fields after
// it are not compared.
struct TagCase {
    const char *name;
    std::vector<std::string> options;
    unsigned probe;
    const Bytes *holds;
    const char *tag; // the start of the JSON's "tag" object
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TagCase.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TagCase &t, std::ostream *out) {
    *out << t.name;
}

class EachTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(EachTag, ReadsWritesAndReadsBackThroughTheCardLayer) {
    const TagCase &t = GetParam();
    Field f(t.options);
    const corvex_card card = f.card(t.probe);
    Outcome o = read_tag(f, card);
    ASSERT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
    EXPECT_EQ(o.message, *t.holds);
    EXPECT_EQ(o.why, "");
    const std::string json = read_json(f, card);
    // Searching backwards from position 0 can match only at position 0, so this is a starts-with
    // test that doesn't scan the whole document.
    EXPECT_EQ(json.rfind(std::string("{\"tag\": ") + t.tag, 0), 0u) << json;
    EXPECT_TRUE(has(json, ",\n \"records\": " + parsed(*t.holds) + "}"))
        << json;

    const Bytes message = text("written through the reader");
    o = write_tag(f, card, message);
    ASSERT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
    EXPECT_EQ(read_tag(f, card).message, message);
    // An empty message is a message too.
    ASSERT_EQ(write_tag(f, card, {}).code, CORVEX_NDEF_OK);
    // The empty message must replace the longer text written just before. A write that left the
    // old length in place would show up here as that text read back.
    o = read_tag(f, card);
    EXPECT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
    EXPECT_EQ(o.message, Bytes());
}

// The lambda turns the case name into the end of the test name, as in Tags/EachTag.…/type4_a.
// gtest accepts only letters, digits and underscores there, and each name must be unique in the
// suite.
INSTANTIATE_TEST_SUITE_P(
    Tags, EachTag,
    ::testing::Values(
        TagCase{"ntag",
                {"--all-cards"},
                CORVEX_SCAN_ULTRALIGHT,
                &url_message,
                R"({"type": "Type 2", "product": "NTAG215", )"
                R"("uid": "046e215a9b3480", "version": "1.0", )"
                R"("capacity": 492, "writable": true, "notes": [], )"
                R"("message_length": 23})"},
        TagCase{"iso15693",
                {"--all-cards"},
                CORVEX_SCAN_ISO15693,
                &text_message,
                R"({"type": "Type 5", "product": "ISO 15693, 28 blocks of 4 )"
                R"(bytes", "uid": "e004010012345678")"},
        TagCase{"type4_a",
                {"--all-cards"},
                CORVEX_SCAN_TYPE_A_CPU,
                &url_message,
                R"({"type": "Type 4", "product": "NDEF file e104 of 2048 )"
                R"(bytes", "address": "ISO 14443-4 A")"},
        TagCase{"classic",
                {"--classic-ndef=text"},
                CORVEX_SCAN_TYPE_A,
                &text_message,
                R"({"type": "MIFARE Classic", "product": "MIFARE Classic )"
                R"(1K", "uid": "a1b2c3d4")"}),
    [](const auto &p) { return std::string(p.param.name); });

// Anticollision finds an NTAG as an ISO 14443-3 card of SAK 00 without its
// version (the simulator's answers only the reader's Ultralight select, so
// the card is written out as a reader's anticollision gives it): the
// reader's Ultralight select finds it again, by its UID.
TEST(TagApi, AnNtagFoundByAnticollisionIsSelectedAgain) {
    Field f({"--all-cards"});
    corvex_card card{};
    card.layout = CORVEX_CARD_LAYOUT;
    card.family = CORVEX_FAMILY_ISO14443A;
    card.probe = CORVEX_SCAN_TYPE_A;
    card.product = CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG;
    const Bytes uid = hex("04 6e 21 5a 9b 34 80");
    std::copy(uid.begin(), uid.end(), card.uid);
    card.uid_length = static_cast<unsigned char>(uid.size());
    card.atqa[0] = 0x44;
    Outcome o = read_tag(f, card);
    EXPECT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
    EXPECT_EQ(o.message, url_message);
    // Changes the last UID byte from 80 to 81 while the simulated tag stays in the field. A read
    // that accepted whichever tag answered the select would succeed here, so this checks that the
    // UID is compared.
    card.uid[6] = 0x81;
    o = read_tag(f, card);
    EXPECT_EQ(o.code, CORVEX_NDEF_ERR_NO_TAG) << o.why;
    EXPECT_EQ(o.why, "the card 046e215a9b3481 did not answer: it left the "
                     "field, or another card answers in its place");
}

TEST(TagApi, FindsTheFirstNdefTagInTheToolsOrder) {
    struct Case {
        std::vector<std::string> options;
        int code;
        unsigned char family;
        const char *said; // in the reason, on a failure
    };
    // The first cases take away the tag found before, one at a time, so the next in order has to
    // turn up: the NTAG, then the ISO 15693 tag, then another ISO 14443 A card. Empty options
    // still leave a blank ISO 15693 tag in the field, while --no-card leaves nothing to list.
    const std::vector<Case> cases = {
        {{"--all-cards"}, CORVEX_NDEF_OK, CORVEX_FAMILY_ISO14443A, ""},
        {{"--all-cards", "--ntag=none"},
         CORVEX_NDEF_OK,
         CORVEX_FAMILY_ISO15693,
         ""},
        {{"--all-cards", "--ntag=none", "--iso15693=none"},
         CORVEX_NDEF_OK,
         CORVEX_FAMILY_ISO14443A,
         ""},
        {{"--classic-ndef=url"}, CORVEX_NDEF_OK, CORVEX_FAMILY_ISO14443A, ""},
        {{},
         CORVEX_NDEF_ERR_NOT_NDEF,
         0,
         "no NDEF tag in the field; found:\n  the Type 5 tag ISO 15693, 28 "
         "blocks of 4 bytes, UID e004010012345678 is blank (`corvex ndef "
         "format` prepares it)"},
        {{"--no-card"}, CORVEX_NDEF_ERR_NO_TAG, 0, "no NDEF tag in the field"},
    };
    for (const Case &c : cases) {
        Field f(c.options);
        corvex_card card{};
        char why[1024] = "unset";
        EXPECT_EQ(
            corvex_ndef_find_tag(f.icdev(), nullptr, &card, why, sizeof why),
            c.code)
            << why;
        // An empty expected text is found in any reason, so for the successful cases this check
        // passes whatever the buffer holds.
        EXPECT_TRUE(has(why, c.said)) << why;
        // On a failure there is no card to compare, so the family of 0 in those rows is a filler
        // that is not checked.
        if (c.code != CORVEX_NDEF_OK)
            continue;
        EXPECT_EQ(card.family, c.family);
        // The card found is the one read.
        Outcome o = read_tag(f, card);
        EXPECT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
        EXPECT_FALSE(o.message.empty());
    }
    // The one found on a field with every card is the Type 2 tag.
    Field f({"--all-cards"});
    corvex_card card{};
    // The family alone can't tell the NTAG from the other ISO 14443 A cards, hence the product
    // name below. This call also shows that a null reason buffer is accepted when its size is 0.
    ASSERT_EQ(corvex_ndef_find_tag(f.icdev(), nullptr, &card, nullptr, 0),
              CORVEX_NDEF_OK);
    EXPECT_STREQ(corvex_card_name(&card), "NTAG215");
}

// A refusal is a result code with the words the tool says after "ndef
// write: ", and the tag reads back as it was.
TEST(TagApi, RefusalsAreCodesWithTheTagsWordsAndLeaveItAsItWas) {
    const unsigned char password[] = {0x11, 0x22, 0x33, 0x44};
    const unsigned char wrong[] = {0, 0, 0, 0};
    // 300 letters, the two of "en" and a status byte make a payload of 303. That is over 255, so
    // the record needs a four-byte length and the message comes to 310 bytes. It exceeds the 102
    // of the ISO 15693 tag and, on the NTAG, runs past the 48 bytes of pages 4 to 15 into the
    // protected page 16.
    const Bytes big = text(std::string(300, 'x').c_str());
    struct Case {
        const char *name;
        std::vector<std::string> options;
        unsigned probe;
        Bytes message;
        const unsigned char *password;
        int code;
        const char *why;
    };
    // Each row gets its own simulator, so no refusal can affect the next. The locked_block text
    // makes a 29-byte message, more than the 12 bytes of blocks 0 to 2, so the write can't avoid
    // block 3.
    const std::vector<Case> cases = {
        {"read_only",
         {"--all-cards", "--ndef-read-only"},
         CORVEX_SCAN_ULTRALIGHT,
         text("x"),
         nullptr,
         CORVEX_NDEF_ERR_TAG,
         "the Type 2 tag NTAG215, UID 046e215a9b3480: the tag is read-only"},
        {"too_large",
         {"--all-cards"},
         CORVEX_SCAN_ISO15693,
         big,
         nullptr,
         CORVEX_NDEF_ERR_TAG,
         "takes at most 102; nothing was written"},
        {"password_not_given",
         {"--all-cards", "--ntag-auth0", "16", "--ntag-password", "11223344"},
         CORVEX_SCAN_ULTRALIGHT,
         big,
         nullptr,
         CORVEX_NDEF_ERR_TAG,
         "page 16 needs the password (AUTH0 is 16)"},
        {"password_refused",
         {"--all-cards", "--ntag-auth0", "16", "--ntag-password", "11223344"},
         CORVEX_SCAN_ULTRALIGHT,
         big,
         wrong,
         CORVEX_NDEF_ERR_TAG,
         "the tag refused the password"},
        {"locked_block",
         {"--all-cards", "--iso15693-locked", "3"},
         CORVEX_SCAN_ISO15693,
         text("a text of a few blocks"),
         nullptr,
         CORVEX_NDEF_ERR_TAG,
         "block 3 is locked; nothing was written"},
        {"no_message",
         {"--all-cards"},
         CORVEX_SCAN_ULTRALIGHT,
         hex("d1 01 09 55 00"),
         nullptr,
         CORVEX_NDEF_ERR_FORMAT,
         "record 1"},
        {"blank",
         {},
         CORVEX_SCAN_ISO15693,
         text("x"),
         nullptr,
         CORVEX_NDEF_ERR_NOT_NDEF,
         "the Type 5 tag ISO 15693, 28 blocks of 4 bytes, UID "
         "e004010012345678 is blank"},
        {"no_mapping",
         {"--all-cards"},
         CORVEX_SCAN_ST_SRI,
         text("x"),
         nullptr,
         CORVEX_NDEF_ERR_NOT_NDEF,
         "the ST SRIX4K, UID d0020c123456789a, has no NDEF mapping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Field f(c.options);
        const corvex_card card = f.card(c.probe);
        // The state before is recorded and not assumed to be a good read: the blank tag and the
        // card without a mapping have no message to return. Comparing code and message with the
        // later read covers those rows too.
        const Outcome before = read_tag(f, card, c.password);
        const Outcome o = write_tag(f, card, c.message, c.password);
        EXPECT_EQ(o.code, c.code) << o.why;
        EXPECT_TRUE(has(o.why, c.why)) << o.why;
        const Outcome after = read_tag(f, card, c.password);
        EXPECT_EQ(after.code, before.code);
        EXPECT_EQ(after.message, before.message);
    }
    // The password opens the protected tag.
    Field f(
        {"--all-cards", "--ntag-auth0", "16", "--ntag-password", "11223344"});
    // A fresh field with the same protection as the refused rows. The bytes of the password array
    // match the option's 11223344, and the message reaches page 16, so the write can't succeed
    // without using them.
    const corvex_card card = f.card(CORVEX_SCAN_ULTRALIGHT);
    const Outcome o = write_tag(f, card, big, password);
    ASSERT_EQ(o.code, CORVEX_NDEF_OK) << o.why;
    EXPECT_EQ(read_tag(f, card, password).message, big);
}

TEST(TagApi, ACardThatLeftIsToldFromALineThatFailed) {
    Field f({"--all-cards"});
    const corvex_card card = f.card(CORVEX_SCAN_ULTRALIGHT);
    ASSERT_EQ(f.control("remove ntag"), "ok");
    Outcome o = read_tag(f, card);
    EXPECT_EQ(o.code, CORVEX_NDEF_ERR_NO_TAG);
    EXPECT_EQ(o.why, "the card 046e215a9b3480 did not answer: it left the "
                     "field, or another card answers in its place");
    // The card record from the first scan is used again after the tag returns, with no new scan,
    // so a failed read must not leave the reader unable to select the tag.
    ASSERT_EQ(f.control("insert ntag"), "ok");
    EXPECT_EQ(read_tag(f, card).code, CORVEX_NDEF_OK);

    // Every FAST_READ reply spoilt: the line's failure, with its reason
    // left for corvex_last_error, never taken for the tag's answer.
    Field spoilt({"--all-cards", "--bad-checksum@88"});
    o = read_tag(spoilt, spoilt.card(CORVEX_SCAN_ULTRALIGHT));
    EXPECT_EQ(o.code, CORVEX_NDEF_ERR_READER);
    EXPECT_TRUE(has(o.why, "the Type 2 tag, UID 046e215a9b3480: "
                           "rfNtagFastRead: CORVEX_ERR_LINK (-7)"))
        << o.why;
    // Asked of the spoilt reader's own handle; the other Field is still open beside it.
    EXPECT_EQ(corvex_last_error(spoilt.icdev()), CORVEX_REASON_BAD_FRAME);
}

TEST(TagApi, ArgumentsAndBuffersFollowTheLibrarysRules) {
    Field f({"--all-cards"});
    const corvex_card card = f.card(CORVEX_SCAN_ULTRALIGHT);
    unsigned char small[8];
    size_t length = 0;
    char why[16];
    EXPECT_EQ(corvex_ndef_read_tag(f.icdev(), &card, nullptr, small,
                                   sizeof small, &length, why, sizeof why),
              CORVEX_NDEF_ERR_SPACE);
    // With too little room the call still reports the full length, 23 bytes against a buffer of 8,
    // so a caller can allocate that much and read again.
    EXPECT_EQ(length, url_message.size());
    // The reason is cut to fit its buffer.
    const corvex_card none{};
    EXPECT_EQ(corvex_ndef_read_tag(f.icdev(), &none, nullptr, small,
                                   sizeof small, &length, why, sizeof why),
              CORVEX_NDEF_ERR_ARGUMENT);
    // The 16-byte buffer holds 15 characters and the terminator. A length of exactly 15 shows that
    // the reason was cut and is still terminated.
    EXPECT_EQ(std::string(why).size(), sizeof why - 1);
    EXPECT_EQ(corvex_ndef_read_tag(f.icdev(), nullptr, nullptr, small,
                                   sizeof small, &length, why, sizeof why),
              CORVEX_NDEF_ERR_ARGUMENT);
    // A null message is refused here because its size is 3. The empty write in the tag test passes
    // size 0, for which an empty vector's data pointer may itself be null.
    EXPECT_EQ(corvex_ndef_write_tag(f.icdev(), &card, nullptr, nullptr, 3,
                                    nullptr, 0),
              CORVEX_NDEF_ERR_ARGUMENT);
    EXPECT_EQ(corvex_ndef_find_tag(f.icdev(), nullptr, nullptr, nullptr, 0),
              CORVEX_NDEF_ERR_ARGUMENT);
    // A null reason buffer with a size of 4 contradicts itself and is refused, unlike the null
    // with size 0 used elsewhere.
    EXPECT_EQ(corvex_ndef_read_tag(f.icdev(), &card, nullptr, small,
                                   sizeof small, &length, nullptr, 4),
              CORVEX_NDEF_ERR_ARGUMENT);
    // A reader since closed is the reader's failure.
    const int closed = f.icdev();
    // The handle was copied first because close() resets the member to -1, and the point is to
    // pass a number that was once valid. The reason can still be asked for by that number
    // afterwards.
    f.close();
    EXPECT_EQ(corvex_ndef_read_tag(closed, &card, nullptr, small, sizeof small,
                                   &length, nullptr, 0),
              CORVEX_NDEF_ERR_READER);
    EXPECT_EQ(corvex_last_error(closed), CORVEX_REASON_NO_PORT);
}

} // namespace
