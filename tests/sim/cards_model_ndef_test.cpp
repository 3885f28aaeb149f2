// The NDEF contents of the virtual tags, request by request: the NTAG's
// capability container and TLV area for each content and read-only, the
// ISO 15693 tag's container with its text record and locked blocks, and the
// Type 4 NDEF application's files with MLe and MLc enforced.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// The URI record https://example.org/corvex, written out.
const Bytes url_record =
    hex("D1 01 13 55 04 6578616D706C652E6F72672F636F72766578");
// The Text record "Hello, corvex!" in English.
const Bytes text_record =
    hex("D1 01 11 54 02 656E 48656C6C6F2C20636F7276657821");

// Builds a reader with one NTAG or Ultralight and activates it, since the card answers page reads
// only once selected. With std::nullopt the card keeps the contents its type starts with, which is
// not the same as asking for NdefContent::blank.
VirtualReader ntag_reader(NtagKind kind, std::optional<NdefContent> content,
                          bool read_only = false) {
    ReaderConfig c;
    c.ntag = kind;
    c.ntag_ndef = content;
    c.ndef_read_only = read_only;
    VirtualReader reader(c);
    run(reader, {{0x33, {}, 0}});
    return reader;
}

// Reads from first to last, both included, four bytes a page. The status is dropped, so a refused
// read shows up in the callers only as wrong bytes.
Bytes pages(VirtualReader &reader, std::uint8_t first, std::uint8_t last) {
    return send(reader, 0x88, {first, last}).data;
}

TEST(NdefTags, Ntag215HoldsTheUrlInItsTlvArea) {
    VirtualReader reader = ntag_reader(NtagKind::ntag215, NdefContent::url);
    // The capability container comes first, then the NDEF TLV: type 03, length 0x17 for the 23
    // bytes of the record, and the terminator FE. That makes 4 + 2 + 23 + 1 = 30 bytes.
    const Bytes expected =
        concat(concat(hex("E1 10 3E 00 03 17"), url_record), hex("FE"));
    const Bytes area = pages(reader, 3, 10);
    // Eight pages are 32 bytes; the two after the terminator are not part of the contents and are
    // left out.
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 30), expected);
}

TEST(NdefTags, NtagsShipEmptyAndUltralightsBlank) {
    VirtualReader ntag = ntag_reader(NtagKind::ntag213, std::nullopt);
    // An empty NTAG is already formatted: it has a container and an NDEF TLV of length zero.
    EXPECT_EQ(pages(ntag, 3, 4), hex("E1 10 12 00 03 00 FE 00"));
    VirtualReader ultralight = ntag_reader(NtagKind::ultralight, std::nullopt);
    EXPECT_EQ(pages(ultralight, 3, 4), Bytes(8, 0));
    VirtualReader formatted =
        ntag_reader(NtagKind::ultralight, NdefContent::empty);
    EXPECT_EQ(pages(formatted, 3, 4), hex("E1 10 06 00 03 00 FE 00"));
    // An explicit blank overrides what the type starts with, so here even the container is zero.
    VirtualReader blank = ntag_reader(NtagKind::ntag216, NdefContent::blank);
    EXPECT_EQ(pages(blank, 3, 4), Bytes(8, 0));
}

TEST(NdefTags, ReadOnlyNtagSaysSoAndSetsItsLocks) {
    VirtualReader reader =
        ntag_reader(NtagKind::ntag215, NdefContent::url, true);
    // Page 2 has the static lock bytes in its second half, so the comparison skips two bytes and
    // runs on into the container, where 0F in place of 00 refuses writing.
    const Bytes head = pages(reader, 2, 3);
    EXPECT_EQ(Bytes(head.begin() + 2, head.end()), hex("FF FF E1 10 3E 0F"));
    // The NTAG215 has its dynamic lock bytes in page 130, the fifth from the end of its 135 pages.
    EXPECT_EQ(pages(reader, 130, 130), hex("FF FF FF BD"));
}

VirtualReader vicinity_reader(NdefContent content, bool read_only = false) {
    ReaderConfig c;
    c.iso15693_ndef = content;
    c.ndef_read_only = read_only;
    VirtualReader reader(c);
    run(reader, {{0x3A, {0x31}, 0}});
    return reader;
}

// Puts mode 0x22 and the default tag's UID before the command's own bytes.
Bytes addressed(std::initializer_list<std::uint8_t> tail) {
    Bytes p = concat(hex("22"), hex("78 56 34 12 00 01 04 E0"));
    p.insert(p.end(), tail);
    return p;
}

TEST(NdefTags, Iso15693TextRecordStopsBeforeTheDemosBlock) {
    VirtualReader reader = vicinity_reader(NdefContent::text);
    const Bytes blocks = send(reader, 0x74, addressed({0x00, 0x07})).data;
    // Container 4, TLV head 2, record 0x15 or 21, terminator 1: 28 bytes, which fill blocks 0 to 6
    // exactly. A longer text would spill into block 7.
    const Bytes expected =
        concat(concat(hex("E1 40 0D 01 03 15"), text_record), hex("FE"));
    EXPECT_EQ(Bytes(blocks.begin(), blocks.begin() + 28), expected);
    // Block 7, which the vicinity demo writes and reads, is untouched.
    EXPECT_EQ(Bytes(blocks.begin() + 28, blocks.end()), Bytes(4, 0));
}

TEST(NdefTags, ReadOnlyIso15693LocksItsDataArea) {
    VirtualReader reader = vicinity_reader(NdefContent::text, true);
    // The second container byte carries the access rights; it is 40 on a writable tag.
    EXPECT_EQ(send(reader, 0x74, addressed({0x00, 0x00})).data[1], 0x43);
    // The container's size byte 0D stands for 13 times 8 or 104 bytes, which are blocks 1 to 26.
    // Both ends of that area refuse writes, while block 27 lies outside it and stays writable.
    run(reader, {{0x75, addressed({0x01, 1, 2, 3, 4}), status::denied},
                 {0x75, addressed({26, 1, 2, 3, 4}), status::denied},
                 {0x75, addressed({27, 1, 2, 3, 4}), 0}});
}

TEST(NdefTags, AFullTextNeedsItsBlocks) {
    ReaderConfig c;
    // Six blocks hold 24 bytes, four fewer than the text needs with its container and TLV.
    c.iso15693_blocks = 6;
    c.iso15693_ndef = NdefContent::text;
    std::string error;
    // make_reader returns an empty result and puts the reason in error, so the refusal can be
    // checked by its text.
    EXPECT_FALSE(make_reader(c, error));
    EXPECT_NE(error.find("cannot hold its NDEF content"), std::string::npos);
}

class Type4 : public ::testing::Test {
  protected:
    // The reader's status must be 0 even when the card refuses, because a refusal travels as a
    // status word in the last two bytes of the data. 67 00 or 6A 82 is thus a successful exchange
    // for the reader.
    Bytes apdu(const Bytes &command) {
        const Reply r = send(reader_, 0x54, command);
        EXPECT_EQ(r.status, 0);
        return r.data;
    }
    void activate() { run(reader_, {{0x53, {0x52}, 0}}); }
    // Touches no member, which is why it can initialise reader_ as well as build a replacement for
    // it.
    VirtualReader make(bool read_only) {
        ReaderConfig c;
        c.typea_cpu_ndef = NdefContent::url;
        c.ndef_read_only = read_only;
        return VirtualReader(c);
    }
    VirtualReader reader_ = make(false);
};

const Bytes select_ndef = hex("00 A4 04 00 07 D2760000850101 00");

TEST_F(Type4, TheApplicationsFilesReadAsTheyShould) {
    activate();
    EXPECT_EQ(apdu(select_ndef), hex("90 00"));
    EXPECT_EQ(apdu(hex("00 A4 00 0C 02 E1 03")), hex("90 00"));
    // The container file is 000F bytes long and gives MLe 003B (59), MLc 0034 (52), the NDEF
    // file's identifier E104 and its size 0800 (2048).
    EXPECT_EQ(apdu(hex("00 B0 00 00 0F")),
              hex("00 0F 20 00 3B 00 34 04 06 E1 04 08 00 00 00 90 00"));
    EXPECT_EQ(apdu(hex("00 A4 00 0C 02 E1 04")), hex("90 00"));
    // The NDEF file starts with a two-byte length, 0017 for the 23 bytes of the record, so the
    // record itself is read from offset 2.
    EXPECT_EQ(apdu(hex("00 B0 00 00 02")), hex("00 17 90 00"));
    EXPECT_EQ(apdu(hex("00 B0 00 02 17")), concat(url_record, hex("90 00")));
    // Past MLe (59) and MLc (52): wrong length.
    EXPECT_EQ(apdu(hex("00 B0 00 00 3C")), hex("67 00"));
    // 0x35 is 53 data bytes, one over the limit.
    EXPECT_EQ(apdu(concat(hex("00 D6 00 02 35"), Bytes(53, 0))), hex("67 00"));
    // Offset 0800 is the first one past the 2048-byte file and is refused. A read of two bytes at
    // 07FF starts on the last byte: it returns that one with the warning 62 82.
    EXPECT_EQ(apdu(hex("00 B0 08 00 01")), hex("6B 00"));
    EXPECT_EQ(apdu(hex("00 B0 07 FF 02")), hex("00 62 82"));
    EXPECT_EQ(apdu(hex("00 D6 00 00 02 00 05")), hex("90 00"));
    EXPECT_EQ(apdu(hex("00 B0 00 00 02")), hex("00 05 90 00"));
    EXPECT_EQ(apdu(hex("00 A4 00 0C 02 E1 05")), hex("6A 82"));
}

TEST_F(Type4, AnotherApplicationOrANewActivationLeavesIt) {
    activate();
    EXPECT_EQ(apdu(select_ndef), hex("90 00"));
    EXPECT_EQ(apdu(hex("00 A4 04 00 0E 315041592E5359532E4444463031")),
              hex("90 00"));
    // E103 exists only inside the NDEF application, so it can't be found once another application
    // is selected.
    EXPECT_EQ(apdu(hex("00 A4 00 0C 02 E1 03")), hex("6A 82"));
    // Selected again so that the new activation below has a selection to drop.
    EXPECT_EQ(apdu(select_ndef), hex("90 00"));
    activate();
    EXPECT_EQ(apdu(hex("00 B0 00 00 02")), hex("6D 00"));
}

TEST_F(Type4, ReadOnlyRefusesUpdates) {
    // Has to come before activate(), as the activation belongs to the reader being replaced.
    reader_ = make(true);
    activate();
    apdu(select_ndef);
    apdu(hex("00 A4 00 0C 02 E1 03"));
    // Offset 0E is the last of the container file's 15 bytes, the write access: FF here, 00 on the
    // writable card.
    EXPECT_EQ(apdu(hex("00 B0 00 0E 01")), hex("FF 90 00"));
    apdu(hex("00 A4 00 0C 02 E1 04"));
    EXPECT_EQ(apdu(hex("00 D6 00 00 02 00 00")), hex("69 82"));
}

TEST(NdefTags, CardsWithoutTheApplicationDoNotKnowIt) {
    VirtualReader reader{ReaderConfig{}};
    run(reader, {{0x53, {0x52}, 0}, {0x54, select_ndef, 0, hex("6A 82")}});
}

} // namespace
} // namespace corvex::sim::test
