// transmit_table_test.cpp - IFDHTransmitToICC fed tables of APDUs, well and
// badly formed, each in a buffer of exactly its size and answered into a
// buffer of exactly the response's size (then one byte smaller): every one
// gets its status word, never a crash or a copy out of bounds. Also the
// other entry points' answers that pcscd acts on.
#include "ifd_bed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace corvex::pcsc::test {
namespace {

struct Case {
    std::string apdu;
    std::string response;   // hex, status word included
    std::size_t random = 0; // leading response bytes of any value
};

// `n` repetitions of the hex byte `byte`.
std::string times(std::size_t n, const std::string &byte) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += (i ? " " : "") + byte;
    }
    return out;
}

// Feeds each case with a response buffer one byte too small (refused,
// nothing written), then of exactly the response's size.
void run_table(Bed &bed, DWORD lun, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apdu);
        const Bytes apdu = hex(c.apdu);
        const Bytes expected = hex(c.response);
        const std::size_t size = expected.size() + c.random;
        EXPECT_EQ(bed.transmit(lun, apdu, size - 1).rv,
                  IFD_ERROR_INSUFFICIENT_BUFFER);
        const Answer a = bed.transmit(lun, apdu, size);
        ASSERT_EQ(a.rv, IFD_SUCCESS);
        ASSERT_EQ(a.bytes.size(), size);
        EXPECT_EQ(hex(Bytes(a.bytes.begin() + static_cast<long>(c.random),
                            a.bytes.end())),
                  hex(expected));
    }
}

sim::ReaderConfig only(void (*add)(sim::ReaderConfig &)) {
    sim::ReaderConfig c = empty_field();
    add(c);
    return c;
}

const std::string key_ff = "ff ff ff ff ff ff";
const std::string block_data =
    "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

TEST(Transmit, ClassicPseudoApdus) {
    Bed bed(
        only([](sim::ReaderConfig &c) { c.classic = sim::ClassicKind::k1; }));
    ASSERT_EQ(hex(bed.power_up(0)),
              "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a");
    const std::string zeros = times(16, "00");
    const std::vector<Case> cases = {
        // get data
        {"ff ca 00 00 00", "a1 b2 c3 d4 90 00"},
        {"ff ca 00 00 04", "a1 b2 c3 d4 90 00"},
        {"ff ca 00 00 02", "6c 04"},
        {"ff ca 00 00 08", "a1 b2 c3 d4 62 82"},
        {"ff ca 01 00 00",
         "80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 90 00"},
        {"ff ca 02 00 00", "6b 00"},
        {"ff ca 00 01 00", "6b 00"},
        {"ff ca 00 00", "67 00"},
        {"ff ca 00 00 01 00", "67 00"},
        {"ff ca 00 00 03 01 02", "67 00"},
        {"ff ca 00", "67 00"},
        {"ff", "67 00"},
        {"", "67 00"},
        // no key loaded yet
        {"ff 86 00 00 05 01 00 04 60 00", "69 88"},
        // load key
        {"ff 82 00 00 05 ff ff ff ff ff", "67 00"},
        {"ff 82 00 00 06 " + key_ff + " 00", "67 00"},
        {"ff 82 00 00", "67 00"},
        {"ff 82 20 00 06 " + key_ff, "6b 00"},
        {"ff 82 00 02 06 " + key_ff, "6b 00"},
        {"ff 82 00 00 06 " + key_ff, "90 00"},
        {"ff 82 00 01 06 a0 a1 a2 a3 a4 a5", "90 00"},
        // read binary without authentication
        {"ff b0 00 04 10", "69 82"},
        // general authenticate
        {"ff 86 00 00 04 01 00 04 60", "67 00"},
        {"ff 86 00 00 05 01 00 04 60 00 00", "67 00"},
        {"ff 86 00 01 05 01 00 04 60 00", "6b 00"},
        {"ff 86 00 00 05 02 00 04 60 00", "6a 81"},
        {"ff 86 00 00 05 01 01 04 60 00", "6b 00"},
        {"ff 86 00 00 05 01 00 04 62 00", "69 86"},
        {"ff 86 00 00 05 01 00 04 60 07", "69 88"},
        {"ff 86 00 00 05 01 00 ff 60 00", "63 00"}, // no block 255 on a 1K
        {"ff 86 00 00 05 01 00 04 60 01", "63 00"}, // the wrong key
        {"ff 86 00 00 05 01 00 04 60 00", "90 00"},
        // read binary
        {"ff b0 00 04 10", zeros + " 90 00"},
        {"ff b0 00 04 00", zeros + " 90 00"},
        {"ff b0 00 04 20", zeros + " " + zeros + " 90 00"},
        {"ff b0 00 04 0a", "6c 10"},
        {"ff b0 00 08 10", "69 82"},
        {"ff b0 00 40 10", "6b 00"}, // past the 1K's last block
        {"ff b0 01 00 10", "6b 00"},
        {"ff b0 00 ff 20", "6b 00"},
        {"ff b0 00 04", "67 00"},
        {"ff b0 00 04 01 00", "67 00"},
        // update binary
        {"ff d6 00 04 10 " + block_data, "90 00"},
        {"ff b0 00 04 10", block_data + " 90 00"},
        {"ff d6 00 04 08 00 11 22 33 44 55 66 77", "67 00"},
        {"ff d6 00 04 10 " + block_data + " 00", "67 00"},
        {"ff d6 00 04 00", "67 00"}, // Le alone: no data to write
        {"ff d6 00 08 10 " + block_data, "69 82"},
        // neither a pseudo-APDU nor anything a storage card carries
        {"ff 00 00 00 00", "6a 81"},
        {"00 a4 04 00 02 3f 00", "6a 81"},
        {"00 a4", "67 00"},
    };
    run_table(bed, 0, cases);
}

TEST(Transmit, EachClassicKindToItsLastBlock) {
    struct Kind {
        sim::ClassicKind kind;
        const char *atr;
        const char *last;  // the last block, in hex
        const char *after; // the block after it
    };
    const Kind kinds[] = {
        {sim::ClassicKind::k1,
         "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 01 00 00 00 00 6a", "3f",
         "40"},
        {sim::ClassicKind::k4,
         "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 02 00 00 00 00 69", "ff",
         nullptr},
        {sim::ClassicKind::mini,
         "3b 8f 80 01 80 4f 0c a0 00 00 03 06 03 00 26 00 00 00 00 4d", "13",
         "14"},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.atr);
        sim::ReaderConfig c = empty_field();
        c.classic = k.kind;
        Bed bed(c);
        ASSERT_EQ(hex(bed.power_up(0)), k.atr);
        const std::string last = k.last;
        std::vector<Case> cases = {
            {"ff 82 00 00 06 " + key_ff, "90 00"},
            {"ff 86 00 00 05 01 00 " + last + " 61 00", "90 00"},
            // A trailer: key A reads as zeros, then the access bits, key B.
            {"ff b0 00 " + last + " 10",
             times(6, "00") + " ff 07 80 69 " + key_ff + " 90 00"},
        };
        if (k.after != nullptr) {
            cases.push_back(
                {"ff b0 00 " + std::string(k.after) + " 10", "6b 00"});
        }
        run_table(bed, 0, cases);
    }
}

TEST(Transmit, PagesAndBlocks) {
    struct Card {
        const char *name;
        void (*add)(sim::ReaderConfig &);
        std::vector<Case> cases;
    };
    const std::vector<Card> cards = {
        {"NTAG213",
         [](sim::ReaderConfig &c) { c.ntag = sim::NtagKind::ntag213; },
         {
             {"ff ca 00 00 00", "04 6e 21 5a 9b 34 80 90 00"},
             {"ff b0 00 04 04", "03 00 fe 00 90 00"},
             {"ff b0 00 04 06", "6c 04"},
             {"ff d6 00 05 08 01 02 03 04 05 06 07 08", "90 00"},
             {"ff b0 00 04 00", "03 00 fe 00 01 02 03 04 05 06 07 08 " +
                                    times(4, "00") + " 90 00"},
             {"ff d6 00 05 03 01 02 03", "67 00"},
             {"ff b0 00 ff 04", "6b 00"},             // past the last page
             {"ff d6 00 00 04 00 00 00 00", "69 82"}, // pages 0-1: UID
             {"ff 86 00 00 05 01 00 04 60 00", "6a 81"},
         }},
        {"ISO 15693",
         [](sim::ReaderConfig &c) {
             c.iso15693 = true;
             c.iso15693_blocks = 64;
         },
         {
             {"ff ca 00 00 00", "78 56 34 12 00 01 04 e0 90 00"},
             {"ff d6 00 07 08 a1 a2 a3 a4 b1 b2 b3 b4", "90 00"},
             {"ff b0 00 07 08", "a1 a2 a3 a4 b1 b2 b3 b4 90 00"},
             {"ff b0 00 07 00", "a1 a2 a3 a4 90 00"},
             {"ff b0 00 40 04", "6b 00"}, // 64 blocks: 0 to 63
             {"ff b0 00 00 f8",
              times(248, "00").replace(7 * 12, 23, "a1 a2 a3 a4 b1 b2 b3 b4") +
                  " 90 00"},
         }},
        {"SRIX4K",
         [](sim::ReaderConfig &c) { c.sri = sim::SriKind::srix4k; },
         {
             {"ff ca 00 00 00", "9a 78 56 34 12 0c 02 d0 90 00"},
             {"ff b0 00 7f 04", "ff ff ff ff 90 00"},
             {"ff b0 00 80 04", "6b 00"}, // 128 blocks
             {"ff d6 00 10 04 c0 ff ee 00", "90 00"},
             {"ff b0 00 10 04", "c0 ff ee 00 90 00"},
         }},
        {"FeliCa",
         [](sim::ReaderConfig &c) { c.felica = true; },
         {
             {"ff ca 00 00 00", "01 2e 4c 7d 1a 22 5b 09 90 00"},
             {"ff b0 00 00 10", "6a 81"},
             {"ff d6 00 00 04 00 00 00 00", "6a 81"},
         }},
    };
    for (const Card &card : cards) {
        SCOPED_TRACE(card.name);
        Bed bed(only(card.add));
        ASSERT_FALSE(bed.power_up(0).empty());
        run_table(bed, 0, card.cases);
    }
}

TEST(Transmit, ApduCardsAndTheSam) {
    const std::string get_challenge = "00 84 00 00 08";
    const std::vector<Case> cases = {
        {get_challenge, "90 00", 8},
        {"00 a4 04 00 0e " + times(14, "41"), "6a 82"},
        {"00 84 00", "67 00"},
        {"", "67 00"},
        // One frame carries at most 252 bytes.
        {"00 a4 04 00 f8 " + times(248, "41"), "67 00"},
        // Whatever the bytes: escaped, these frames are longer than the
        // exported send buffer's 300 bytes, and still go out.
        {"00 a4 04 00 8e " + times(142, "03"), "6a 82"},
        {"00 a4 04 00 f6 " + times(246, "10"), "6a 82"},
    };
    {
        Bed bed(only([](sim::ReaderConfig &c) { c.typea_cpu = true; }));
        ASSERT_EQ(hex(bed.power_up(0)), "3b 87 80 01 43 4f 52 56 45 58 01 12");
        run_table(bed, 0, cases);
        run_table(bed, 0,
                  {
                      // Its UID is the one anticollision found.
                      {"ff ca 00 00 00", "08 5c 91 3e 90 00"},
                      {"ff ca 01 00 00", "43 4f 52 56 45 58 01 90 00"},
                      {"ff b0 00 00 10", "6a 81"},
                  });
        ASSERT_FALSE(bed.power_up(1).empty());
        run_table(bed, 1, cases); // the SAM
    }
    Bed bed(only([](sim::ReaderConfig &c) { c.typeb_cpu = true; }));
    ASSERT_EQ(hex(bed.power_up(0)), "3b 88 80 01 00 00 00 00 00 81 71 00 f9");
    run_table(bed, 0, cases);
    // T=0 as pcscd numbers it is carried the same.
    EXPECT_EQ(bed.transmit(0, hex(get_challenge), 10, 0).rv, IFD_SUCCESS);
    EXPECT_EQ(bed.transmit(0, hex(get_challenge), 10, 2).rv,
              IFD_PROTOCOL_NOT_SUPPORTED);
}

TEST(Transmit, NothingPoweredNothingCarried) {
    Bed bed(only([](sim::ReaderConfig &c) { c.typea_cpu = true; }));
    EXPECT_EQ(bed.transmit(0, hex("00 84 00 00 08")).rv, IFD_ICC_NOT_PRESENT);
    ASSERT_FALSE(bed.power_up(0).empty());
    UCHAR atr[MAX_ATR_SIZE];
    DWORD size = sizeof atr;
    ASSERT_EQ(Bed::driver().power(0, IFD_POWER_DOWN, atr, &size), IFD_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(bed.transmit(0, hex("00 84 00 00 08")).rv, IFD_ICC_NOT_PRESENT);
}

// Polls of an empty field until the slot finds a card, at most one round
// of the driver's quick looks (six polls, Type A every other one): how many
// it took, or 0.
int polls_to_find(const Driver &d) {
    for (int poll = 1; poll <= 6; ++poll) {
        if (d.presence(0) == IFD_ICC_PRESENT) {
            return poll;
        }
    }
    return 0;
}

// Polls as pcscd does (if faster) until the slot answers `wanted`, for at
// most a few seconds: a lost card is reported absent to every poll for a
// while (the driver's OwedAbsence window), whoever polls.
bool polls_until(const Driver &d, DWORD lun, RESPONSECODE wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (d.presence(lun) != wanted) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// pcscd asks for presence every 400 ms: a card of each family is found
// within one round of the quick looks at the empty field, stays found
// through further polls, and an idle card that leaves is missed by the
// first poll after that. A
// powered card whose family has a check that leaves it as it is (`checked`)
// is missed by the first poll after it left; any other shows its removal
// at the first exchange that reaches it, and the poll after that reports
// the slot empty. A card put back at once (a re-tap, whatever a client had
// selected or authenticated on it gone) is reported absent before it is
// found again, so that pcscd powers it up afresh.
TEST(Presence, EachFamilyComesAndGoesAtTheNextPoll) {
    struct Card {
        const char *name; // as the field control names it
        void (*add)(sim::ReaderConfig &);
        bool checked;
        // A re-tap loses the card's state; else it is no event (an
        // ISO 15693 tag addressed by its UID, FeliCa, the name card).
        bool has_state;
        std::vector<std::string> exchange; // the last one reaches the card
    };
    const std::vector<Card> cards = {
        {"classic",
         [](sim::ReaderConfig &c) { c.classic = sim::ClassicKind::k1; },
         false,
         true,
         {"ff 82 00 00 06 " + key_ff, "ff 86 00 00 05 01 00 04 60 00"}},
        {"ntag",
         [](sim::ReaderConfig &c) { c.ntag = sim::NtagKind::ntag213; },
         true,
         true,
         {"ff b0 00 04 04"}},
        {"iso15693",
         [](sim::ReaderConfig &c) { c.iso15693 = true; },
         true,
         false,
         {"ff b0 00 00 04"}},
        {"sri",
         [](sim::ReaderConfig &c) { c.sri = sim::SriKind::srix4k; },
         true,
         true,
         {"ff b0 00 10 04"}},
        {"felica",
         [](sim::ReaderConfig &c) { c.felica = true; },
         true,
         false,
         {}},
        {"namecard",
         [](sim::ReaderConfig &c) { c.name_card = true; },
         true,
         false,
         {}},
        {"typea-cpu",
         [](sim::ReaderConfig &c) { c.typea_cpu = true; },
         false,
         true,
         {"00 84 00 00 08"}},
        {"typeb-cpu",
         [](sim::ReaderConfig &c) { c.typeb_cpu = true; },
         false,
         true,
         {"00 84 00 00 08"}},
    };
    const Driver &d = Bed::driver();
    for (const Card &card : cards) {
        SCOPED_TRACE(card.name);
        Bed bed(only(card.add));
        const std::string name = card.name;
        EXPECT_EQ(d.presence(0), IFD_ICC_PRESENT);
        EXPECT_EQ(d.presence(0), IFD_ICC_PRESENT);
        ASSERT_EQ(bed.field("remove " + name), "ok");
        EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
        EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
        ASSERT_EQ(bed.field("insert " + name), "ok");
        EXPECT_GT(polls_to_find(d), 0);

        // Taken away, then put back at once, while powered.
        for (const std::string how : {"remove", "retap"}) {
            SCOPED_TRACE(how);
            if (how == "retap" && !card.has_state) {
                continue;
            }
            ASSERT_FALSE(bed.power_up(0).empty());
            for (std::size_t i = 0; i + 1 < card.exchange.size(); ++i) {
                ASSERT_EQ(bed.transmit(0, hex(card.exchange[i])).rv,
                          IFD_SUCCESS);
            }
            EXPECT_EQ(d.presence(0), IFD_ICC_PRESENT);
            ASSERT_EQ(bed.field(how + " " + name), "ok");
            if (!card.checked) {
                EXPECT_EQ(d.presence(0), IFD_ICC_PRESENT);
                EXPECT_EQ(bed.transmit(0, hex(card.exchange.back())).rv,
                          IFD_ICC_NOT_PRESENT);
            }
            EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
            EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
            if (how == "remove") {
                ASSERT_EQ(bed.field("insert " + name), "ok");
            }
            EXPECT_TRUE(polls_until(d, 0, IFD_ICC_PRESENT));
        }
    }
}

// An empty field costs a few exchanges a poll (the quick look: one
// family's mode and first command), not a scan of every family; a card
// that a poll glimpses is then scanned for as before.
TEST(Presence, AnEmptyFieldIsLookedAtCheaply) {
    Bed bed(empty_field());
    const Driver &d = Bed::driver();
    const auto requests = [&] {
        return std::stoul(bed.field("count").substr(3));
    };
    ASSERT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT); // the first: a full scan
    for (int poll = 0; poll < 12; ++poll) {
        const unsigned long before = requests();
        EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
        EXPECT_LE(requests() - before, 3u) << poll;
    }
}

// The SAM: powered, it is left alone, and its removal shows at its next
// APDU; unpowered, it is reset only every few polls. Either way a SAM
// that left is reported absent for a poll before a SAM is found again.
TEST(Presence, TheSamIsResetEveryFewPollsNeverWhilePowered) {
    Bed bed(empty_field());
    const Driver &d = Bed::driver();
    const auto resets = [&] { return bed.field("count 37"); };
    EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT);
    const std::string first = resets();
    for (unsigned i = 1; i < 8; ++i) {
        EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT);
    }
    EXPECT_EQ(resets(), first);
    EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT); // the eighth poll: a reset
    EXPECT_NE(resets(), first);

    ASSERT_FALSE(bed.power_up(1).empty());
    const std::string powered = resets();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT);
    }
    EXPECT_EQ(resets(), powered);
    ASSERT_EQ(bed.field("retap sam"), "ok");
    EXPECT_EQ(bed.transmit(1, hex("00 84 00 00 08")).rv, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(d.presence(1), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(d.presence(1), IFD_ICC_NOT_PRESENT);
    EXPECT_TRUE(polls_until(d, 1, IFD_ICC_PRESENT));
}

// One reply lost during a poll is asked again: the poll answers as if
// nothing happened, whichever exchange of it was lost.
TEST(Presence, OneLostReplyIsAskedAgain) {
    const Driver &d = Bed::driver();
    struct Row {
        const char *fault;
        DWORD lun;
        RESPONSECODE answer;
    };
    for (const Row &c : {Row{"--no-reply", 0, IFD_ICC_PRESENT},
                         Row{"--bad-checksum#2", 0, IFD_ICC_PRESENT},
                         Row{"--no-reply", 1, IFD_ICC_PRESENT}}) {
        SCOPED_TRACE(c.fault);
        Bed bed(only([](sim::ReaderConfig &r) { r.iso15693 = true; }));
        ASSERT_EQ(d.presence(c.lun), IFD_ICC_PRESENT);
        if (c.lun == 0) {
            ASSERT_FALSE(bed.power_up(0).empty());
        }
        ASSERT_EQ(bed.field(std::string("once ") + c.fault), "ok");
        for (int poll = 0; poll < 9; ++poll) {
            EXPECT_EQ(d.presence(c.lun), c.answer) << poll;
        }
    }
}

// A loaded key lasts while the card stays powered: a power down, a reset
// and closing the reader each leave the key slot empty.
TEST(Transmit, LoadedKeysGoWithPowerDownResetAndClose) {
    Bed bed(
        only([](sim::ReaderConfig &c) { c.classic = sim::ClassicKind::k1; }));
    const Driver &d = Bed::driver();
    const Bytes load = hex("ff 82 00 00 06 " + key_ff);
    const Bytes authenticate = hex("ff 86 00 00 05 01 00 04 60 00");
    const auto sw = [&](const Bytes &apdu) {
        return hex(bed.transmit(0, apdu).bytes);
    };
    UCHAR atr[MAX_ATR_SIZE];
    const std::vector<std::function<void()>> endings = {
        [&] {
            DWORD size = sizeof atr;
            ASSERT_EQ(d.power(0, IFD_POWER_DOWN, atr, &size), IFD_SUCCESS);
        },
        [&] {
            DWORD size = sizeof atr;
            ASSERT_EQ(d.power(0, IFD_RESET, atr, &size), IFD_SUCCESS);
        },
        [&] {
            d.close(0);
            d.close(1);
            std::string name = bed.port();
            ASSERT_EQ(d.create_by_name(0, name.data()), IFD_SUCCESS);
            ASSERT_EQ(d.create_by_name(1, name.data()), IFD_SUCCESS);
        },
    };
    for (std::size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(bed.power_up(0).empty());
        ASSERT_EQ(sw(load), "90 00");
        ASSERT_EQ(sw(authenticate), "90 00");
        endings[i]();
        ASSERT_FALSE(bed.power_up(0).empty());
        EXPECT_EQ(sw(authenticate), "69 88");
    }
}

TEST(EntryPoints, WhatPcscdAsks) {
    Bed bed(empty_field());
    const Driver &d = Bed::driver();
    struct Tag {
        DWORD tag;
        UCHAR value;
    };
    for (const Tag &t :
         {Tag{TAG_IFD_SLOTS_NUMBER, 2}, Tag{TAG_IFD_SLOT_THREAD_SAFE, 0},
          Tag{TAG_IFD_THREAD_SAFE, 1}, Tag{TAG_IFD_SIMULTANEOUS_ACCESS, 8}}) {
        UCHAR value = 0xEE;
        DWORD size = 1;
        ASSERT_EQ(d.get_capabilities(0, t.tag, &size, &value), IFD_SUCCESS);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(value, t.value) << t.tag;
        size = 0;
        EXPECT_EQ(d.get_capabilities(0, t.tag, &size, &value),
                  IFD_ERROR_INSUFFICIENT_BUFFER);
    }
    UCHAR buffer[64];
    DWORD size = sizeof buffer;
    EXPECT_EQ(d.get_capabilities(0, TAG_IFD_POLLING_THREAD_WITH_TIMEOUT, &size,
                                 buffer),
              IFD_ERROR_TAG);

    // The SAM's ATR, as power-up and the ATR tag report it.
    EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT);
    EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
    const Bytes atr = bed.power_up(1);
    EXPECT_EQ(hex(atr), "3b 68 00 00 43 4f 52 56 45 58 53 4d");
    size = sizeof buffer;
    ASSERT_EQ(d.get_capabilities(1, TAG_IFD_ATR, &size, buffer), IFD_SUCCESS);
    EXPECT_EQ(hex(Bytes(buffer, buffer + size)), hex(atr));
    size = sizeof buffer;
    EXPECT_EQ(d.power(0, IFD_POWER_UP, buffer, &size), IFD_ERROR_POWER_ACTION);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(d.power(1, 999, buffer, &size), IFD_NOT_SUPPORTED);

    EXPECT_EQ(d.set_protocol(0, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(d.set_protocol(1, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(d.set_protocol(0, SCARD_PROTOCOL_T15, 0, 0, 0, 0),
              IFD_PROTOCOL_NOT_SUPPORTED);
}

// SCardControl: the feature list names the TLV properties, which give the
// largest APDU data; the vendor exchange passes the reader's own controls
// (the beep reaches the reader as its command 0x1D) and refuses the rest.
TEST(EntryPoints, ControlCodes) {
    Bed bed(empty_field());
    const Driver &d = Bed::driver();
    const auto control = [&](DWORD code, const std::string &in,
                             DWORD capacity = 64) {
        Bytes input = hex(in);
        UCHAR out[64];
        DWORD returned = 99;
        const RESPONSECODE rv = d.control(
            0, code, input.empty() ? nullptr : input.data(),
            static_cast<DWORD>(input.size()), out, capacity, &returned);
        return std::pair(rv, rv == IFD_SUCCESS ? hex(Bytes(out, out + returned))
                                               : std::to_string(returned));
    };
    const DWORD exchange = SCARD_CTL_CODE(1);
    struct Row {
        DWORD code;
        std::string in;
        RESPONSECODE rv;
        std::string out;
    };
    const std::vector<Row> cases = {
        {CM_IOCTL_GET_FEATURE_REQUEST, "", IFD_SUCCESS, "12 04 42 33 00 12"},
        {SCARD_CTL_CODE(0x330012), "", IFD_SUCCESS, "0a 04 f6 00 00 00"},
        {exchange, "1d 0a", IFD_SUCCESS, "00"},
        {exchange, "6a 01", IFD_SUCCESS, "00"},
        {exchange, "05 01", IFD_SUCCESS, "00"},
        {exchange, "1d", IFD_ERROR_NOT_SUPPORTED, "0"},
        {exchange, "1d 0a 0a", IFD_ERROR_NOT_SUPPORTED, "0"},
        {exchange, "4b 04", IFD_ERROR_NOT_SUPPORTED, "0"}, // a card's
        {exchange, "15 07", IFD_ERROR_NOT_SUPPORTED, "0"}, // the line's
        {exchange, "", IFD_ERROR_NOT_SUPPORTED, "0"},
        {SCARD_CTL_CODE(2), "1d 0a", IFD_ERROR_NOT_SUPPORTED, "0"},
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(control(c.code, c.in), std::pair(c.rv, c.out)) << c.code;
    }
    EXPECT_EQ(bed.field("count 1d"), "ok 1");
    EXPECT_EQ(bed.field("count 15"), "ok 1"); // the open's, none of ours
    EXPECT_EQ(control(CM_IOCTL_GET_FEATURE_REQUEST, "", 5).first,
              IFD_ERROR_INSUFFICIENT_BUFFER);
}

// SCardGetAttrib's answers, from what the driver knows.
TEST(EntryPoints, Attributes) {
    Bed bed(empty_field());
    const Driver &d = Bed::driver();
    const auto attribute = [&](DWORD lun, DWORD tag) {
        UCHAR value[64];
        DWORD size = sizeof value;
        const RESPONSECODE rv = d.get_capabilities(lun, tag, &size, value);
        return rv == IFD_SUCCESS ? hex(Bytes(value, value + size))
                                 : "rv " + std::to_string(rv);
    };
    const auto dword = [](std::uint32_t v) {
        return hex(Bytes(reinterpret_cast<UCHAR *>(&v),
                         reinterpret_cast<UCHAR *>(&v) + 4));
    };
    const std::string port = bed.port();
    const auto pts = static_cast<std::uint32_t>(
        std::stoul(port.substr(port.rfind('/') + 1)));
    EXPECT_EQ(d.presence(1), IFD_ICC_PRESENT);
    EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
    const std::vector<std::pair<DWORD, std::string>> before = {
        {SCARD_ATTR_ICC_PRESENCE, "02"},
        {SCARD_ATTR_ICC_INTERFACE_STATUS, "00"},
        {SCARD_ATTR_ATR_STRING, ""},
        {SCARD_ATTR_VENDOR_NAME, "43 6f 72 76 65 78 00"},
        {SCARD_ATTR_VENDOR_IFD_VERSION, dword(0x01010000)},
        {SCARD_ATTR_CHANNEL_ID, dword(0x00010000 | pts)},
        {SCARD_ATTR_MAXINPUT, dword(252)},
        {SCARD_ATTR_VENDOR_IFD_SERIAL_NO, "rv 600"},
    };
    for (const auto &[tag, value] : before) {
        EXPECT_EQ(attribute(1, tag), value) << std::hex << tag;
    }
    const Bytes atr = bed.power_up(1);
    EXPECT_EQ(attribute(1, SCARD_ATTR_ATR_STRING), hex(atr));
    EXPECT_EQ(attribute(1, SCARD_ATTR_ICC_INTERFACE_STATUS), "01");
    EXPECT_EQ(attribute(0, SCARD_ATTR_ICC_PRESENCE), "00");
    UCHAR one[1];
    DWORD size = 1;
    EXPECT_EQ(d.get_capabilities(1, SCARD_ATTR_ATR_STRING, &size, one),
              IFD_ERROR_INSUFFICIENT_BUFFER);
}

// A reader being opened (its reader slow to answer, here not answering
// until told) holds nothing the other readers need: their exchanges go on
// meanwhile, and the open then completes.
TEST(EntryPoints, OpeningAReaderLeavesTheOthersServing) {
    Bed serving(empty_field());
    const Driver &d = Bed::driver();
    ASSERT_FALSE(serving.power_up(1).empty());
    sim::Simulator slow(empty_field());
    slow.server().hold();
    RESPONSECODE opened = IFD_COMMUNICATION_ERROR;
    std::thread opener([&] {
        std::string name = slow.port();
        opened = d.create_by_name(0x10000, name.data());
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slow.server().count(0x15) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    // The opener waits for the line-speed reply now.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(serving.transmit(1, hex("00 84 00 00 08")).rv, IFD_SUCCESS);
        EXPECT_EQ(d.presence(0), IFD_ICC_NOT_PRESENT);
    }
    slow.server().release();
    opener.join();
    EXPECT_EQ(opened, IFD_SUCCESS);
    d.close(0x10000);
}

TEST(EntryPoints, Channels) {
    const Driver &d = Bed::driver();
    // A reader that was never opened.
    EXPECT_EQ(d.presence(0x70000), IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(d.power(0x70000, IFD_POWER_UP, nullptr, nullptr),
              IFD_COMMUNICATION_ERROR);
    // Serial readers need their DEVICENAME.
    EXPECT_EQ(d.create(0x10000, 0x0103F8), IFD_COMMUNICATION_ERROR);

    sim::Simulator sim(empty_field());
    for (const std::string &bad :
         {sim.port() + ":4800", sim.port() + ":fast",
          std::string("/nonexistent"), std::string("")}) {
        std::string name = bad;
        EXPECT_EQ(d.create_by_name(0x10000, name.data()),
                  IFD_COMMUNICATION_ERROR)
            << bad;
    }
    std::string name = sim.port() + ":115200";
    ASSERT_EQ(d.create_by_name(0x10000, name.data()), IFD_SUCCESS);
    ASSERT_EQ(d.create_by_name(0x10001, name.data()), IFD_SUCCESS);
    // One reader behind both slots, and the port is held: another reader
    // cannot have it.
    EXPECT_EQ(d.presence(0x10001), IFD_ICC_PRESENT);
    EXPECT_EQ(d.create_by_name(0x20000, name.data()), IFD_COMMUNICATION_ERROR);
    // A slot this reader does not have.
    EXPECT_EQ(d.create_by_name(0x10002, name.data()), IFD_COMMUNICATION_ERROR);
    d.close(0x10000);
    EXPECT_EQ(d.presence(0x10001), IFD_ICC_PRESENT); // still open
    d.close(0x10001);
    EXPECT_EQ(d.presence(0x10001), IFD_NO_SUCH_DEVICE);
    // Closed with its last channel: the port is free again.
    ASSERT_EQ(d.create_by_name(0x20000, name.data()), IFD_SUCCESS);
    d.close(0x20000);
}

} // namespace
} // namespace corvex::pcsc::test
