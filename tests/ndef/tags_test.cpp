// tags_test.cpp - the three tag types over small tags held in memory:
// reading, writing with the length first and last, refusing before any
// write (too large, read-only), formatting blank tags, and the containers
// and areas that make no sense, each with a message naming what is wrong.
// The same paths run end to end against the simulator in tests/tools.
#include "hex.hpp"

#include "tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace corvex::ndef;
using corvex::testing::hex;
using corvex::testing::join;

Bytes::iterator at(Bytes &b, std::size_t n) {
    return b.begin() + static_cast<std::ptrdiff_t>(n);
}

// https://example.org/corvex as one URI record.
const Bytes url_message =
    join(hex("d1 01 13 55 04"), corvex::testing::ascii("example.org/corvex"));

template <typename F> std::string error_of(F &&f) {
    try {
        f();
    } catch (const TagError &e) {
        return e.what();
    }
    return "no error";
}

// ---------------------------------------------------------------- Type 2

class Type2Memory : public Type2Access {
  public:
    Type2Memory(std::size_t pages, std::optional<Bytes> version)
        : memory(pages * 4, 0), version_(std::move(version)) {}

    void set(std::size_t address, const Bytes &bytes) {
        std::copy(bytes.begin(), bytes.end(), at(memory, address));
    }
    Failure read_pages(std::uint8_t first, std::uint8_t count,
                       Bytes &out) override {
        if ((first + count) * 4u > memory.size())
            return "status byte 04";
        out.insert(out.end(), at(memory, first * 4u),
                   at(memory, (first + count) * 4u));
        return {};
    }
    Failure write_page(std::uint8_t page, View bytes) override {
        written.push_back(page);
        if (page == failing_page || page * 4u >= memory.size())
            return "status byte 03";
        std::copy(bytes.begin(), bytes.end(), at(memory, page * 4u));
        return {};
    }
    std::optional<Bytes> version() override { return version_; }
    std::size_t max_read_pages() const override { return 5; }

    Bytes memory;
    std::vector<int> written;
    int failing_page = -1;

  private:
    std::optional<Bytes> version_;
};

const Bytes ntag213_version = hex("00 04 04 02 01 00 0f 03");
const Bytes ntag215_version = hex("00 04 04 02 01 00 11 03");

Type2Memory ntag215(const Bytes &cc, const Bytes &area) {
    Type2Memory tag(135, ntag215_version);
    tag.set(0, hex("04 6e 21 c3 5a 9b 34 80 cb 48 00 00"));
    tag.set(12, cc);
    tag.set(16, area);
    return tag;
}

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
    EXPECT_EQ(i.capacity, 496u - 4);
    EXPECT_TRUE(i.writable);
    EXPECT_EQ(tag->read(), url_message);
}

TEST(Type2, WritesTheLengthFirstAsZeroAndLastForReal) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    const Bytes message(300, 0xD0); // not a message, but bytes to carry
    type2_tag(memory)->write(message);
    // 03 FF 01 2C from page 4: the length is in page 4 alone.
    ASSERT_GE(memory.written.size(), 3u);
    EXPECT_EQ(memory.written.front(), 4);
    EXPECT_EQ(memory.written.back(), 4);
    EXPECT_EQ(type2_tag(memory)->read(), message);
}

TEST(Type2, RefusesBeforeWritingAnything) {
    Type2Memory big = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    EXPECT_EQ(error_of([&] { type2_tag(big)->write(Bytes(493, 0)); }),
              "the message of 493 bytes does not fit: the tag takes at most "
              "492; nothing was written");
    Type2Memory locked = ntag215(hex("e1 10 3e 0f"), tlv(url_message));
    EXPECT_EQ(error_of([&] { type2_tag(locked)->write(url_message); }),
              "the tag is read-only (capability container byte 3 is 0f); "
              "nothing was written");
    EXPECT_TRUE(big.written.empty());
    EXPECT_TRUE(locked.written.empty());
}

TEST(Type2, AFailedWriteNamesThePage) {
    Type2Memory memory = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    memory.failing_page = 6;
    EXPECT_EQ(error_of([&] { type2_tag(memory)->write(Bytes(20, 0x41)); }),
              "writing page 6 failed: status byte 03");
}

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
    EXPECT_NE(error_of([&] {
                  tag->info();
                  tag->read();
              }).find(c.error),
              std::string::npos)
        << error_of([&] { tag->read(); });
}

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
    EXPECT_EQ(tag->info().state, TagState::blank);
    tag->format();
    EXPECT_EQ(memory.written, (std::vector<int>{4, 3}));
    EXPECT_EQ(Bytes(memory.memory.begin() + 12, memory.memory.begin() + 20),
              hex("e1 10 12 00 03 00 fe 00"));
    EXPECT_EQ(tag->info().capacity, 142u);
    EXPECT_TRUE(tag->read().empty());
    // An Ultralight without GET_VERSION has 48 bytes.
    Type2Memory ultralight(16, std::nullopt);
    type2_tag(ultralight)->format();
    EXPECT_EQ(ultralight.memory[14], 0x06);
}

TEST(Type2, FormatRefusesATagThatIsNotBlank) {
    Type2Memory formatted = ntag215(hex("e1 10 3e 00"), tlv(url_message));
    EXPECT_EQ(error_of([&] { type2_tag(formatted)->format(); }),
              "the tag is NDEF formatted already");
    Type2Memory foreign = ntag215(hex("12 34 56 78"), {});
    auto tag = type2_tag(foreign);
    EXPECT_EQ(tag->info().state, TagState::foreign);
    EXPECT_NE(error_of([&] { tag->format(); }).find("page 3 holds 12345678"),
              std::string::npos);
    EXPECT_TRUE(formatted.written.empty());
    EXPECT_TRUE(foreign.written.empty());
}

// ---------------------------------------------------------------- Type 5

class Type5Memory : public Type5Access {
  public:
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
        reads.push_back(count);
        if ((first + count) * block_size_ > memory.size())
            return "status byte 04";
        out.insert(out.end(), at(memory, first * block_size_),
                   at(memory, (first + count) * block_size_));
        return {};
    }
    Failure write_block(std::uint8_t block, View data) override {
        written.push_back(block);
        if (block == locked_block)
            return "status byte 03";
        std::copy(data.begin(), data.end(), at(memory, block * block_size_));
        return {};
    }
    std::size_t max_read_bytes() const override { return 16; }
    std::size_t write_block_size() const override { return 4; }

    Bytes memory;
    Bytes system_info;
    std::vector<int> reads;
    std::vector<int> written;
    int locked_block = -1;

  private:
    std::size_t block_size_;
};

const Bytes text_message = hex("d1 01 05 54 02 65 6e 48 69");

TEST(Type5, ReadsWithAFourByteContainer) {
    Type5Memory memory(28, 4);
    memory.set(0, join(hex("e1 40 0d 01"), tlv(text_message)));
    auto tag = type5_tag(memory);
    EXPECT_EQ(tag->info().product, "ISO 15693, 28 blocks of 4 bytes");
    EXPECT_EQ(tag->info().capacity, 102u);
    EXPECT_EQ(tag->read(), text_message);
    // Read multiple blocks is announced, so reads take 16 bytes at a time.
    ASSERT_GE(memory.reads.size(), 2u);
    EXPECT_EQ(memory.reads[1], 4);
}

TEST(Type5, ReadsWithAnEightByteContainerOneBlockAtATime) {
    Type5Memory memory(64, 4);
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
    EXPECT_EQ(memory.written.front(), 1);
    EXPECT_EQ(type5_tag(memory)->read(), url_message);
    memory.written.clear();
    EXPECT_EQ(error_of([&] { type5_tag(memory)->write(Bytes(103, 0)); }),
              "the message of 103 bytes does not fit: the tag takes at most "
              "102; nothing was written");
    memory.set(0, hex("e1 43 0d 01"));
    EXPECT_NE(error_of([&] {
                  type5_tag(memory)->write(url_message);
              }).find("read-only (capability container byte 1 is 43)"),
              std::string::npos);
    EXPECT_TRUE(memory.written.empty());
    memory.set(0, hex("e1 40 0d 01"));
    memory.locked_block = 3;
    EXPECT_EQ(error_of([&] { type5_tag(memory)->write(Bytes(20, 0x41)); }),
              "writing block 3 failed: status byte 03");
}

TEST(Type5, BlocksTheReaderCannotWriteAreRefusedButRead) {
    Type5Memory memory(16, 8);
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

// ---------------------------------------------------------------- Type 4

// A card with the NDEF application: SELECT by name and by file, READ and
// UPDATE BINARY with the container's MLe and MLc enforced.
class Type4Card : public Type4Access {
  public:
    Type4Card(Bytes cc, Bytes ndef_file) {
        files[0xE103] = std::move(cc);
        files[0xE104] = std::move(ndef_file);
    }
    Failure transceive(View c, Bytes &r) override {
        commands.push_back(Bytes(c.begin(), c.end()));
        r = respond(c);
        return {};
    }
    std::size_t max_command() const override { return 133; }
    std::size_t max_response() const override { return 249; }

    std::map<int, Bytes> files;
    std::vector<Bytes> commands;
    bool has_application = true;
    std::size_t mle = 0x3B, mlc = 0x34;

  private:
    Bytes respond(View c) {
        if (c[1] == 0xA4 && c[2] == 0x04) {
            selected_app_ =
                has_application && Bytes(c.begin() + 5, c.begin() + 12) ==
                                       hex("d2 76 00 00 85 01 01");
            return selected_app_ ? hex("90 00") : hex("6a 82");
        }
        if (!selected_app_)
            return hex("6d 00");
        if (c[1] == 0xA4) {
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
            Bytes r(at(f, offset), at(f, std::min(f.size(), offset + c[4])));
            return join(r, hex("90 00"));
        }
        if (c[1] == 0xD6) {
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

const Bytes type4_cc = hex("00 0f 20 00 3b 00 34 04 06 e1 04 08 00 00 00");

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
    Bytes big(500);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    tag->write(big);
    // NLEN 0 first, NLEN last.
    const Bytes first_update = hex("00 d6 00 00 02 00 00");
    EXPECT_NE(
        std::find(card.commands.begin(), card.commands.end(), first_update),
        card.commands.end());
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
    for (const Type4Card *c : {&card, &locked})
        for (const Bytes &command : c->commands)
            EXPECT_NE(command[1], 0xD6);
}

TEST(Type4, ACardWithoutTheApplicationIsNoNdefTag) {
    Type4Card card(type4_cc, ndef_file(url_message));
    card.has_application = false;
    auto tag = type4_tag(card);
    EXPECT_EQ(tag->info().state, TagState::foreign);
    EXPECT_EQ(error_of([&] { tag->read(); }),
              "the card has no NDEF application");
}

struct BadType4 {
    const char *name;
    const char *cc;
    const char *error;
};

class Type4Containers : public ::testing::TestWithParam<BadType4> {};

TEST_P(Type4Containers, SayWhatIsWrong) {
    Type4Card card(hex(GetParam().cc), ndef_file(url_message));
    EXPECT_NE(error_of([&] { type4_tag(card)->info(); }).find(GetParam().error),
              std::string::npos)
        << error_of([&] { type4_tag(card)->info(); });
}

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

} // namespace
