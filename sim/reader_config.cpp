// reader_config.cpp - the reader's command-line options and the dump files.
#include "reader_config.hpp"

#include "cards/iso15693.hpp"
#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex::sim {

namespace {

std::optional<Bytes> parse_hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char ch : text) {
        if (ch != ' ' && ch != ':' && ch != '-') {
            digits.push_back(ch);
        }
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        auto [end, ec] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        if (ec != std::errc{} || end != digits.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(byte);
    }
    return out;
}

template <std::size_t N>
bool parse_fixed(std::string_view text, std::array<std::uint8_t, N> &out,
                 bool reversed = false) {
    auto bytes = parse_hex(text);
    if (!bytes || bytes->size() != N) {
        return false;
    }
    if (reversed) {
        std::reverse(bytes->begin(), bytes->end());
    }
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

bool parse_number(std::string_view text, std::size_t low, std::size_t high,
                  std::size_t &out) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::size_t v = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low ||
        v > high) {
        return false;
    }
    out = v;
    return true;
}

constexpr std::string_view help_text =
    R"(Cards:
  By default the field holds a Classic 1K, an ISO 15693 tag, a Type A and
  a Type B CPU card, and the SAM slot a SAM.
  --no-card                  empty the field (the SAM slot keeps its card)
  --all-cards                add an NTAG215 holding a URL, an SRIX4K, a
                             FeliCa card and a name card, a text record on
                             the ISO 15693 tag and an NDEF application
                             holding a URL on the Type A CPU card
  --classic=1k|4k|mini|none  the MIFARE Classic card
  --classic-uid HEX          its 4-byte UID
  --classic-key-a HEX        key A of every sector trailer (12 hex digits)
  --classic-key-b HEX        key B of every sector trailer
  --classic-dump FILE        load card memory from a 1024- or 4096-byte dump
                             (its size picks 1K or 4K; UID from block 0)
  --save-classic-dump FILE   write card memory there when the simulator ends
  --iso15693=tag|none        the ISO 15693 tag
  --iso15693-uid HEX         its 8-byte UID, most significant byte (E0) first
  --iso15693-blocks N        its number of 4-byte blocks, 1 to 256 (28)
  --iso15693-ndef=KIND       NDEF on it: url, text, empty (a container and
                             an empty message) or blank (none; the default)
  --iso15693-locked LIST     blocks locked at start, e.g. 3,5-7
  --iso15693-dump FILE       load its blocks from a dump (its size, 4 to 1024
                             bytes, gives the block count)
  --save-iso15693-dump FILE  write its blocks there when the simulator ends
  --typea-cpu=card|none      the Type A CPU card
  --typea-cpu-uid HEX        its 4-byte UID
  --typea-cpu-ndef=KIND      an NDEF application (Type 4) on it holding
                             url, text or empty; none (the default) for
                             no application
  --typeb-cpu=card|none      the Type B CPU card
  --typeb-pupi HEX           its 4-byte PUPI
  --sam=card|none            the card in the SAM slot
  --application HEX          an application name that SELECT finds on the CPU
                             cards and the SAM (repeatable; 1PAY.SYS.DDF01 and
                             2PAY.SYS.DDF01 are always there)
  --ntag=213|215|216|none    an NTAG21x card
  --ultralight               a MIFARE Ultralight card (in the NTAG's place)
  --ntag-uid HEX             its 7-byte UID
  --ntag-password HEX        its PWD_AUTH password, 4 bytes (ffffffff)
  --ntag-pack HEX            its 2-byte password acknowledge (0000)
  --ntag-auth0 N             first page that needs the password (255: none)
  --ntag-protect-reads       the password guards FAST_READ too
  --ntag-ndef=KIND           NDEF on it: url, text, empty (as an NTAG
                             ships) or blank (no container, as an
                             Ultralight ships)
  --ntag-dump FILE           load its pages from a dump (its size picks the
                             kind; the card keeps its own PWD and PACK)
  --save-ntag-dump FILE      write its pages there when the simulator ends
  --ndef-read-only           every NDEF tag read-only: its container says
                             so and its lock bits are set
  --sri=srix4k|sri512|none   an ST SRI card
  --sri-uid HEX              its 8-byte UID, most significant byte (D0) first
  --sri-chip-id HEX          its chip identifier (5a)
  --felica[=HEX]             a FeliCa card, optionally with its 8-byte IDm
  --name-card[=HEX]          a name card, optionally with its UID
)";

// The largest dump: a 4K card.
constexpr std::size_t kMaxDump = 4096;

// A dump file: a regular file (not a directory, a device or a pipe, which
// would never end) of at most kMaxDump bytes. `what`: "Classic dump", ...
bool read_dump(const std::string &what, const std::string &path, Bytes &out,
               std::string &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            "cannot read " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = what + " " + path + " is not a regular file";
        return false;
    }
    out.assign(kMaxDump + 1, 0);
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read " + what + " " + path + ": " +
                    std::strerror(errno);
            ::close(fd);
            return false;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || got == out.size()) {
            break;
        }
    }
    ::close(fd);
    out.resize(got);
    return true;
}

// A file the simulator writes when it ends must not be a directory or a
// device: that is said at start, not after a whole session.
bool writable_path(const std::string &what, const std::string &path,
                   std::string &error) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
        error = "cannot write " + what + " " + path + ": not a regular file";
        return false;
    }
    return true;
}

bool write_dump(const std::string &what, const std::string &path,
                const Bytes *memory, std::string &error) {
    if (path.empty()) {
        return true;
    }
    if (memory == nullptr) {
        error = "no card to save to " + path;
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(memory->data()),
              static_cast<std::streamsize>(memory->size()));
    out.close();
    if (!out) {
        error = "cannot write " + what + " " + path;
        return false;
    }
    return true;
}

// "3,5-7": block numbers and ranges of them, each below `count`.
bool parse_blocks(std::string_view text, std::size_t count,
                  std::vector<std::size_t> &out) {
    std::vector<std::size_t> blocks;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{}
                                               : text.substr(comma + 1);
        const std::size_t dash = item.find('-');
        std::size_t first = 0;
        std::size_t last = 0;
        if (!parse_number(item.substr(0, dash), 0, count - 1, first)) {
            return false;
        }
        last = first;
        if (dash != std::string_view::npos &&
            !parse_number(item.substr(dash + 1), first, count - 1, last)) {
            return false;
        }
        for (std::size_t b = first; b <= last; ++b) {
            blocks.push_back(b);
        }
    }
    if (blocks.empty()) {
        return false;
    }
    out = std::move(blocks);
    return true;
}

} // namespace

std::string_view reader_options_help() {
    return help_text;
}

OptionResult apply_reader_option(ReaderConfig &c, std::string_view arg,
                                 const char *next) {
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    OptionResult used{OptionResult::Kind::applied, 1, {}};
    auto bad = [&](std::string_view why) {
        return OptionResult{OptionResult::Kind::error, 0,
                            std::string(name) + ": " + std::string(why)};
    };

    // Options without a value.
    if (name == "--no-card" || name == "--all-cards" ||
        name == "--ultralight" || name == "--ntag-protect-reads" ||
        name == "--ndef-read-only") {
        if (value) {
            return bad("takes no value");
        }
        if (name == "--no-card") {
            c.classic.reset();
            c.iso15693 = c.typea_cpu = c.typeb_cpu = false;
            c.ntag.reset();
            c.sri.reset();
            c.felica = c.name_card = false;
        } else if (name == "--all-cards") {
            c.ntag = NtagKind::ntag215;
            c.ntag_ndef = NdefContent::url;
            c.iso15693_ndef = NdefContent::text;
            c.typea_cpu_ndef = NdefContent::url;
            c.sri = SriKind::srix4k;
            c.felica = c.name_card = true;
        } else if (name == "--ultralight") {
            c.ntag = NtagKind::ultralight;
        } else if (name == "--ndef-read-only") {
            c.ndef_read_only = true;
        } else {
            c.ntag_settings.protect_reads = true;
        }
        return used;
    }
    // Options whose value may be left out.
    if (name == "--felica" || name == "--name-card") {
        bool &present = name == "--felica" ? c.felica : c.name_card;
        Bytes &uid = name == "--felica" ? c.felica_idm : c.name_card_uid;
        present = true;
        if (value) {
            auto bytes = parse_hex(*value);
            if (!bytes || bytes->empty() ||
                (name == "--felica" && bytes->size() != 8)) {
                return bad(name == "--felica" ? "expects 8 bytes in hex"
                                              : "expects bytes in hex");
            }
            uid = *bytes;
        }
        return used;
    }

    static constexpr std::string_view with_value[] = {"--classic",
                                                      "--classic-uid",
                                                      "--classic-key-a",
                                                      "--classic-key-b",
                                                      "--classic-dump",
                                                      "--save-classic-dump",
                                                      "--iso15693",
                                                      "--iso15693-uid",
                                                      "--iso15693-blocks",
                                                      "--typea-cpu",
                                                      "--typea-cpu-uid",
                                                      "--typeb-cpu",
                                                      "--typeb-pupi",
                                                      "--sam",
                                                      "--application",
                                                      "--ntag",
                                                      "--ntag-uid",
                                                      "--ntag-password",
                                                      "--ntag-pack",
                                                      "--ntag-auth0",
                                                      "--sri",
                                                      "--sri-uid",
                                                      "--sri-chip-id",
                                                      "--ntag-ndef",
                                                      "--iso15693-ndef",
                                                      "--typea-cpu-ndef",
                                                      "--ntag-dump",
                                                      "--save-ntag-dump",
                                                      "--iso15693-dump",
                                                      "--save-iso15693-dump",
                                                      "--iso15693-locked"};
    if (std::find(std::begin(with_value), std::end(with_value), name) ==
        std::end(with_value)) {
        return OptionResult{};
    }
    if (!value) {
        if (next == nullptr) {
            return bad("needs a value");
        }
        value = next;
        used.consumed = 2;
    }
    const std::string_view v = *value;
    auto present = [&](bool &flag, std::string_view yes) {
        if (v != yes && v != "none") {
            return false;
        }
        flag = v == yes;
        return true;
    };

    if (name == "--classic") {
        if (v == "1k") {
            c.classic = ClassicKind::k1;
        } else if (v == "4k") {
            c.classic = ClassicKind::k4;
        } else if (v == "mini") {
            c.classic = ClassicKind::mini;
        } else if (v == "none") {
            c.classic.reset();
        } else {
            return bad("expects 1k, 4k, mini or none");
        }
    } else if (name == "--classic-uid") {
        if (!parse_fixed(v, c.classic_uid)) {
            return bad("expects 4 bytes in hex");
        }
    } else if (name == "--classic-key-a" || name == "--classic-key-b") {
        if (!parse_fixed(v, name == "--classic-key-a" ? c.classic_key_a
                                                      : c.classic_key_b)) {
            return bad("expects 6 bytes in hex");
        }
    } else if (name == "--classic-dump" || name == "--save-classic-dump" ||
               name == "--ntag-dump" || name == "--save-ntag-dump" ||
               name == "--iso15693-dump" || name == "--save-iso15693-dump") {
        if (v.empty()) {
            return bad("needs a file name");
        }
        std::string &file = name == "--classic-dump" ? c.classic_dump
                            : name == "--save-classic-dump"
                                ? c.save_classic_dump
                            : name == "--ntag-dump"      ? c.ntag_dump
                            : name == "--save-ntag-dump" ? c.save_ntag_dump
                            : name == "--iso15693-dump"  ? c.iso15693_dump
                                                         : c.save_iso15693_dump;
        file = v;
    } else if (name == "--iso15693-locked") {
        if (!parse_blocks(v, 256, c.iso15693_locked)) {
            return bad("expects block numbers from 0 to 255, e.g. 3,5-7");
        }
    } else if (name == "--iso15693") {
        if (!present(c.iso15693, "tag")) {
            return bad("expects tag or none");
        }
    } else if (name == "--iso15693-uid") {
        if (!parse_fixed(v, c.iso15693_uid, true)) {
            return bad("expects 8 bytes in hex");
        }
    } else if (name == "--iso15693-blocks") {
        if (!parse_number(v, 1, 256, c.iso15693_blocks)) {
            return bad("expects a number from 1 to 256");
        }
    } else if (name == "--ntag-ndef" || name == "--iso15693-ndef") {
        NdefContent content{};
        if (!parse_ndef_content(v, content)) {
            return bad("expects url, text, empty or blank");
        }
        if (name == "--ntag-ndef") {
            c.ntag_ndef = content;
        } else {
            c.iso15693_ndef = content;
        }
    } else if (name == "--typea-cpu-ndef") {
        NdefContent content{};
        if (v == "none") {
            c.typea_cpu_ndef.reset();
        } else if (parse_ndef_content(v, content) &&
                   content != NdefContent::blank) {
            c.typea_cpu_ndef = content;
        } else {
            return bad("expects url, text, empty or none");
        }
    } else if (name == "--typea-cpu" || name == "--typeb-cpu" ||
               name == "--sam") {
        bool &flag = name == "--typea-cpu"   ? c.typea_cpu
                     : name == "--typeb-cpu" ? c.typeb_cpu
                                             : c.sam;
        if (!present(flag, "card")) {
            return bad("expects card or none");
        }
    } else if (name == "--typea-cpu-uid" || name == "--typeb-pupi") {
        if (!parse_fixed(v, name == "--typea-cpu-uid" ? c.typea_cpu_uid
                                                      : c.typeb_pupi)) {
            return bad("expects 4 bytes in hex");
        }
    } else if (name == "--application") {
        auto bytes = parse_hex(v);
        if (!bytes || bytes->empty() || bytes->size() > 16) {
            return bad("expects 1 to 16 bytes in hex");
        }
        c.applications.push_back(*bytes);
    } else if (name == "--ntag") {
        if (v == "213") {
            c.ntag = NtagKind::ntag213;
        } else if (v == "215") {
            c.ntag = NtagKind::ntag215;
        } else if (v == "216") {
            c.ntag = NtagKind::ntag216;
        } else if (v == "none") {
            c.ntag.reset();
        } else {
            return bad("expects 213, 215, 216 or none");
        }
    } else if (name == "--ntag-uid") {
        if (!parse_fixed(v, c.ntag_uid)) {
            return bad("expects 7 bytes in hex");
        }
    } else if (name == "--ntag-password") {
        if (!parse_fixed(v, c.ntag_settings.password)) {
            return bad("expects 4 bytes in hex");
        }
    } else if (name == "--ntag-pack") {
        if (!parse_fixed(v, c.ntag_settings.pack)) {
            return bad("expects 2 bytes in hex");
        }
    } else if (name == "--ntag-auth0") {
        std::size_t page = 0;
        if (!parse_number(v, 0, 255, page)) {
            return bad("expects a page number from 0 to 255");
        }
        c.ntag_settings.auth0 = static_cast<std::uint8_t>(page);
    } else if (name == "--sri") {
        if (v == "srix4k") {
            c.sri = SriKind::srix4k;
        } else if (v == "sri512") {
            c.sri = SriKind::sri512;
        } else if (v == "none") {
            c.sri.reset();
        } else {
            return bad("expects srix4k, sri512 or none");
        }
    } else if (name == "--sri-uid") {
        if (!parse_fixed(v, c.sri_uid, true)) {
            return bad("expects 8 bytes in hex");
        }
    } else { // --sri-chip-id
        std::array<std::uint8_t, 1> id{};
        if (!parse_fixed(v, id)) {
            return bad("expects one byte in hex");
        }
        c.sri_chip_id = id[0];
    }
    return used;
}

std::unique_ptr<VirtualReader> make_reader(const ReaderConfig &config,
                                           std::string &error) {
    ReaderConfig c = config;
    if (!writable_path("Classic dump", c.save_classic_dump, error) ||
        !writable_path("NTAG dump", c.save_ntag_dump, error) ||
        !writable_path("ISO 15693 dump", c.save_iso15693_dump, error)) {
        return nullptr;
    }
    Bytes dump;
    if (!c.classic_dump.empty()) {
        if (!read_dump("Classic dump", c.classic_dump, dump, error)) {
            return nullptr;
        }
        if (dump.size() == 1024) {
            c.classic = ClassicKind::k1;
        } else if (dump.size() == 4096) {
            c.classic = ClassicKind::k4;
        } else {
            error = "Classic dump " + c.classic_dump + " has " +
                    (dump.size() > kMaxDump ? "more than 4096"
                                            : std::to_string(dump.size())) +
                    " bytes; a 1K dump has 1024, a 4K dump 4096";
            return nullptr;
        }
    }
    Bytes ntag_dump;
    if (!c.ntag_dump.empty()) {
        if (!read_dump("NTAG dump", c.ntag_dump, ntag_dump, error)) {
            return nullptr;
        }
        const std::pair<std::size_t, NtagKind> sizes[] = {
            {64, NtagKind::ultralight},
            {180, NtagKind::ntag213},
            {540, NtagKind::ntag215},
            {924, NtagKind::ntag216}};
        auto it = std::find_if(
            std::begin(sizes), std::end(sizes),
            [&](const auto &s) { return s.first == ntag_dump.size(); });
        if (it == std::end(sizes)) {
            error = "NTAG dump " + c.ntag_dump + " has " +
                    std::to_string(ntag_dump.size()) +
                    " bytes; an Ultralight has 64, an NTAG213 180, an "
                    "NTAG215 540, an NTAG216 924";
            return nullptr;
        }
        c.ntag = it->second;
    }
    Bytes iso15693_dump;
    if (!c.iso15693_dump.empty()) {
        if (!read_dump("ISO 15693 dump", c.iso15693_dump, iso15693_dump,
                       error)) {
            return nullptr;
        }
        if (iso15693_dump.empty() || iso15693_dump.size() % 4 != 0 ||
            iso15693_dump.size() > 1024) {
            error = "ISO 15693 dump " + c.iso15693_dump + " has " +
                    std::to_string(iso15693_dump.size()) +
                    " bytes, not 1 to 256 blocks of 4";
            return nullptr;
        }
        c.iso15693 = true;
        c.iso15693_blocks = iso15693_dump.size() / 4;
    }
    if (c.iso15693 &&
        c.iso15693_blocks * 4 < Iso15693Tag::ndef_size(c.iso15693_ndef)) {
        error = "the ISO 15693 tag's " + std::to_string(c.iso15693_blocks) +
                " blocks cannot hold its NDEF content (" +
                std::to_string(Iso15693Tag::ndef_size(c.iso15693_ndef)) +
                " bytes)";
        return nullptr;
    }
    for (std::size_t b : c.iso15693_locked) {
        if (b >= c.iso15693_blocks) {
            error =
                "--iso15693-locked: the tag has no block " + std::to_string(b);
            return nullptr;
        }
    }
    auto reader = std::make_unique<VirtualReader>(c);
    if (!dump.empty()) {
        reader->classic()->load_dump(dump);
    }
    if (!ntag_dump.empty()) {
        reader->ntag()->load_dump(ntag_dump);
    }
    if (reader->iso15693()) {
        if (!iso15693_dump.empty()) {
            reader->iso15693()->load_dump(iso15693_dump);
        }
        for (std::size_t b : c.iso15693_locked) {
            reader->iso15693()->lock(b);
        }
    }
    return reader;
}

bool save_reader_dumps(const VirtualReader &reader, const ReaderConfig &config,
                       std::string &error) {
    const ClassicCard *classic = reader.classic_held();
    const NtagCard *ntag = reader.ntag_held();
    const Iso15693Tag *iso15693 = reader.iso15693_held();
    return write_dump("Classic dump", config.save_classic_dump,
                      classic ? &classic->memory() : nullptr, error) &&
           write_dump("NTAG dump", config.save_ntag_dump,
                      ntag ? &ntag->memory() : nullptr, error) &&
           write_dump("ISO 15693 dump", config.save_iso15693_dump,
                      iso15693 ? &iso15693->memory() : nullptr, error);
}

} // namespace corvex::sim
