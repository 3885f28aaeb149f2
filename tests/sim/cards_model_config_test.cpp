// The reader's command-line options and its dump files: what each option
// does to the configuration, which values are refused, and a Classic dump
// loaded, changed through the reader and saved again.
#include "cards_model.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

namespace corvex::sim::test {
namespace {

using Kind = OptionResult::Kind;

// Checks how command-line options and dump files turn into a configured reader. A table sends one
// option at a time through apply_reader_option() and looks at the resulting ReaderConfig. The
// fixture tests follow a configuration further: make_reader() loads the dumps it names, or returns
// nothing and sets an error text; requests change the cards in memory; save_reader_dumps() writes
// them out. Their files live in a directory made for each test and removed after it.
struct OptionCase {
    std::string arg;
    // The argument after arg, or null when there is none. It becomes the value when an option
    // needs one and has no equals sign.
    const char *next;
    Kind kind;
    // How many arguments were used: 1 for a flag or --name=value, 2 when the value came from next,
    // 0 for an error or an unknown argument.
    int consumed;
    std::function<bool(const ReaderConfig &)> holds;
};

TEST(ReaderOptions, ApplyOneOptionAtATime) {
    // Cases with a spare next, such as --felica with next-arg, show that a flag does not swallow
    // the argument behind it. --application adds to the list, so the three entries include those a
    // new configuration starts with. The last two cases are unknown, which is not an error:
    // nothing is consumed and no message is set.
    const OptionCase cases[] = {
        {"--classic=4k", nullptr, Kind::applied, 1,
         [](auto &c) { return c.classic == ClassicKind::k4; }},
        {"--classic", "none", Kind::applied, 2,
         [](auto &c) { return !c.classic; }},
        {"--classic=mini", nullptr, Kind::applied, 1,
         [](auto &c) { return c.classic == ClassicKind::mini; }},
        {"--classic=2k", nullptr, Kind::error, 0, nullptr},
        {"--classic-key-a", "a0a1a2a3a4a5", Kind::applied, 2,
         [](auto &c) { return c.classic_key_a[5] == 0xA5; }},
        {"--classic-key-b=B0:B1:B2:B3:B4:B5", nullptr, Kind::applied, 1,
         [](auto &c) { return c.classic_key_b[0] == 0xB0; }},
        {"--classic-key-a", "a0a1a2", Kind::error, 0, nullptr},
        {"--classic-key-a", "zz0000000000", Kind::error, 0, nullptr},
        {"--classic-key-a", nullptr, Kind::error, 0, nullptr},
        {"--classic-uid=01020304", nullptr, Kind::applied, 1,
         [](auto &c) { return c.classic_uid[3] == 0x04; }},
        {"--classic-dump", "in.bin", Kind::applied, 2,
         [](auto &c) { return c.classic_dump == "in.bin"; }},
        {"--save-classic-dump=out.bin", nullptr, Kind::applied, 1,
         [](auto &c) { return c.save_classic_dump == "out.bin"; }},
        {"--no-card", nullptr, Kind::applied, 1,
         [](auto &c) {
             // The SAM answers in its own slot and not over the antenna, so it stays.
             return !c.classic && !c.iso15693 && !c.typea_cpu && !c.typeb_cpu &&
                    c.sam;
         }},
        {"--no-card=1", nullptr, Kind::error, 0, nullptr},
        {"--all-cards", nullptr, Kind::applied, 1,
         [](auto &c) {
             return c.ntag == NtagKind::ntag215 &&
                    c.ntag_ndef == NdefContent::url &&
                    c.iso15693_ndef == NdefContent::text &&
                    c.typea_cpu_ndef == NdefContent::url && c.sri && c.felica &&
                    c.name_card;
         }},
        {"--ntag-ndef=blank", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ntag_ndef == NdefContent::blank; }},
        {"--ntag-ndef", "url", Kind::applied, 2,
         [](auto &c) { return c.ntag_ndef == NdefContent::url; }},
        {"--ntag-ndef=vcard", nullptr, Kind::error, 0, nullptr},
        {"--iso15693-ndef=empty", nullptr, Kind::applied, 1,
         [](auto &c) { return c.iso15693_ndef == NdefContent::empty; }},
        {"--classic-ndef", "empty", Kind::applied, 2,
         [](auto &c) { return c.classic_ndef == NdefContent::empty; }},
        {"--classic-ndef=blank", nullptr, Kind::error, 0, nullptr},
        {"--typea-cpu-ndef=text", nullptr, Kind::applied, 1,
         [](auto &c) { return c.typea_cpu_ndef == NdefContent::text; }},
        {"--typea-cpu-ndef=none", nullptr, Kind::applied, 1,
         [](auto &c) { return !c.typea_cpu_ndef; }},
        {"--typea-cpu-ndef=blank", nullptr, Kind::error, 0, nullptr},
        {"--ndef-read-only", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ndef_read_only; }},
        {"--iso15693=none", nullptr, Kind::applied, 1,
         [](auto &c) { return !c.iso15693; }},
        // Given most significant byte first, kept in the order sent.
        {"--iso15693-uid", "E004010012345678", Kind::applied, 2,
         [](auto &c) {
             // E0 is typed first and ends up at index 7; 78 is typed last and ends up at index 0.
             return c.iso15693_uid[0] == 0x78 && c.iso15693_uid[7] == 0xE0;
         }},
        {"--iso15693-blocks=64", nullptr, Kind::applied, 1,
         [](auto &c) { return c.iso15693_blocks == 64; }},
        {"--iso15693-blocks=257", nullptr, Kind::error, 0, nullptr},
        {"--typeb-cpu=none", nullptr, Kind::applied, 1,
         [](auto &c) { return !c.typeb_cpu; }},
        {"--typeb-pupi", "01020304", Kind::applied, 2,
         [](auto &c) { return c.typeb_pupi[0] == 0x01; }},
        {"--sam=maybe", nullptr, Kind::error, 0, nullptr},
        {"--application", "A0000003330101", Kind::applied, 2,
         [](auto &c) { return c.applications.size() == 3; }},
        {"--ntag=215", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ntag == NtagKind::ntag215; }},
        {"--ultralight", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ntag == NtagKind::ultralight; }},
        {"--ntag-password", "11223344", Kind::applied, 2,
         [](auto &c) { return c.ntag_settings.password[3] == 0x44; }},
        {"--ntag-pack=aabb", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ntag_settings.pack[1] == 0xBB; }},
        {"--ntag-auth0=0x10", nullptr, Kind::applied, 1,
         [](auto &c) { return c.ntag_settings.auth0 == 0x10; }},
        {"--ntag-protect-reads", "x", Kind::applied, 1,
         [](auto &c) { return c.ntag_settings.protect_reads; }},
        {"--sri=sri512", nullptr, Kind::applied, 1,
         [](auto &c) { return c.sri == SriKind::sri512; }},
        {"--sri-chip-id", "7f", Kind::applied, 2,
         [](auto &c) { return c.sri_chip_id == 0x7F; }},
        {"--felica", "next-arg", Kind::applied, 1,
         [](auto &c) { return c.felica; }},
        {"--felica=0102", nullptr, Kind::error, 0, nullptr},
        {"--name-card=0A0B0C0D", nullptr, Kind::applied, 1,
         [](auto &c) { return c.name_card && c.name_card_uid.size() == 4; }},
        {"--ntag-dump", "n.bin", Kind::applied, 2,
         [](auto &c) { return c.ntag_dump == "n.bin"; }},
        {"--save-ntag-dump=n.bin", nullptr, Kind::applied, 1,
         [](auto &c) { return c.save_ntag_dump == "n.bin"; }},
        {"--iso15693-dump=v.bin", nullptr, Kind::applied, 1,
         [](auto &c) { return c.iso15693_dump == "v.bin"; }},
        {"--save-iso15693-dump", "v.bin", Kind::applied, 2,
         [](auto &c) { return c.save_iso15693_dump == "v.bin"; }},
        {"--iso15693-locked", "3,5-7", Kind::applied, 2,
         [](auto &c) {
             // Ranges include both ends. A range that runs backwards, block 256 and an empty list
             // are refused in the cases below.
             return c.iso15693_locked == std::vector<std::size_t>{3, 5, 6, 7};
         }},
        {"--iso15693-locked=7-5", nullptr, Kind::error, 0, nullptr},
        {"--iso15693-locked=256", nullptr, Kind::error, 0, nullptr},
        {"--iso15693-locked=", nullptr, Kind::error, 0, nullptr},
        {"--delay=5", "x", Kind::unknown, 0, nullptr},
        {"run", nullptr, Kind::unknown, 0, nullptr},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.arg);
        // A new configuration for each case keeps one option's effect from satisfying a later
        // case's check.
        ReaderConfig config;
        const OptionResult r = apply_reader_option(config, c.arg, c.next);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.message.empty(), c.kind != Kind::error) << r.message;
        if (c.holds) {
            EXPECT_TRUE(c.holds(config));
        }
    }
}

// Searches for plain substrings, so the equals sign in --classic= matters: --classic alone would
// also be found inside --classic-key-a. The list is kept by hand, so a new option is checked once
// it is added here.
TEST(ReaderOptions, HelpNamesEveryOption) {
    const std::string help(reader_options_help());
    for (const char *option : {"--no-card",
                               "--all-cards",
                               "--classic=",
                               "--classic-key-a",
                               "--classic-dump",
                               "--save-classic-dump",
                               "--iso15693=",
                               "--ntag=",
                               "--ntag-password",
                               "--sri=",
                               "--felica",
                               "--name-card",
                               "--application",
                               "--typeb-pupi",
                               "--sam=",
                               "--ntag-ndef=",
                               "--iso15693-ndef=",
                               "--typea-cpu-ndef=",
                               "--ndef-read-only",
                               "--ntag-dump",
                               "--save-ntag-dump",
                               "--iso15693-dump",
                               "--save-iso15693-dump",
                               "--iso15693-locked"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

class DumpFiles : public ::testing::Test {
  protected:
    // The process id keeps test processes that run at the same time out of each other's files.
    // Tests within one process reuse the name, which works because TearDown() removes the
    // directory between them.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("cards_dump_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. The stream
    // closes on return, so the file is complete before make_reader() opens it.
    static void write_file(const std::string &p, const Bytes &bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // istreambuf_iterator hands over raw bytes, where istream_iterator would skip white space. A
    // file that cannot be opened gives an empty result, which the callers' size or content checks
    // catch.
    static Bytes read_file(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

// Blocks 0x80 and 0x81 are 128 and 129, in sector 32, which a 1K card does not have, so the write
// also proves that the dump's size chose the card. The select follows the request directly,
// without an anticollision, as the UID is known.
TEST_F(DumpFiles, ADumpIsLoadedChangedAndSaved) {
    // A 4K dump: its size makes the card a 4K, block 0 gives the UID.
    ClassicCard source(ClassicKind::k4, {0x0A, 0x0B, 0x0C, 0x0D}, transport_key,
                       transport_key);
    write_file(path("in.bin"), source.memory());
    ReaderConfig config;
    // The temporary string behind c_str() lives until the call is over, so the configuration has
    // to keep its own copy for make_reader().
    ASSERT_EQ(
        apply_reader_option(config, "--classic-dump", path("in.bin").c_str())
            .kind,
        Kind::applied);
    config.save_classic_dump = path("out.bin");
    std::string error;
    auto reader = make_reader(config, error);
    ASSERT_TRUE(reader) << error;
    const Bytes uid = hex("0A0B0C0D");
    const Bytes data = hex("DEADBEEF000000000000000000000000");
    run(*reader, {{0x46, {0x52}, 0, hex("02 00")},
                  {0x48, uid, 0},
                  {0x4A, hex("60 80 FFFFFFFFFFFF"), 0},
                  {0x4C, concat({0x81}, data), 0}});
    ASSERT_TRUE(save_reader_dumps(*reader, config, error)) << error;
    Bytes saved = read_file(path("out.bin"));
    // Stops the test here on failure, because the slices below would run past the end of a shorter
    // result.
    ASSERT_EQ(saved.size(), 4096u);
    // A dump is the blocks in order, so block 0x81 starts at 16 * 129 = 2064 and ends before 2080.
    EXPECT_EQ(Bytes(saved.begin() + 16 * 0x81, saved.begin() + 16 * 0x82),
              data);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), uid);
}

// 180 bytes are 45 pages of 4 and 32 bytes are 8 blocks of 4. The configured password differs from
// the dump's zeros, so the saved file shows which of the two the card kept.
TEST_F(DumpFiles, TagDumpsPickTheirSizeAndAreSaved) {
    // 180 bytes make an NTAG213; 32 bytes an ISO 15693 tag of 8 blocks.
    Bytes ntag(180, 0x00);
    ntag[12] = 0xE1;
    // Page 41, byte 3. Left at zero, it would put the pages from 0 on behind the password, and the
    // write to page 4 below would need it first.
    ntag[41 * 4 + 3] = 0xFF; // AUTH0: no page behind the password
    write_file(path("ntag.bin"), ntag);
    write_file(path("v.bin"), Bytes(32, 0x5A));
    ReaderConfig config;
    config.ntag_dump = path("ntag.bin");
    config.iso15693_dump = path("v.bin");
    config.iso15693_locked = {2};
    config.save_ntag_dump = path("ntag-out.bin");
    config.save_iso15693_dump = path("v-out.bin");
    config.ntag_settings.password = {0x11, 0x22, 0x33, 0x44};
    std::string error;
    auto reader = make_reader(config, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->ntag()->kind(), NtagKind::ntag213);
    ASSERT_EQ(reader->iso15693()->block_count(), 8u);
    EXPECT_TRUE(reader->iso15693()->locked(2));
    // 0x33 brings the tag into reach before 0x35 writes four bytes to page 4, which is offset 16
    // in the saved file.
    run(*reader, {{0x33, {}, 0}, {0x35, hex("04 CAFEBABE"), 0}});
    ASSERT_TRUE(save_reader_dumps(*reader, config, error)) << error;
    const Bytes saved = read_file(path("ntag-out.bin"));
    ASSERT_EQ(saved.size(), 180u);
    EXPECT_EQ(saved[12], 0xE1);
    EXPECT_EQ(Bytes(saved.begin() + 16, saved.begin() + 20), hex("CAFEBABE"));
    // The dump's zeros where PWD is did not replace the card's password.
    EXPECT_EQ(Bytes(saved.begin() + 43 * 4, saved.begin() + 44 * 4),
              hex("11223344"));
    EXPECT_EQ(read_file(path("v-out.bin")), Bytes(32, 0x5A));

    // Starting over drops the good dump paths, so the refusal comes from the odd file.
    config = {};
    write_file(path("odd.bin"), Bytes(181, 0));
    config.ntag_dump = path("odd.bin");
    EXPECT_FALSE(make_reader(config, error));
    EXPECT_NE(error.find("181"), std::string::npos) << error;
    config = {};
    // The option itself refuses 256 without knowing the tag; a block past the end of this tag's
    // memory is noticed by make_reader().
    config.iso15693_locked = {28};
    EXPECT_FALSE(make_reader(config, error));
    EXPECT_NE(error.find("no block 28"), std::string::npos) << error;
}

TEST_F(DumpFiles, RefusesWhatIsNotADump) {
    // 1000 bytes are 62.5 blocks of 16, so no Classic card fits, and the message has to give the
    // size.
    write_file(path("short.bin"), Bytes(1000, 0));
    std::string error;
    ReaderConfig config;
    config.classic_dump = path("short.bin");
    EXPECT_FALSE(make_reader(config, error));
    EXPECT_NE(error.find("1000"), std::string::npos) << error;
    config.classic_dump = path("missing.bin");
    EXPECT_FALSE(make_reader(config, error));
    EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
    // Neither a directory nor an endless device is read, and nothing read
    // is ever longer than a 4K dump.
    write_file(path("huge.bin"), Bytes(100000, 0));
    // Reading /dev/zero to its end would never finish, so a reader without a size limit would hang
    // here. The message has to name the refused path.
    for (const std::string &bad :
         {dir_.string(), std::string("/dev/zero"),
          std::string("/proc/self/mem"), path("huge.bin")}) {
        config.classic_dump = bad;
        EXPECT_FALSE(make_reader(config, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // Without this the failure could still come from the last bad dump and not from the save path.
    config.classic_dump.clear();
    config.save_classic_dump = dir_.string();
    // A directory as the save path is refused before any request has run, not at the end of a
    // session when its changes would be lost.
    EXPECT_FALSE(make_reader(config, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    config.classic_dump.clear();
    config.classic.reset();
    // With no Classic card configured, building the reader works but saving fails, as there is no
    // card memory to write.
    config.save_classic_dump = path("out.bin");
    auto reader = make_reader(config, error);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(save_reader_dumps(*reader, config, error));
    config.classic = ClassicKind::k1;
    // A directory that does not exist is reported at save time, with the path in the message.
    config.save_classic_dump = path("no/such/dir/out.bin");
    reader = make_reader(config, error);
    EXPECT_FALSE(save_reader_dumps(*reader, config, error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

} // namespace
} // namespace corvex::sim::test
