// tags_test.cpp - the three tag types and NDEF on MIFARE Classic over small
// tags held in memory: reading, writing with the length first and last,
// refusing before any write what the tag would refuse (too large,
// read-only, locked, behind a password), formatting blank tags, locking,
// erasing, the NTAG password, and the containers, directories and areas
// that make no sense, each with a message naming what is wrong. The same
// paths run end to end against the simulator in tests/tools.
#include "hex.hpp"

#include "mad.hpp"
#include "ntag_password.hpp"
#include "tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace corvex::ndef;
using corvex::testing::hex;
using corvex::testing::join;

// The cast to the signed difference type keeps the iterator arithmetic free of sign conversions
// when tests pass unsigned offsets. No bound is checked, so the caller keeps n within the buffer.
Bytes::iterator at(Bytes &b, std::size_t n) {
    return b.begin() + static_cast<std::ptrdiff_t>(n);
}

// https://example.org/corvex as one URI record.
const Bytes url_message =
    join(hex("d1 01 13 55 04"), corvex::testing::ascii("example.org/corvex"));

// Runs f and turns a TagError into its text, so a refusal can be compared like any string. Another
// kind of exception passes through and fails the test, which is why the Mad test rethrows a
// FormatError as a TagError first.
template <typename F> std::string error_of(F &&f) {
    try {
        f();
    } catch (const TagError &e) {
        return e.what();
    }
    // An ordinary string rather than an empty one: an expectation that some error is thrown then
    // fails with readable output instead of a blank.
    return "no error";
}

// ---------------------------------------------------------------- Type 2

// A Type 2 tag as the chip behaves: static lock bits for pages 3-15; on
// the NTAG213 and NTAG215 dynamic lock bits (2 or 16 pages a bit from page
// 16), AUTH0 and PROT from the configuration pages, PWD_AUTH.
class Type2Memory : public Type2Access {
  public:
    // Byte 6 of the version picks the layout: 0F puts the configuration at page 41 with 2 pages a
    // lock bit, 11 at page 131 with 16. With another version, or none, config_page stays 0, which
    // switches off the password and the dynamic lock bits. A version that is given must have at
    // least 7 bytes.
    Type2Memory(std::size_t pages, std::optional<Bytes> version)
        : memory(pages * 4, 0), version_(std::move(version)) {
        if (version_ && (*version_)[6] == 0x0F)
            config_page = 41, pages_per_bit_ = 2;
        if (version_ && (*version_)[6] == 0x11)
            config_page = 131, pages_per_bit_ = 16;
        // Byte 3 of the first configuration page is AUTH0; ff lies past the last page, so nothing
        // is guarded. The next page starts with ACCESS, then come the password ff ff ff ff and a
        // PACK of zeros.
        if (config_page) // as it ships: no page behind the password
            set(config_page * 4,
                hex("04 00 00 ff 00 05 00 00 ff ff ff ff 00 00 00 00"));
    }

    // Changes the memory behind the chip's back: no lock bit, password or write log is involved.
    // Tests use it to build a state, and the bytes must fit, as nothing is checked.
    void set(std::size_t address, const Bytes &bytes) {
        std::copy(bytes.begin(), bytes.end(), at(memory, address));
    }
    // Appends to `out` rather than replacing it, so a caller can gather a long range from several
    // reads.
    Failure read_pages(std::uint8_t first, std::uint8_t count,
                       Bytes &out) override {
        // The sum is worked out as int, so a first page and count that add up to more than 255 do
        // not wrap and slip past the check.
        if ((first + count) * 4u > memory.size())
            return "status byte 04";
        // PROT is bit 80 of ACCESS. A read fails as soon as its last page reaches AUTH0: with
        // AUTH0 4, pages 0 to 3 pass (4 > 4 is false) and pages 3 to 4 fail (5 > 4).
        if (config_page && (access() & 0x80) && first + count > auth0() &&
            !authenticated)
            return "status byte 03";
        // A copy, because the masking below must hide the password from the reader without wiping
        // it from memory, where password_auth() still compares against it.
        Bytes pages(at(memory, first * 4u), at(memory, (first + count) * 4u));
        // PWD and PACK read as zeros.
        for (std::size_t p = first; p < first + count; ++p)
            if (config_page && p >= config_page + 2)
                std::fill_n(at(pages, (p - first) * 4), 4, 0x00);
        out.insert(out.end(), pages.begin(), pages.end());
        return {};
    }
    Failure write_page(std::uint8_t page, View bytes) override {
        // Logged before any check, so an empty `written` proves that no write was even tried, not
        // merely that none succeeded.
        written.push_back(page);
        if (page == failing_page || page * 4u >= memory.size() || refuses(page))
            return "status byte 03";
        // Page 2 starts at its third byte, since the first two are not lock bits and stay as they
        // are. The OR means a container byte 00 can become 0f but never go back, so a test that
        // needs a fresh container builds one with set().
        if (page == 2 || page == 3 || page == lock_page()) {
            // Lock and container bits are only ever set.
            for (std::size_t i = page == 2 ? 2 : 0; i < 4; ++i)
                memory[page * 4u + i] |= bytes[i];
            return {};
        }
        std::copy(bytes.begin(), bytes.end(), at(memory, page * 4u));
        return {};
    }
    std::optional<Bytes> version() override { return version_; }
    // Five pages are 20 bytes, far less than a data area, so the code under test has to split its
    // reads.
    std::size_t max_read_pages() const override { return 5; }
    // Keeps a copy of what was offered, right or wrong, in auth_tries. A refused password leaves
    // `authenticated` as it was, and on success the two PACK bytes right after the password are
    // returned.
    Failure password_auth(View given, Bytes &pack) override {
        auth_tries.push_back(Bytes(given.begin(), given.end()));
        // On the NTAG215 this is page 133, address 532. The address means something only for a
        // chip with configuration pages.
        const std::size_t pwd = (config_page + 2) * 4;
        if (!std::equal(given.begin(), given.end(), at(memory, pwd)))
            return "status byte 02";
        authenticated = true;
        pack = Bytes(at(memory, pwd + 4), at(memory, pwd + 6));
        return {};
    }
    // Selecting the chip again ends the password session, so guarded pages are closed until the
    // next password_auth().
    Failure reselect() override {
        authenticated = false;
        return {};
    }
    Failure read_counter(Bytes &out) override {
        out = hex("05 00 00");
        return {};
    }
    Failure read_signature(Bytes &out) override {
        out = Bytes(32, 0x5A);
        return {};
    }

    // AUTH0 and ACCESS in the configuration pages, PWD 12345678.
    void protect(std::uint8_t first_page, bool reads) {
        // Written straight into memory, so `written` stays empty and a test can still claim that
        // nothing was written afterwards. It does not touch `authenticated`: a session already
        // open stays open.
        memory[config_page * 4 + 3] = first_page;
        memory[(config_page + 1) * 4] = reads ? 0x80 : 0x00;
        set((config_page + 2) * 4, hex("12 34 56 78 80 80 00 00"));
    }

    // Addressed by byte, page times 4: the lock bytes are 10 and 11, the container is 12 to 15,
    // and the data area starts at 16.
    Bytes memory;
    // Pages in the order they were tried, refused ones included. The order is what the tests for
    // interrupted writes rely on.
    std::vector<int> written;
    // This page answers with an error although no lock or password guards it, so a check made
    // before writing cannot foresee the failure. -1 matches no page.
    int failing_page = -1;
    // 0 stands for a chip without configuration pages. The value is free for that, because page 0
    // is never the start of the configuration.
    std::size_t config_page = 0;
    // Belongs to the memory, not to the tag object, so it outlives one type2_tag() call and
    // carries over to the next. Tests clear it to start as a freshly selected chip.
    bool authenticated = false;
    std::vector<Bytes> auth_tries;

  private:
    // The dynamic lock bits sit in the page right before the configuration: 40 on the NTAG213, 130
    // on the NTAG215. 0 means there are none.
    std::size_t lock_page() const { return config_page ? config_page - 1 : 0; }
    std::uint8_t auth0() const { return memory[config_page * 4 + 3]; }
    std::uint8_t access() const { return memory[(config_page + 1) * 4]; }
    // The password is looked at first, then the lock bits that cover the page. Pages outside these
    // ranges, such as the configuration itself, are refused only by the password.
    bool refuses(std::size_t page) const {
        if (config_page && page >= auth0() && !authenticated)
            return true;
        // The bit number equals the page number here: page 3 is bit 3 (08) of byte 10, page 7 is
        // bit 7. Byte 11 continues with page 8 as bit 0.
        if (page >= 3 && page < 8)
            return memory[10] & (1u << page);
        if (page >= 8 && page < 16)
            return memory[11] & (1u << (page - 8));
        // Testing lock_page() first also keeps the division below from running with pages_per_bit_
        // at 0.
        if (lock_page() && page >= 16 && page < lock_page()) {
            // On the NTAG215 page 112 gives (112 - 16) / 16 = 6, so 40 in the first lock byte. On
            // the NTAG213 page 39 gives (39 - 16) / 2 = 11, which is bit 3 of the second byte.
            const std::size_t bit = (page - 16) / pages_per_bit_;
            return memory[lock_page() * 4 + bit / 8] & (1u << (bit % 8));
        }
        return false;
    }
    std::optional<Bytes> version_;
    // Stays 0 exactly when config_page does; the two are set together in the constructor.
    std::size_t pages_per_bit_ = 0;
};

const Bytes ntag213_version = hex("00 04 04 02 01 00 0f 03");
const Bytes ntag215_version = hex("00 04 04 02 01 00 11 03");

// 135 pages are 540 bytes. The container goes to page 3 and the area to page 4; the lock bytes at
// 10 and 11 are zero, so the tag starts open. An empty area leaves the data pages as zeros.
Type2Memory ntag215(const Bytes &cc, const Bytes &area) {
    Type2Memory tag(135, ntag215_version);
    tag.set(0, hex("04 6e 21 c3 5a 9b 34 80 cb 48 00 00"));
    tag.set(12, cc);
    tag.set(16, area);
    return tag;
}

// Uses the one-byte length, so it suits messages of up to 254 bytes; FF in that place would
// announce a two-byte length. The 23 bytes of url_message become 03 17, the message and fe, 26
// bytes in all.
Bytes tlv(const Bytes &message) {
    return join(
        join(hex("03"), Bytes{static_cast<std::uint8_t>(message.size())}),
        join(message, hex("fe")));
}

TEST(Type2, ReadsTheMessageOfAnNtag215) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    auto tag = type2_tag(memory);
    const TagInfo &i = tag->info();
    EXPECT_EQ(i.type, "Type 2");
    EXPECT_EQ(i.product, "NTAG215");
    EXPECT_EQ(i.state, TagState::ndef);
    EXPECT_EQ(i.version, "1.0");
    // 3e is 62, and 62 times 8 bytes is 496. The 4 bytes taken off are the type and the three-byte
    // length that a message of more than 254 bytes needs; the terminator is not counted, as it may
    // be left out when the area is full.
    EXPECT_EQ(i.capacity, 496u - 4);
    EXPECT_TRUE(i.writable);
    EXPECT_EQ(tag->read(), url_message);
}

TEST(Type2, WritesTheLengthFirstAsZeroAndLastForReal) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    // 300 is above 254, so it forces the three-byte length: 300 is 01 2C.
    const Bytes message(300, 0xD0); // not a message, but bytes to carry
    type2_tag(memory)->write(message);
    // 03 FF 01 2C from page 4: the length is in page 4 alone.
    ASSERT_GE(memory.written.size(), 3u);
    // The first write sets the length to zero and the last one sets the real length. A tag taken
    // away in between then reads as empty instead of as a mix of old and new bytes.
    EXPECT_EQ(memory.written.front(), 4);
    EXPECT_EQ(memory.written.back(), 4);
    EXPECT_EQ(type2_tag(memory)->read(), message);
}

TEST(Type2, RefusesBeforeWritingAnything) {
    Type2Memory big = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    // 493 is one byte over the capacity of 492, so this pins the exact limit.
    EXPECT_EQ(error_of([&] { type2_tag(big)->write(Bytes(493, 0)); }),
              "the message of 493 bytes does not fit: the tag takes at most "
              "492; nothing was written");
    Type2Memory locked = ntag215(hex("e1 10 3e 0f"), tlv(url_message));
    EXPECT_EQ(error_of([&] { type2_tag(locked)->write(url_message); }),
              "the tag is read-only (capability container byte 3 is 0f); "
              "nothing was written");
    // The empty logs back the words "nothing was written": not even the zero length was tried.
    EXPECT_TRUE(big.written.empty());
    EXPECT_TRUE(locked.written.empty());
}

// What the tag would refuse is refused before its first page.
struct Type2Refusal {
    const char *name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*prepare)(Type2Memory &);
    std::size_t message_size;
    const char *error;
};

// Each case changes one thing on an otherwise good NTAG215, so the message can come from that
// change alone.
class Type2Refusals : public ::testing::TestWithParam<Type2Refusal> {};

TEST_P(Type2Refusals, LeaveTheTagAsItWas) {
    const Type2Refusal &r = GetParam();
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    r.prepare(memory);
    // Taken after prepare(), because the preparation itself changes the memory.
    const Bytes before = memory.memory;
    EXPECT_EQ(error_of([&] {
                  type2_tag(memory)->write(Bytes(r.message_size, 0xD0));
              }),
              std::string(r.error) + "; nothing was written");
    EXPECT_TRUE(memory.written.empty());
    EXPECT_EQ(memory.memory, before);
}

// The sizes make the message reach the guarded page. 300 bytes with a 4-byte header run from
// address 16 to 319, past page 16; 40 bytes with a 2-byte header end at 57, past page 8 at 32; 200
// bytes end at 217, past page 32 at 128. Lock bit 1 (02) covers pages 32 to 47. The names become
// test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ndef, Type2Refusals,
    ::testing::Values(
        Type2Refusal{"password", [](Type2Memory &m) { m.protect(16, false); },
                     300,
                     "page 16 needs the password (AUTH0 is 16): give "
                     "--password"},
        Type2Refusal{"static_lock_bits",
                     [](Type2Memory &m) { m.memory[11] = 0x01; }, 40,
                     "page 8 is locked (static lock bits)"},
        Type2Refusal{"dynamic_lock_bits",
                     [](Type2Memory &m) { m.memory[130 * 4] = 0x02; }, 200,
                     "page 32 is locked (dynamic lock bits)"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Type2, ALockControlTlvSaysWhereTheDynamicLockBitsAre) {
    // A chip this module does not know: its lock control TLV puts 12 bits
    // at page 40, each locking 8 bytes; bit 0 locks pages 16 and 17.
    Type2Memory memory(64, hex("00 04 04 02 01 00 99 03"));
    // The TLV 01 03 a0 0c 34 decodes so: 4 in the last byte means 2^4 = 16 bytes to an address
    // unit, so a0 is 10 times 16 plus 0, address 160 or page 40; 0c is 12 bits; the 3 means 2^3 =
    // 8 bytes a bit. The area of 12 hex times 8 is 144 bytes, which ends right before page 40.
    memory.set(12, hex("e1 10 12 00 01 03 a0 0c 34 03 00 fe"));
    memory.set(160, hex("01 00 00 00"));
    auto tag = type2_tag(memory);
    // The lock control TLV takes 5 bytes of the area, and the NDEF TLV needs 2 for its type and
    // one-byte length, as what is left is below 255.
    EXPECT_EQ(tag->info().capacity, 144u - 5 - 2);
    // The NDEF TLV starts at address 21, so 60 bytes run from 23 to 82 and cross page 16 at
    // address 64. This memory has no lock page of its own and would take the write, so the refusal
    // has to come from the code under test.
    EXPECT_EQ(error_of([&] { tag->write(Bytes(60, 0xD0)); }),
              "page 16 is locked (dynamic lock bits of the lock control TLV); "
              "nothing was written");
    EXPECT_TRUE(memory.written.empty());
    // The tightest fit: the message takes addresses 23 to 62 and the terminator 63, the last byte
    // of page 15.
    tag->write(Bytes(40, 0xD0)); // pages 5-15 are free
    EXPECT_EQ(type2_tag(memory)->read(), Bytes(40, 0xD0));
}

TEST(Type2, WhatAWriteWouldMeetIsSaidBeforeIt) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    memory.protect(16, false);
    // Bit 6 of the first dynamic lock byte: 16 + 6 * 16 = 112.
    memory.memory[130 * 4] = 0x40; // pages 112 to 127
    const TagInfo i = type2_tag(memory)->info();
    // Pages 4 to 15 are open, so a short message can still be written; the limits further on are
    // notes, not a read-only state.
    EXPECT_TRUE(i.writable);
    EXPECT_EQ(i.notes, (std::vector<std::string>{
                           "pages 112-127 of the data area are locked",
                           "pages from 16 need the password (AUTH0 is 16): "
                           "give --password to write them"}));
    // With page 4 guarded, the length itself cannot be changed, so no write of any size could work
    // and the tag counts as read-only.
    memory.protect(4, false);
    EXPECT_FALSE(type2_tag(memory)->info().writable);
    EXPECT_EQ(type2_tag(memory)->info().read_only_reason,
              "password-protected from page 4 (AUTH0 is 4): give --password");
}

TEST(Type2, ThePasswordOpensReadsAndWrites) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    memory.protect(4, true);
    // info() alone fails already, as the container and area cannot be read past AUTH0 once PROT is
    // set.
    EXPECT_NE(error_of([&] { type2_tag(memory)->info(); })
                  .find("a tag whose password guards reads too (PROT) is read "
                        "with --password"),
              std::string::npos);
    EXPECT_NE(error_of([&] { type2_tag(memory, hex("00 00 00 00"))->info(); })
                  .find("the tag refused the password (PWD_AUTH: status byte "
                        "02); nothing was read or written"),
              std::string::npos);
    // Starts the next step as a newly selected chip, so the reads below depend on the right
    // password being sent.
    memory.authenticated = false;
    auto tag = type2_tag(memory, hex("12 34 56 78"));
    EXPECT_EQ(tag->read(), url_message);
    tag->write(Bytes(300, 0xD0));
    // Read through the same object that wrote, which must not answer with the message it saw
    // before the write.
    EXPECT_EQ(tag->read(), Bytes(300, 0xD0));
}

TEST(Type2, LockSetsTheContainerThenTheDynamicThenTheStaticLockBits) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    EXPECT_TRUE(type2_tag(memory)->lock());
    // Page 3 has to come before page 2: bit 3 of the static lock bits locks page 3 itself, and
    // after that the container could no longer be marked read-only.
    EXPECT_EQ(memory.written, (std::vector<int>{3, 130, 2}));
    // Address 15 is container byte 3, the write access; 0F there tells readers that the tag takes
    // no writes.
    EXPECT_EQ(memory.memory[15], 0x0F);
    // Eight bits of 16 pages each, from page 16, cover the rest of the data area.
    EXPECT_EQ(memory.memory[130 * 4], 0xFF);
    // The mask keeps the bits for pages 3 to 7. The low three bits are left out of the check, as
    // they guard other lock bits and not pages.
    EXPECT_EQ(memory.memory[10] & 0xF8, 0xF8);
    EXPECT_EQ(memory.memory[11], 0xFF);
    auto tag = type2_tag(memory);
    EXPECT_FALSE(tag->info().writable);
    EXPECT_EQ(tag->read(), url_message);
    memory.written.clear();
    // Locking a locked tag is no error: it returns false and tries no write, where a first lock
    // returns true.
    EXPECT_FALSE(type2_tag(memory)->lock());
    EXPECT_TRUE(memory.written.empty());
}

TEST(Type2, EraseLeavesAnEmptyMessageAndNothingOfTheOld) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    type2_tag(memory)->erase();
    // The page with the length goes first, so the old message is gone for a reader before its
    // bytes are overwritten.
    EXPECT_EQ(memory.written.front(), 4);
    EXPECT_TRUE(type2_tag(memory)->read().empty());
    // The old TLV took addresses 16 to 40.
    EXPECT_EQ(Bytes(memory.memory.begin() + 16, memory.memory.begin() + 41),
              join(hex("03 00 fe"), Bytes(22, 0x00)));
}

TEST(Type2, ADamagedAreaAfterTheNdefTlvIsANote) {
    // No terminator; a TLV after the message claims 65535 bytes.
    Bytes area = tlv(url_message);
    // The terminator at address 41 becomes a TLV of type 01, and the three FF after it read as the
    // long length FFFF, 65535. The NDEF TLV before it is whole, so the message must still be
    // readable.
    area.back() = 0x01;
    area.insert(area.end(), {0xFF, 0xFF, 0xFF});
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), area);
    auto tag = type2_tag(memory);
    EXPECT_EQ(tag->read(), url_message);
    ASSERT_EQ(tag->info().notes.size(), 1u);
    EXPECT_NE(tag->info().notes[0].find("the TLV area after the NDEF message "
                                        "is damaged (the TLV 01 at byte 41 "
                                        "claims 65535 bytes"),
              std::string::npos)
        << tag->info().notes[0];
}

TEST(Type2, AFailedWriteNamesThePage) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    // 20 bytes with their 2-byte header cover pages 4 to 9, so the failure falls in the middle of
    // the write. The message therefore names the page and does not say that nothing was written.
    memory.failing_page = 6;
    EXPECT_EQ(error_of([&] { type2_tag(memory)->write(Bytes(20, 0x41)); }),
              "writing page 6 failed: status byte 03");
}

// The container and area are hex text, which keeps the table readable; `error` is only a part of
// the expected message.
struct BadContainer {
    const char *name;
    const char *cc;
    const char *area;
    const char *error;
};

class Type2Containers : public ::testing::TestWithParam<BadContainer> {};

TEST_P(Type2Containers, SayWhatIsWrong) {
    const BadContainer &c = GetParam();
    Type2Memory memory = ntag215(hex(c.cc), hex(c.area));
    auto tag = type2_tag(memory);
    // Both calls are in one function because the faults show at different depths: some in the
    // container alone, others once the TLVs are walked. Whichever call throws first gives the
    // text.
    EXPECT_NE(error_of([&] {
                  tag->info();
                  tag->read();
              }).find(c.error),
              std::string::npos)
        << error_of([&] { tag->read(); });
}

// Byte 2 counts units of 8 bytes: ff claims 2040 and 02 gives 16, too few for a TLV of 20 hex, 32
// bytes. The NTAG215 has 504, which is pages 4 to 129. "Byte 16" in the message is an address on
// the tag, not an offset into the area.
INSTANTIATE_TEST_SUITE_P(
    Ndef, Type2Containers,
    ::testing::Values(
        BadContainer{"area_larger_than_the_tag", "e1 10 ff 00", "03 00 fe",
                     "claims a data area of 2040 bytes; the tag, an NTAG215, "
                     "has 504"},
        BadContainer{"no_area", "e1 10 00 00", "03 00 fe",
                     "gives a data area of 0 bytes"},
        BadContainer{"version_2", "e1 20 3e 00", "03 00 fe",
                     "has mapping version 2.0"},
        BadContainer{"no_read_access", "e1 10 3e 80", "03 00 fe",
                     "grants no read access"},
        BadContainer{"tlv_past_the_end", "e1 10 02 00", "03 20 d0 00 00",
                     "the TLV area is damaged: the TLV 03 at byte 16 claims 32 "
                     "bytes"},
        BadContainer{"no_ndef_tlv", "e1 10 02 00", "fe",
                     "the TLV area holds no NDEF TLV"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Type2, FormatsABlankTagFromItsVersion) {
    Type2Memory memory(45, ntag213_version);
    auto tag = type2_tag(memory);
    // Page 3 is all zeros, and that makes the tag blank; the foreign tag in the next test differs
    // there.
    EXPECT_EQ(tag->info().state, TagState::blank);
    tag->format();
    // The empty message first and the container last: a format cut short leaves page 3 zero, so
    // the tag still counts as blank and can be formatted again.
    EXPECT_EQ(memory.written, (std::vector<int>{4, 3}));
    EXPECT_EQ(Bytes(memory.memory.begin() + 12, memory.memory.begin() + 20),
              hex("e1 10 12 00 03 00 fe 00"));
    // 12 hex times 8 is 144 bytes, less 2 for the type and one-byte length. The same object must
    // give this after having reported the tag as blank.
    EXPECT_EQ(tag->info().capacity, 142u);
    EXPECT_TRUE(tag->read().empty());
    // An Ultralight without GET_VERSION has 48 bytes.
    Type2Memory ultralight(16, std::nullopt);
    type2_tag(ultralight)->format();
    // 06 times 8 is 48 bytes, pages 4 to 15.
    EXPECT_EQ(ultralight.memory[14], 0x06);
}

TEST(Type2, FormatRefusesATagThatIsNotBlank) {
    Type2Memory formatted = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    EXPECT_EQ(error_of([&] { type2_tag(formatted)->format(); }),
              "the tag is NDEF formatted already");
    // Neither zeros nor a container: since these bits can only be set and not cleared, page 3
    // could not be made into a proper container any more.
    Type2Memory foreign = ntag215(hex("12 34 56 78"), {});
    auto tag = type2_tag(foreign);
    EXPECT_EQ(tag->info().state, TagState::foreign);
    EXPECT_NE(error_of([&] { tag->format(); }).find("page 3 holds 12345678"),
              std::string::npos);
    EXPECT_TRUE(formatted.written.empty());
    EXPECT_TRUE(foreign.written.empty());
}

// ------------------------------------------------------- NTAG password

std::uint8_t auth0_of(const Type2Memory &m) {
    return m.memory[131 * 4 + 3];
}

TEST(NtagPassword, ProtectWritesThePasswordTriesItAndOnlyThenGuards) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    const ProtectResult r =
        protect(memory, {hex("12 34 56 78"), hex("80 81"), 16, true});
    EXPECT_EQ(r.product, "NTAG215");
    // The password and PACK are written first, then tried, then ACCESS and last AUTH0. The other
    // way round, a broken write of the password would leave the pages behind one that nobody
    // knows.
    EXPECT_EQ(memory.written, (std::vector<int>{133, 134, 132, 131}));
    EXPECT_EQ(memory.auth_tries.back(), hex("12 34 56 78"));
    // Only the bytes that carry a setting change: 10 is page 16 in AUTH0 and 80 is PROT in ACCESS.
    // The neighbours 04 and 05 must come through as they were.
    EXPECT_EQ(Bytes(at(memory.memory, 131 * 4), at(memory.memory, 135 * 4)),
              hex("04 00 00 10 80 05 00 00 12 34 56 78 80 81 00 00"));
    // Cleared so that the unguarded attempt cannot lean on the login made while protecting.
    memory.authenticated = false;
    EXPECT_NE(error_of([&] { type2_tag(memory)->info(); }).find("--password"),
              std::string::npos);
    memory.authenticated = false;
    EXPECT_EQ(type2_tag(memory, hex("12 34 56 78"))->read(), url_message);
}

TEST(NtagPassword, APasswordThatWasNotWrittenWholeProtectsNothing) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    // Page 134 holds the PACK, so by then the password in page 133 has been replaced already.
    // AUTH0 still at ff is what keeps the tag open.
    memory.failing_page = 134;
    EXPECT_EQ(error_of([&] {
                  protect(memory, {hex("12 34 56 78"), hex("80 81"), 4, false});
              }),
              "writing page 134 failed: status byte 03");
    EXPECT_EQ(auth0_of(memory), 0xFF);
}

// Like Type2Refusal, with the first page to protect in place of a message size.
struct ProtectRefusal {
    const char *name;
    void (*prepare)(Type2Memory &);
    std::uint8_t from_page;
    const char *error;
};

// Covers what protect() has to find out before its first write, the chip type and the state of its
// configuration as well as the page asked for.
class ProtectRefusals : public ::testing::TestWithParam<ProtectRefusal> {};

TEST_P(ProtectRefusals, WriteNothing) {
    const ProtectRefusal &r = GetParam();
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    r.prepare(memory);
    const Bytes before = memory.memory;
    EXPECT_NE(error_of([&] {
                  protect(memory, {hex("00 00 00 01"), hex("80 81"),
                                   r.from_page, false});
              }).find(std::string(r.error) + "; nothing was written"),
              std::string::npos)
        << error_of([&] {
               protect(memory,
                       {hex("00 00 00 01"), hex("80 81"), r.from_page, false});
           });
    EXPECT_TRUE(memory.written.empty());
    EXPECT_EQ(memory.memory, before);
}

// The first case replaces the whole memory with a 16-page chip that has no version. 40 in ACCESS
// is the bit that locks the configuration, and page 200 lies past 134, so AUTH0 at 200 would guard
// no page at all.
INSTANTIATE_TEST_SUITE_P(
    Ndef, ProtectRefusals,
    ::testing::Values(
        ProtectRefusal{"plain_ultralight",
                       [](Type2Memory &m) { m = Type2Memory(16, {}); }, 4,
                       "the tag, a MIFARE Ultralight without GET_VERSION, has "
                       "no password"},
        ProtectRefusal{"configuration_locked",
                       [](Type2Memory &m) { m.memory[132 * 4] = 0x40; }, 4,
                       "the tag's configuration is locked for good (CFGLCK is "
                       "set in ACCESS 40)"},
        ProtectRefusal{"protected_with_another_password",
                       [](Type2Memory &m) { m.protect(4, false); }, 4,
                       "`corvex ntag unprotect` with its own password first"},
        ProtectRefusal{"past_the_last_page", [](Type2Memory &) {}, 200,
                       "page 200 is past the tag's last, 134: it would protect "
                       "nothing"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(NtagPassword, UnprotectTurnsAuth0OffFirstThenTheFactoryPassword) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    memory.protect(4, true);
    EXPECT_NE(error_of([&] {
                  unprotect(memory, hex("00 00 00 00"));
              }).find("refused the one given"),
              std::string::npos);
    // Drops whatever the refused attempt logged, so the order below is that of the successful call
    // alone.
    memory.written.clear();
    EXPECT_TRUE(unprotect(memory, hex("12 34 56 78")));
    // The reverse idea of protect(): AUTH0 goes off first, so a break at any later page leaves an
    // open tag rather than one behind a half-changed password.
    EXPECT_EQ(memory.written, (std::vector<int>{131, 132, 133, 134}));
    EXPECT_EQ(Bytes(at(memory.memory, 131 * 4), at(memory.memory, 135 * 4)),
              hex("04 00 00 ff 00 05 00 00 ff ff ff ff 00 00 00 00"));
    memory.written.clear();
    // The password no longer matches by now, yet this is not an error: with AUTH0 at ff there is
    // nothing to remove, so the call returns false and writes nothing.
    EXPECT_FALSE(unprotect(memory, hex("12 34 56 78")));
    EXPECT_TRUE(memory.written.empty());
}

// ---------------------------------------------------------------- Type 5

class Type5Memory : public Type5Access {
  public:
    // Builds the system information reply: a flags byte that announces all fields, the UID with
    // its lowest byte first, two zero bytes, then the number of blocks and the block size, each
    // less one, and a last reference byte. 28 blocks of 4 thus give 1b 03. One byte limits the tag
    // to 256 blocks.
    Type5Memory(std::size_t blocks, std::size_t block_size)
        : memory(blocks * block_size, 0), block_size_(block_size) {
        system_info = hex("0f 78 56 34 12 00 01 04 e0 00 00");
        system_info.push_back(static_cast<std::uint8_t>(blocks - 1));
        system_info.push_back(static_cast<std::uint8_t>(block_size - 1));
        system_info.push_back(0x01);
    }
    void set(std::size_t address, const Bytes &bytes) {
        std::copy(bytes.begin(), bytes.end(), at(memory, address));
    }
    Failure system_information(Bytes &out) override {
        out = system_info;
        return {};
    }
    Failure read_blocks(std::uint8_t first, std::uint8_t count,
                        Bytes &out) override {
        // Logs how many blocks each request asked for, which is how the tests tell multiple-block
        // reads from single ones.
        reads.push_back(count);
        if ((first + count) * block_size_ > memory.size())
            return "status byte 04";
        out.insert(out.end(), at(memory, first * block_size_),
                   at(memory, (first + count) * block_size_));
        return {};
    }
    Failure write_block(std::uint8_t block, View data) override {
        // As with Type2Memory, refused writes are logged too, so an empty log means that none was
        // tried.
        written.push_back(block);
        if (locked.count(block) || block == failing_block)
            return "status byte 03";
        std::copy(data.begin(), data.end(), at(memory, block * block_size_));
        return {};
    }
    // Gives one byte a block, 01 when locked. With gives_security off it fails as a whole, like a
    // tag that does not know the command.
    Failure block_security(std::uint8_t first, std::uint8_t count,
                           Bytes &out) override {
        if (!gives_security)
            return "status byte ff";
        for (int b = first; b < first + count; ++b)
            out.push_back(locked.count(b) ? 0x01 : 0x00);
        return {};
    }
    Failure lock_block(std::uint8_t block) override {
        // insert() reports whether the block was new, so locking a block twice is refused and does
        // not enter lock_order.
        if (!locked.insert(block).second)
            return "status byte 03";
        lock_order.push_back(block);
        return {};
    }
    // 16 bytes are four blocks of 4, or two of 8.
    std::size_t max_read_bytes() const override { return 16; }
    // A limit of the reader, not of the tag: tags with larger blocks can be read but not written.
    std::size_t write_block_size() const override { return 4; }

    Bytes memory;
    Bytes system_info;
    std::vector<int> reads;
    std::vector<int> written;
    // Blocks the tag refuses to write. Tests assign it directly to start with some locked, which
    // leaves lock_order empty.
    std::set<int> locked;
    std::vector<int> lock_order;
    int failing_block = -1;
    bool gives_security = true;

  private:
    std::size_t block_size_;
};

const Bytes text_message = hex("d1 01 05 54 02 65 6e 48 69");

TEST(Type5, ReadsWithAFourByteContainer) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->info().product, "ISO 15693, 28 blocks of 4 bytes");
    // 0d is 13, and 13 times 8 is 104 bytes after the container; less 2 for the type and one-byte
    // length gives 102.
    EXPECT_EQ(tag->info().capacity, 102u);
    EXPECT_EQ(tag->read(), text_message);
    // Read multiple blocks is announced, so reads take 16 bytes at a time.
    ASSERT_GE(memory.reads.size(), 2u);
    // The first request is left unchecked: what the container allows is not known until it has
    // been read.
    EXPECT_EQ(memory.reads[1], 4);
}

TEST(Type5, ReadsWithAnEightByteContainerOneBlockAtATime) {
    Type5Memory memory(64, 4);
    // A zero in byte 2 means that the size stands in bytes 6 and 7, and the container is 8 bytes
    // long. 1f is 31, and 31 times 8 is 248, all that the 256 bytes leave. Byte 3 is 0, so
    // multiple-block reads are not announced.
    memory.set(0, join(hex("e1 40 00 00 00 00 00 1f"), tlv(text_message)));
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->info().capacity, 31u * 8 - 2);
    EXPECT_EQ(tag->read(), text_message);
    for (int count : memory.reads)
        EXPECT_EQ(count, 1);
}

TEST(Type5, WritesAndRefuses) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    type5_tag(memory)->write(url_message);
    // The container fills block 0, so the TLV and its length start in block 1.
    EXPECT_EQ(memory.written.front(), 1);
    EXPECT_EQ(type5_tag(memory)->read(), url_message);
    memory.written.clear();
    EXPECT_EQ(error_of([&] { type5_tag(memory)->write(Bytes(103, 0)); }),
              "the message of 103 bytes does not fit: the tag takes at most "
              "102; nothing was written");
    // The low two bits of byte 1 are the write access; 43 sets both, which means never. Only the
    // container is replaced, and the message after it stays.
    memory.set(0, hex("e1 43 0d 01"));
    EXPECT_NE(error_of([&] {
                  type5_tag(memory)->write(url_message);
              }).find("read-only (capability container byte 1 is 43)"),
              std::string::npos);
    EXPECT_TRUE(memory.written.empty());
    memory.set(0, hex("e1 40 0d 01"));
    // 20 bytes with their header cover blocks 1 to 6, so block 3 fails after others were written,
    // and the message makes no promise about the rest.
    memory.failing_block = 3;
    EXPECT_EQ(error_of([&] { type5_tag(memory)->write(Bytes(20, 0x41)); }),
              "writing block 3 failed: status byte 03");
}

TEST(Type5, AContainerWhoseSizeCountsItselfIsRead) {
    // 112 bytes, and the size byte says 112: neard and Android write it so.
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0e 01"), tlv(text_message)));
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->read(), text_message);
    // 0e times 8 is 112, but only 108 bytes follow the container, so the capacity comes from those
    // and not from the size byte.
    EXPECT_EQ(tag->info().capacity, 108u - 2);
    ASSERT_EQ(tag->info().notes.size(), 1u);
    EXPECT_NE(tag->info().notes[0].find("gives the size of the whole memory"),
              std::string::npos);
    // Fills the tag to its last byte: 4 + 2 + 106 = 112. No terminator fits, and the message must
    // still read back.
    tag->write(Bytes(106, 0xD0));
    EXPECT_EQ(type5_tag(memory)->read(), Bytes(106, 0xD0));
}

TEST(Type5, ALockedBlockIsRefusedBeforeAnyIsWritten) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    memory.locked = {3};
    const Bytes before = memory.memory;
    EXPECT_EQ(error_of([&] { type5_tag(memory)->write(Bytes(20, 0x41)); }),
              "block 3 is locked; nothing was written");
    // The container and its 104 bytes are 108 bytes, blocks 0 to 26. Block 27 lies outside the
    // area and is not counted.
    EXPECT_EQ(type5_tag(memory)->info().notes,
              (std::vector<std::string>{"block 3 of 27 blocks is locked"}));
    // Block 1 holds the length, so unlike block 3 this lock rules out every write.
    memory.locked = {1};
    EXPECT_EQ(type5_tag(memory)->info().read_only_reason,
              "locked (block security status)");
    memory.locked.clear();
    // Without the lock state a write could stop halfway at a locked block, so even an erase is
    // refused.
    memory.gives_security = false;
    EXPECT_NE(error_of([&] {
                  type5_tag(memory)->erase();
              }).find("the tag did not say which of its blocks are locked"),
              std::string::npos);
    EXPECT_TRUE(memory.written.empty());
    EXPECT_EQ(memory.memory, before);
}

TEST(Type5, LockMarksTheContainerThenLocksEveryBlockOfTheArea) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    EXPECT_TRUE(type5_tag(memory)->lock());
    // The container has to be changed before block 0 is locked, since afterwards the tag would
    // refuse the write.
    EXPECT_EQ(memory.written, (std::vector<int>{0}));
    EXPECT_EQ(memory.memory[1], 0x43);
    std::vector<int> area;
    // Goes up to block 26 only; the last block of the tag is outside the area and stays open.
    for (int b = 0; b < 27; ++b)
        area.push_back(b);
    EXPECT_EQ(memory.lock_order, area);
    EXPECT_FALSE(type5_tag(memory)->info().writable);
    EXPECT_FALSE(type5_tag(memory)->lock());
}

TEST(Type5, EraseLeavesAnEmptyMessage) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    type5_tag(memory)->erase();
    EXPECT_TRUE(type5_tag(memory)->read().empty());
    // The old TLV took addresses 4 to 14.
    EXPECT_EQ(Bytes(memory.memory.begin() + 4, memory.memory.begin() + 15),
              join(hex("03 00 fe"), Bytes(8, 0x00)));
}

TEST(Type5, BlocksTheReaderCannotWriteAreRefusedButRead) {
    Type5Memory memory(16, 8);
    // 0f times 8 is 120 bytes, which fit after the 4-byte container in 128. Reading crosses 8-byte
    // blocks although container and TLV share the first one.
    memory.set(0, join(hex("e1 40 0f 01"), tlv(text_message)));
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->read(), text_message);
    EXPECT_EQ(error_of([&] { tag->write(url_message); }),
              "the tag's blocks are 8 bytes; the reader writes blocks of 4; "
              "nothing was written");
}

TEST(Type5, ContainersThatMakeNoSense) {
    Type5Memory memory(28, 4);
    memory.set(0, hex("e1 40 ff 01 03 00 fe"));
    EXPECT_EQ(error_of([&] { type5_tag(memory)->info(); }),
              "the capability container (e140ff01) claims a data area of 2040 "
              "bytes; the tag has 108 after it");
    // The top two bits of byte 1 are the major version: 80 gives 2, while the usual 40 gives 1.
    memory.set(0, hex("e1 80 0d 01"));
    EXPECT_NE(error_of([&] {
                  type5_tag(memory)->info();
              }).find("mapping version 2.0"),
              std::string::npos);
}

TEST(Type5, FormatsABlankTag) {
    Type5Memory memory(28, 4);
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->info().state, TagState::blank);
    tag->format();
    // The message goes first and the container last, as on Type 2, so an interrupted format leaves
    // block 0 blank.
    EXPECT_EQ(memory.written, (std::vector<int>{1, 0}));
    EXPECT_EQ(Bytes(memory.memory.begin(), memory.memory.begin() + 8),
              hex("e1 40 0d 01 03 00 fe 00"));
    EXPECT_TRUE(tag->read().empty());
    memory.set(0, hex("01 02 03 04"));
    EXPECT_NE(error_of([&] {
                  type5_tag(memory)->format();
              }).find("block 0 holds 01020304"),
              std::string::npos);
}

TEST(Type5, FormatsATwoBlockTagSoThatItReadsBack) {
    // No room for 8 bytes after a 4-byte container: the size counts it.
    Type5Memory memory(2, 4);
    auto tag = type5_tag(memory);
    tag->format();
    // 4 bytes remain after the container, and 4 / 8 rounds down to 0, which would announce an
    // 8-byte container. The size is therefore 1, 8 bytes with the container included, and the
    // capacity is 4 - 2 = 2.
    EXPECT_EQ(memory.memory, hex("e1 40 01 01 03 00 fe 00"));
    EXPECT_TRUE(tag->read().empty());
    EXPECT_EQ(tag->info().capacity, 2u);
}

// ---------------------------------------------------------------- Type 4

// A card with the NDEF application: SELECT by name and by file, READ and
// UPDATE BINARY with the container's MLe and MLc enforced.
class Type4Card : public Type4Access {
  public:
    // E103 is the container file and E104 the NDEF file. The container is taken as it is, so it
    // may claim a file size or limits that the card does not have.
    Type4Card(Bytes cc, Bytes ndef_file) {
        files[0xE103] = std::move(cc);
        files[0xE104] = std::move(ndef_file);
    }
    // The link itself always works; refusals come back as status words in the reply, as from a
    // real card.
    Failure transceive(View c, Bytes &r) override {
        commands.push_back(Bytes(c.begin(), c.end()));
        r = respond(c);
        return {};
    }
    // Both reader limits are wider than the card's 59 and 52 bytes, so the card's are the ones
    // that decide the piece size.
    std::size_t max_command() const override { return 133; }
    std::size_t max_response() const override { return 249; }

    std::map<int, Bytes> files;
    std::vector<Bytes> commands;
    bool has_application = true;
    // What the card enforces, equal to 3b and 34 in type4_cc. Changing one without the other makes
    // the card refuse what its container allows.
    std::size_t mle = 0x3B, mlc = 0x34;

  private:
    Bytes respond(View c) {
        // SELECT by name: the seven bytes after the header and length must be the NDEF
        // application's name. A failed select also drops an application selected before.
        if (c[1] == 0xA4 && c[2] == 0x04) {
            selected_app_ =
                has_application && Bytes(c.begin() + 5, c.begin() + 12) ==
                                       hex("d2 76 00 00 85 01 01");
            return selected_app_ ? hex("90 00") : hex("6a 82");
        }
        // Until the application is selected, nothing else is answered, so leaving out that step
        // shows in every later command.
        if (!selected_app_)
            return hex("6d 00");
        if (c[1] == 0xA4) {
            // The file id is sent with its high byte first: e1 04 gives E104.
            const int id = c[5] << 8 | c[6];
            if (!files.count(id))
                return hex("6a 82");
            file_ = id;
            return hex("90 00");
        }
        Bytes &f = files[file_];
        const std::size_t offset = std::size_t{c[2]} << 8 | c[3];
        if (c[1] == 0xB0) {
            if (c[4] > mle)
                return hex("67 00");
            // A read past the end is cut short and still ends in 90 00, so the code under test has
            // to count the bytes it gets.
            Bytes r(at(f, offset), at(f, std::min(f.size(), offset + c[4])));
            return join(r, hex("90 00"));
        }
        if (c[1] == 0xD6) {
            // An update that does not fit is refused whole and does not make the file grow.
            if (c[4] > mlc || offset + c[4] > f.size())
                return hex("67 00");
            std::copy(c.begin() + 5, c.end(), at(f, offset));
            return hex("90 00");
        }
        return hex("6d 00");
    }
    bool selected_app_ = false;
    int file_ = 0;
};

// 00 0f is its own length of 15, 20 the version, then MLe 3b and MLc 34. The TLV 04 06 names file
// e104 of 0800 bytes, followed by read and write access; the write access is byte 14.
const Bytes type4_cc = hex("00 0f 20 00 3b 00 34 04 06 e1 04 08 00 00 00");

// The length is two bytes, high byte first, and the file is padded to 0800 bytes to match
// type4_cc. 23 bytes of message start the file with 00 17.
Bytes ndef_file(const Bytes &message) {
    Bytes f{static_cast<std::uint8_t>(message.size() >> 8),
            static_cast<std::uint8_t>(message.size())};
    f.insert(f.end(), message.begin(), message.end());
    f.resize(0x800, 0);
    return f;
}

TEST(Type4, ReadsWritesInPiecesOfMLeAndMLcAndReadsBack) {
    Type4Card card(type4_cc, ndef_file(url_message));
    auto tag = type4_tag(card);
    EXPECT_EQ(tag->info().product, "NDEF file e104 of 2048 bytes");
    EXPECT_EQ(tag->info().capacity, 2046u);
    EXPECT_EQ(tag->read(), url_message);
    // 500 bytes do not fit in one update of 52, and the counting values show up a piece that lands
    // at the wrong offset.
    Bytes big(500);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    tag->write(big);
    // NLEN 0 first, NLEN last.
    const Bytes first_update = hex("00 d6 00 00 02 00 00");
    EXPECT_NE(
        std::find(card.commands.begin(), card.commands.end(), first_update),
        card.commands.end());
    // 01 f4 is 500. Being the last command of all, it makes the message visible only once its
    // bytes are in place.
    EXPECT_EQ(card.commands.back(), hex("00 d6 00 00 02 01 f4"));
    EXPECT_EQ(type4_tag(card)->read(), big);
}

TEST(Type4, RefusesBeforeWritingAnything) {
    Type4Card card(type4_cc, ndef_file(url_message));
    EXPECT_EQ(error_of([&] { type4_tag(card)->write(Bytes(2047, 0)); }),
              "the message of 2047 bytes does not fit: the tag takes at most "
              "2046; nothing was written");
    Bytes read_only = type4_cc;
    read_only[14] = 0xFF;
    Type4Card locked(read_only, ndef_file(url_message));
    EXPECT_EQ(error_of([&] { type4_tag(locked)->write(url_message); }),
              "the tag is read-only (NDEF file write access ff); nothing was "
              "written");
    // D6 is UPDATE BINARY. Selects and reads are expected, so the check is for this instruction
    // and not for an empty log.
    for (const Type4Card *c : {&card, &locked})
        for (const Bytes &command : c->commands)
            EXPECT_NE(command[1], 0xD6);
}

TEST(Type4, EraseZeroesTheOldMessageAfterItsLength) {
    Type4Card card(type4_cc, ndef_file(url_message));
    type4_tag(card)->erase();
    // The 23 old bytes fit in one update of up to 52, so zeroing them is the last command and the
    // zero length the one right before it.
    EXPECT_EQ(card.commands[card.commands.size() - 2],
              hex("00 d6 00 00 02 00 00"));
    EXPECT_EQ(
        Bytes(card.files[0xE104].begin(), card.files[0xE104].begin() + 2 + 23),
        Bytes(25, 0x00));
    EXPECT_TRUE(type4_tag(card)->read().empty());
}

TEST(Type4, ACardWithoutTheApplicationIsNoNdefTag) {
    Type4Card card(type4_cc, ndef_file(url_message));
    card.has_application = false;
    auto tag = type4_tag(card);
    // A missing application is an answer and not a failure: info() reports it, and only read()
    // throws.
    EXPECT_EQ(tag->info().state, TagState::foreign);
    EXPECT_EQ(error_of([&] { tag->read(); }),
              "the card has no NDEF application");
}

struct BadType4 {
    const char *name;
    const char *cc;
    const char *error;
};

// The NDEF file is a good one throughout; only the container varies.
class Type4Containers : public ::testing::TestWithParam<BadType4> {};

TEST_P(Type4Containers, SayWhatIsWrong) {
    Type4Card card(hex(GetParam().cc), ndef_file(url_message));
    EXPECT_NE(error_of([&] { type4_tag(card)->info(); }).find(GetParam().error),
              std::string::npos)
        << error_of([&] { type4_tag(card)->info(); });
}

// In "short_file" the container gives 10 hex, 16 bytes, which leaves 14 after the length, while
// the file says 23. In "cc_file_cut_short" the file ends after 3 of the 15 bytes, so the next read
// asks for 12 and gets none.
INSTANTIATE_TEST_SUITE_P(
    Ndef, Type4Containers,
    ::testing::Values(
        BadType4{"short_cclen", "00 05 20 00 3b 00 34 04 06 e1 04 08 00 00 00",
                 "gives its own length as 5 bytes"},
        BadType4{"version_3", "00 0f 30 00 3b 00 34 04 06 e1 04 08 00 00 00",
                 "has mapping version 3.0"},
        BadType4{"small_mle", "00 0f 20 00 01 00 34 04 06 e1 04 08 00 00 00",
                 "gives MLe 1 and MLc 52"},
        BadType4{"no_file_control",
                 "00 0f 20 00 3b 00 34 05 06 e1 04 08 00 00 "
                 "00",
                 "has no NDEF file control TLV"},
        BadType4{"reserved_file",
                 "00 0f 20 00 3b 00 34 04 06 e1 03 08 00 00 00",
                 "names file e103"},
        BadType4{"tiny_file", "00 0f 20 00 3b 00 34 04 06 e1 04 00 03 00 00",
                 "gives an NDEF file of 3 bytes"},
        BadType4{"short_file", "00 0f 20 00 3b 00 34 04 06 e1 04 00 10 00 00",
                 "the NDEF file gives a message length of 23 bytes; its size "
                 "allows 14"},
        BadType4{"cc_file_cut_short", "00 0f 20",
                 "READ BINARY at offset 3 gave 0 bytes for 12 asked"}),
    [](const auto &p) { return std::string(p.param.name); });

// --------------------------------------------------------- MIFARE Classic

// A Classic card as the chip behaves: each sector opened with the key A or
// key B of its trailer, a refused key leaving it closed; key A reads as
// zeros; data blocks of a sector whose access bits are 07 8f 0f refuse
// writes; a trailer is written only with key A under the transport access
// bits ff 07 80.
class ClassicMemory : public ClassicAccess {
  public:
    // Starts as a blank card: every trailer has ff ff ff ff ff ff as both keys and the transport
    // access bits, so key A may rewrite it.
    explicit ClassicMemory(bool four_k) : memory(four_k ? 4096 : 1024, 0) {
        four_k_ = four_k;
        for (std::size_t s = 0; s < sectors(); ++s)
            set(trailer(s) * 16,
                join(Bytes(6, 0xFF), hex("ff 07 80 69 ff ff ff ff ff ff")));
    }
    void set(std::size_t address, const Bytes &bytes) {
        std::copy(bytes.begin(), bytes.end(), at(memory, address));
    }
    std::size_t sectors() const { return four_k_ ? 40 : 16; }
    // Sectors below 32 have 4 blocks, the others 16. Sector 33 starts at 128 + 16 = 144, and its
    // trailer is block 159; sector_of() is the way back.
    static std::size_t first(std::size_t s) {
        return s < 32 ? s * 4 : 128 + (s - 32) * 16;
    }
    static std::size_t trailer(std::size_t s) {
        return first(s) + (s < 32 ? 3 : 15);
    }
    static std::size_t sector_of(std::size_t b) {
        return b < 128 ? b / 4 : 32 + (b - 128) / 16;
    }

    bool four_k() const override { return four_k_; }
    Failure authenticate(std::uint8_t block, bool key_b, View key) override {
        // The trailer holds key A in bytes 0 to 5, the access bits and one more byte in 6 to 9,
        // and key B from byte 10.
        const std::size_t t = trailer(sector_of(block)) * 16 + (key_b ? 10 : 0);
        // Closed before the key is compared, so a wrong key also loses the sector that was open,
        // and the caller must log in again.
        open_.reset();
        if (!std::equal(key.begin(), key.end(), at(memory, t)))
            return "status byte 02";
        open_ = sector_of(block);
        key_b_ = key_b;
        return {};
    }
    Failure read_block(std::uint8_t block, Bytes &out) override {
        if (open_ != sector_of(block))
            return "status byte 03";
        out.insert(out.end(), at(memory, block * 16u),
                   at(memory, block * 16u + 16));
        // Hides key A in the bytes just appended, not in memory, where authenticate() needs it.
        if (block == trailer(sector_of(block)))
            std::fill_n(out.end() - 16, 6, 0x00);
        return {};
    }
    Failure write_block(std::uint8_t block, View data) override {
        written.push_back(block);
        const std::size_t s = sector_of(block);
        // Three access bytes; the fourth byte, address 9 of the trailer, has no part in the rights
        // and is left out.
        const Bytes access(at(memory, trailer(s) * 16 + 6),
                           at(memory, trailer(s) * 16 + 9));
        // Block 0 is refused outright. A trailer that has been given other access bits cannot be
        // changed again, so a format has only one try at each.
        if (open_ != s || block == 0 ||
            (block == trailer(s) && (key_b_ || access != hex("ff 07 80"))) ||
            (block != trailer(s) && access == hex("07 8f 0f")))
            return "status byte 03";
        std::copy(data.begin(), data.end(), at(memory, block * 16u));
        return {};
    }

    Bytes memory;
    std::vector<int> written;

  private:
    bool four_k_ = false;
    // Empty when no sector is open, and then equal to no sector number, so reads and writes fail
    // without a separate check.
    std::optional<std::size_t> open_;
    bool key_b_ = false;
};

// A 1K card formatted as phones do, written out after the MAD and NDEF
// definitions: CRC 14, info 01, fifteen entries 03 e1; the MAD sector under
// a0a1a2a3a4a5 (78 77 88 c1), the NDEF sectors under d3f7d3f7d3f7 (7f 07
// 88 40); sector 1 holding `area`.
ClassicMemory ndef_1k(const Bytes &area) {
    // The area has to stay within the 48 bytes of sector 1's data blocks; anything longer would
    // run into its trailer at address 112.
    ClassicMemory card(false);
    Bytes entries;
    for (int i = 0; i < 15; ++i)
        entries = join(entries, hex("03 e1"));
    // 2 + 15 * 2 = 32 bytes, exactly blocks 1 and 2.
    card.set(16, join(hex("14 01"), entries));
    card.set(48, hex("a0 a1 a2 a3 a4 a5 78 77 88 c1 ff ff ff ff ff ff"));
    for (std::size_t s = 1; s < 16; ++s)
        card.set(ClassicMemory::trailer(s) * 16,
                 hex("d3 f7 d3 f7 d3 f7 7f 07 88 40 ff ff ff ff ff ff"));
    card.set(64, area);
    return card;
}

TEST(Mad, TheCrcOfTheDirectoryPhonesWrite) {
    Bytes entries;
    for (int i = 0; i < 15; ++i)
        entries = join(entries, hex("03 e1"));
    // The CRC covers the info byte and the entries but not itself, so the input starts with 01.
    EXPECT_EQ(mad_crc(join(hex("01"), entries)), 0x14);
    EXPECT_EQ(ndef_directory(15, 0x01), join(hex("14 01"), entries));
    const Directory d = parse_mad(join(hex("14 01"), entries), std::nullopt);
    EXPECT_EQ(ndef_sectors(d).size(), 15u);
    // The inner try changes FormatError into TagError, the only kind that error_of() catches.
    EXPECT_NE(error_of([&] {
                  try {
                      parse_mad(join(hex("15 01"), entries), std::nullopt);
                  } catch (const FormatError &e) {
                      throw TagError(e.what());
                  }
              }).find("the MAD in sector 0's CRC is 15, its bytes give 14"),
              std::string::npos);
}

TEST(Classic, ReadsAndWritesTheSectorsTheDirectoryLists) {
    ClassicMemory card = ndef_1k(tlv(url_message));
    auto tag = classic_tag(card);
    EXPECT_EQ(tag->info().type, "MIFARE Classic");
    EXPECT_EQ(tag->info().product, "MIFARE Classic 1K");
    EXPECT_EQ(tag->info().version, "1.0");
    // Each of the 15 sectors gives three blocks of 16 bytes; the 4 are the type and three-byte
    // length.
    EXPECT_EQ(tag->info().capacity, 15u * 48 - 4);
    EXPECT_EQ(tag->read(), url_message);
    // 200 bytes run through sectors 1 to 5, around their trailers.
    const Bytes message(200, 0xD0);
    tag->write(message);
    // Block 4 holds the length, written first as zero and last for real, as on the other tag
    // types.
    EXPECT_EQ(card.written.front(), 4);
    EXPECT_EQ(card.written.back(), 4);
    // A data byte in a trailer would replace keys and access bits and could close the sector, so
    // none may be touched. On a 1K card, trailers are the blocks with remainder 3.
    for (int b : card.written)
        EXPECT_NE(b % 4, 3) << "trailer " << b;
    EXPECT_EQ(classic_tag(card)->read(), message);
    classic_tag(card)->erase();
    EXPECT_TRUE(classic_tag(card)->read().empty());
}

TEST(Classic, WhatTheCardWouldRefuseIsRefusedBeforeAnyWrite) {
    ClassicMemory card = ndef_1k(tlv(url_message));
    // Only the three access bytes change and the keys stay, so sector 2 still opens and reads.
    card.set(ClassicMemory::trailer(2) * 16 + 6, hex("07 8f 0f"));
    const Bytes before = card.memory;
    auto tag = classic_tag(card);
    EXPECT_EQ(
        tag->info().notes,
        (std::vector<std::string>{"sector 2 let key A only read their data"}));
    // The first 48 bytes fill sector 1, so 200 bytes must go on into block 8, the first of sector
    // 2.
    EXPECT_EQ(error_of([&] { tag->write(Bytes(200, 0xD0)); }),
              "block 8 is read-only (the access bits of sector 2 let key A "
              "only read it); nothing was written");
    EXPECT_TRUE(card.written.empty());
    EXPECT_EQ(card.memory, before);
    // A directory whose CRC does not hold is named.
    card.memory[16] = 0x15;
    EXPECT_NE(error_of([&] {
                  classic_tag(card)->info();
              }).find("the MAD in sector 0's CRC is 15"),
              std::string::npos);
}

TEST(Classic, FormatsABlank1KWithTheDirectoryLast) {
    ClassicMemory card(false);
    auto tag = classic_tag(card);
    EXPECT_EQ(tag->info().state, TagState::blank);
    tag->format();
    // Sector 1's first block, the fifteen NDEF trailers, then the MAD.
    std::vector<int> order{4};
    for (int s = 1; s < 16; ++s)
        order.push_back(s * 4 + 3);
    // Without a directory the card is not taken for an NDEF card, so writing it last means that an
    // interrupted format does not leave one that points at unfinished sectors.
    order.insert(order.end(), {1, 2, 3});
    EXPECT_EQ(card.written, order);
    // Compares the whole card, so a stray write anywhere would show, as would a wrong key or
    // access byte.
    EXPECT_EQ(card.memory, ndef_1k(hex("03 00 fe")).memory);
    EXPECT_TRUE(classic_tag(card)->read().empty());
}

TEST(Classic, FormatsABlank4KWithItsSecondDirectory) {
    ClassicMemory card(true);
    classic_tag(card)->format();
    Bytes entries;
    // One entry each for sectors 17 to 39. With the CRC and info byte they take 2 + 46 = 48 bytes,
    // the three data blocks of sector 16.
    for (int i = 0; i < 23; ++i)
        entries = join(entries, hex("03 e1"));
    EXPECT_EQ(Bytes(at(card.memory, 64 * 16), at(card.memory, 67 * 16)),
              join(hex("9e 00"), entries));
    // The last byte is c2 where the 1K card has c1: it tells readers that there is a second
    // directory.
    EXPECT_EQ(Bytes(at(card.memory, 3 * 16 + 6), at(card.memory, 3 * 16 + 10)),
              hex("78 77 88 c2"));
    auto tag = classic_tag(card);
    // Sectors 1-15 and 17-31 of 48 bytes, 32-39 of 240.
    EXPECT_EQ(tag->info().capacity, 30u * 48 + 8 * 240 - 4);
    // The small sectors hold 1440 bytes, so 3000 run on into the 16-block sectors, where the
    // trailer comes after 15 blocks and not after 3. Sector 16 is skipped on the way.
    tag->write(Bytes(3000, 0xD0));
    EXPECT_EQ(classic_tag(card)->read(), Bytes(3000, 0xD0));
}

TEST(Classic, FormatRefusesACardOneSectorOfWhichNoKeyOpens) {
    ClassicMemory card(false);
    // Replaces key A alone, so only this sector stops opening with the factory key.
    card.set(ClassicMemory::trailer(5) * 16, hex("01 02 03 04 05 06"));
    const Bytes before = card.memory;
    EXPECT_EQ(error_of([&] { classic_tag(card)->format(); }),
              "sector 5 opens with none of the keys given; nothing was "
              "written");
    // The other sectors would have taken their new trailers, so the empty log shows that all
    // sectors were tried before the first write.
    EXPECT_TRUE(card.written.empty());
    EXPECT_EQ(card.memory, before);
    // With the key that opens it, as key A of every sector, it is refused
    // still: the others do not open with that one.
    EXPECT_NE(
        error_of([&] {
            classic_tag(card, {{false, hex("01 02 03 04 05 06")}})->format();
        }).find("opens neither with the MAD key"),
        std::string::npos);
}

} // namespace
