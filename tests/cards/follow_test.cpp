// follow_test.cpp - following a card once it is found: corvex_activate
// brings each family back to where its commands work, corvex_card_present
// tells each family's held card from a gone one without disturbing it (or
// says it cannot), and corvex_wait_card waits for a card to come or go.
#include "bed.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include <unistd.h>

namespace corvex::cards_test {
namespace {

using sim::Place;

const Bytes kKey = hex("ffffffffffff");
const Bytes kChallenge = hex("0084000008");

class Follow : public Bed {
  protected:
    // The card's UID as ISO 15693 commands take it.
    static Bytes as_sent(const corvex_card &c) {
        Bytes u = uid(c);
        return Bytes(u.rbegin(), u.rend());
    }
    // GET CHALLENGE through `apdu`: a response of 10 bytes ending 90 00.
    bool challenge_answered(int result, const Bytes &response) {
        return result == CORVEX_OK && response.size() == 10 &&
               response[8] == 0x90 && response[9] == 0x00;
    }
    int cos(Bytes &response) {
        unsigned char data[CORVEX_MAX_REPLY_DATA];
        unsigned char n = 0;
        const int r = rfCosCommand(icdev_, kChallenge.data(), 5, data, &n);
        response = bytes(data, r == CORVEX_OK ? n : 0);
        return r;
    }
};

struct Presence {
    const char *what;
    Place place;
    unsigned probe;
    int held; // while it is there; and after its removal:
    int removed;
};

TEST_F(Follow, EachFamilyIsCheckedWhereThatLeavesItAlone) {
    const Presence cases[] = {
        {"NTAG", Place::ntag, CORVEX_SCAN_ULTRALIGHT, CORVEX_CARD_THERE,
         CORVEX_CARD_GONE},
        {"ST SRI", Place::sri, CORVEX_SCAN_ST_SRI, CORVEX_CARD_THERE,
         CORVEX_CARD_GONE},
        {"ISO 15693", Place::iso15693, CORVEX_SCAN_ISO15693, CORVEX_CARD_THERE,
         CORVEX_CARD_GONE},
        {"FeliCa", Place::felica, CORVEX_SCAN_FELICA, CORVEX_CARD_THERE,
         CORVEX_CARD_GONE},
        {"name card", Place::name_card, CORVEX_SCAN_NAME_CARD,
         CORVEX_CARD_THERE, CORVEX_CARD_GONE},
        {"Classic", Place::classic, CORVEX_SCAN_TYPE_A, CORVEX_CARD_UNCHECKED,
         CORVEX_CARD_UNCHECKED},
        {"Type A CPU card", Place::typea_cpu, CORVEX_SCAN_TYPE_A_CPU,
         CORVEX_CARD_UNCHECKED, CORVEX_CARD_UNCHECKED},
        {"Type B CPU card", Place::typeb_cpu, CORVEX_SCAN_TYPE_B,
         CORVEX_CARD_UNCHECKED, CORVEX_CARD_UNCHECKED},
        {"SAM", Place::sam, CORVEX_SCAN_SAM, CORVEX_CARD_UNCHECKED,
         CORVEX_CARD_UNCHECKED},
    };
    start();
    for (const Presence &p : cases) {
        SCOPED_TRACE(p.what);
        const corvex_card card = one(p.probe);
        const std::size_t checks = p.held == CORVEX_CARD_UNCHECKED ? 0 : 1;
        mark();
        EXPECT_EQ(corvex_card_present(icdev_, &card), p.held);
        EXPECT_EQ(sent().size(), checks);
        EXPECT_EQ(corvex_last_error(icdev_), CORVEX_REASON_NONE);
        ASSERT_TRUE(remove(p.place));
        EXPECT_EQ(corvex_card_present(icdev_, &card), p.removed);
        // Another card may answer in its place; never as this one.
        EXPECT_EQ(corvex_activate(icdev_, &card), CORVEX_ERR_NO_CARD);
        EXPECT_EQ(corvex_last_error(icdev_), CORVEX_REASON_NO_CARD);
        ASSERT_TRUE(insert(p.place));
        EXPECT_EQ(corvex_activate(icdev_, &card), CORVEX_OK);
        EXPECT_EQ(corvex_card_present(icdev_, &card), p.held);
    }
}

// A password given to an NTAG, a quiet ISO 15693 tag, an authenticated
// Classic sector: the check leaves each as it was, where an activation
// starts the card over.
TEST_F(Follow, TheCheckDisturbsNoState) {
    sim::ReaderConfig c = every_card();
    c.ntag_settings.auth0 = 4;
    c.ntag_settings.protect_reads = true;
    start(c);
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    const Bytes password = hex("ffffffff");

    const corvex_card ntag = one(CORVEX_SCAN_ULTRALIGHT);
    ASSERT_EQ(rfNtagPasswordAuth(icdev_, password.data(), data, &n), 0);
    ASSERT_EQ(rfNtagFastRead(icdev_, 4, 4, data, &n), 0);
    EXPECT_EQ(corvex_card_present(icdev_, &ntag), CORVEX_CARD_THERE);
    EXPECT_EQ(rfNtagFastRead(icdev_, 4, 4, data, &n), 0);
    ASSERT_EQ(corvex_activate(icdev_, &ntag), CORVEX_OK);
    EXPECT_EQ(rfNtagFastRead(icdev_, 4, 4, data, &n), CORVEX_ERR_STATUS);

    const corvex_card tag = one(CORVEX_SCAN_ISO15693);
    ASSERT_EQ(ISO15693StayQuiet(icdev_, as_sent(tag).data()), 0);
    EXPECT_EQ(corvex_card_present(icdev_, &tag), CORVEX_CARD_THERE);
    EXPECT_EQ(ISO15693Inventory(icdev_, data, &n), CORVEX_ERR_STATUS);

    const corvex_card classic = one(CORVEX_SCAN_TYPE_A);
    ASSERT_EQ(rfM1Authentication2(icdev_, 0x60, 4, kKey.data()), 0);
    EXPECT_EQ(corvex_card_present(icdev_, &classic), CORVEX_CARD_UNCHECKED);
    EXPECT_EQ(rfM1read(icdev_, 4, data, &n), 0);
}

// After a scan of the whole field each card is brought back and its own
// commands work on it.
TEST_F(Follow, ActivationMakesEachCardsCommandsWork) {
    start();
    const auto cards = scan();
    ASSERT_EQ(cards.size(), 9u);
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    Bytes response;
    for (const corvex_card &card : cards) {
        SCOPED_TRACE(corvex_card_name(&card));
        ASSERT_EQ(corvex_activate(icdev_, &card), CORVEX_OK);
        switch (card.probe) {
        case CORVEX_SCAN_TYPE_A:
            EXPECT_EQ(rfM1Authentication2(icdev_, 0x60, 4, kKey.data()), 0);
            EXPECT_EQ(rfM1read(icdev_, 4, data, &n), 0);
            break;
        case CORVEX_SCAN_TYPE_A_CPU:
        case CORVEX_SCAN_TYPE_B:
            EXPECT_TRUE(challenge_answered(cos(response), response));
            break;
        case CORVEX_SCAN_ULTRALIGHT:
            EXPECT_EQ(rfNtagFastRead(icdev_, 3, 3, data, &n), 0);
            EXPECT_EQ(bytes(data, n), hex("e1103e00"));
            break;
        case CORVEX_SCAN_ST_SRI:
            EXPECT_EQ(rfSrix4kReadBlock(icdev_, 0, data, &n), 0);
            break;
        case CORVEX_SCAN_ISO15693:
            EXPECT_EQ(ISO15693Read(icdev_, 0x22, as_sent(card).data(), 0, 0,
                                   data, &n),
                      0);
            break;
        case CORVEX_SCAN_SAM:
            EXPECT_EQ(rfSamCos(icdev_, kChallenge.data(), 5, data, &n), 0);
            break;
        default: // FeliCa and the name card: nothing but their UID
            break;
        }
    }
    // A CPU card that anticollision found comes back to ISO 14443-4.
    TearDown();
    start(only(false, true, false, false, false, false, false, false));
    const corvex_card cpu = one(CORVEX_SCAN_TYPE_A);
    mark();
    ASSERT_EQ(corvex_activate(icdev_, &cpu), CORVEX_OK);
    EXPECT_EQ(sent(), hex("05 3a 05 46 47 48 29 53"));
    EXPECT_TRUE(challenge_answered(cos(response), response));
}

TEST_F(Follow, ACardNoScanFilledInIsRefused) {
    start();
    corvex_card card = one(CORVEX_SCAN_TYPE_A);
    corvex_card blank{};
    mark();
    EXPECT_EQ(corvex_activate(icdev_, &blank), CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_last_error(icdev_), CORVEX_REASON_BAD_ARGUMENT);
    EXPECT_EQ(corvex_card_present(icdev_, nullptr), CORVEX_ERR_PARAM);
    corvex_card two = card;
    two.probe = CORVEX_SCAN_TYPE_A | CORVEX_SCAN_SAM;
    EXPECT_EQ(corvex_card_present(icdev_, &two), CORVEX_ERR_PARAM);
    EXPECT_TRUE(sent().empty());
    card.uid[0] ^= 0xFF; // another card than the one in the field
    EXPECT_EQ(corvex_activate(icdev_, &card), CORVEX_ERR_NO_CARD);
}

TEST_F(Follow, WaitsForACardToComeAndGo) {
    start();
    for (Place p :
         {Place::classic, Place::typea_cpu, Place::ntag, Place::typeb_cpu,
          Place::iso15693, Place::sri, Place::felica, Place::name_card}) {
        ASSERT_TRUE(remove(p));
    }
    corvex_card arrived{};
    arrived.product = 0xEE;
    // One poll of the field (the SAM is not asked for), then the time is
    // up: nothing written.
    EXPECT_EQ(corvex_wait_card(icdev_, nullptr, 0, &arrived, CORVEX_SCAN_FIELD),
              0);
    EXPECT_EQ(arrived.product, 0xEE);

    // Polled until it comes, whenever that is.
    auto coming = std::async(std::launch::async, [&] {
        return corvex_wait_card(icdev_, nullptr, -1, &arrived,
                                CORVEX_SCAN_FIELD);
    });
    ASSERT_TRUE(insert(Place::ntag));
    ASSERT_EQ(coming.get(), 1);
    EXPECT_EQ(arrived.product, CORVEX_PRODUCT_NTAG215);

    // Held cards leave: one that can be checked, and a Classic card, which
    // is found again each poll instead.
    ASSERT_TRUE(insert(Place::classic));
    const corvex_card classic = one(CORVEX_SCAN_TYPE_A);
    for (auto [card, place] : {std::pair{arrived, Place::ntag},
                               std::pair{classic, Place::classic}}) {
        SCOPED_TRACE(corvex_card_name(&card));
        ASSERT_EQ(corvex_activate(icdev_, &card), CORVEX_OK);
        EXPECT_EQ(corvex_wait_card(icdev_, &card, 0, nullptr, 0), 0);
        auto going = std::async(std::launch::async, [&, held = card] {
            return corvex_wait_card(icdev_, &held, -1, nullptr, 0);
        });
        ASSERT_TRUE(remove(place));
        EXPECT_EQ(going.get(), 1);
    }
}

// A cancel from another thread, or the caller's watched descriptor, ends
// the wait wherever it is (an exchange, the pause between polls); so does
// the time, which is no failure.
TEST_F(Follow, ACancelTheWatchedDescriptorOrTheTimeEndsTheWait) {
    start(only(false, false, false, false, false, false, false, false));
    corvex_card arrived{};
    EXPECT_EQ(corvex_wait_card(icdev_, nullptr, 300, &arrived, CORVEX_SCAN_ALL),
              0);
    EXPECT_EQ(corvex_last_error(icdev_), CORVEX_REASON_NONE);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    struct Way {
        const char *what;
        std::function<void()> end; // called until the wait has ended
        int reason;
    };
    const Way ways[] = {
        // A cancel made before the wait began does not count: cancel until
        // it has ended the wait.
        {"cancel", [&] { corvex_cancel(icdev_); }, CORVEX_REASON_CANCELLED},
        {"watched descriptor",
         [&] { ASSERT_EQ(write(pipe_ends[1], "x", 1), 1); },
         CORVEX_REASON_INTERRUPTED},
    };
    ASSERT_EQ(corvex_watch_fd(icdev_, pipe_ends[0]), CORVEX_OK);
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        auto waiting = std::async(std::launch::async, [&] {
            const int result = corvex_wait_card(icdev_, nullptr, -1, &arrived,
                                                CORVEX_SCAN_ALL);
            return std::pair{result, corvex_last_error(icdev_)};
        });
        do {
            way.end();
        } while (waiting.wait_for(std::chrono::milliseconds(50)) !=
                 std::future_status::ready);
        EXPECT_EQ(waiting.get(), std::pair(int{CORVEX_ERR_LINK}, way.reason));
    }
    ASSERT_EQ(corvex_watch_fd(icdev_, -1), CORVEX_OK);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(corvex_wait_card(icdev_, nullptr, -2, &arrived, CORVEX_SCAN_ALL),
              CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_wait_card(icdev_, nullptr, 0, nullptr, CORVEX_SCAN_ALL),
              CORVEX_ERR_PARAM);
}

} // namespace
} // namespace corvex::cards_test
