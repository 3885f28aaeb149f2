// card_kinds.cpp - the registration rows of the card kinds, with the
// options that configure each one.
#include "card_kinds.hpp"

#include "cards/cpu.hpp"
#include "cards/iso15693.hpp"
#include "cards/ntag.hpp"
#include "cards/sam.hpp"
#include "cards/sri.hpp"
#include "cards/status.hpp"
#include "cards/uid_card.hpp"
#include "reader_config.hpp"

#include <algorithm>
#include <charconv>

namespace corvex::sim {

namespace {

using Value = ReaderOption::Value;
using Given = std::optional<std::string_view>;

// Separators are dropped wherever they stand and do not delimit bytes: "04:A2-3B" gives three
// bytes, and "4:2" gives the single byte 42. Empty text gives an empty string of bytes, not a
// failure, so callers check the size themselves.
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
        // from_chars stops quietly at the first character that is not a hex digit. For "4G" it
        // reports success after one digit, and only the comparison of `end` rejects the pair.
        if (ec != std::errc{} || end != digits.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(byte);
    }
    return out;
}

// Exactly N bytes of hex; `reversed` for a UID given most significant byte
// first to a card that sends it the other way round.
template <std::size_t N>
std::string fixed(Given v, std::array<std::uint8_t, N> &out,
                  bool reversed = false) {
    // The setters share one convention: an empty string means the value was taken, any other is
    // the error text. `v` is dereferenced unchecked, so this helper suits only options whose value
    // is required. `out` is written only once the length is right.
    auto bytes = parse_hex(*v);
    if (!bytes || bytes->size() != N) {
        return N == 1 ? "expects one byte in hex"
                      : "expects " + std::to_string(N) + " bytes in hex";
    }
    // A UID typed as E0 first is stored with E0 in the last byte.
    if (reversed) {
        std::reverse(bytes->begin(), bytes->end());
    }
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return {};
}

// Takes decimal, or hex after 0x, with both bounds included. "0x1F" gives 31; "12a", "-1" and a
// bare "0x" fail. `out` changes only on success, so a caller's default survives a bad value.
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
    // A number too large for size_t comes back as an error in `ec`, and the comparison of `end`
    // catches trailing text such as the "a" in "12a".
    if (ec != std::errc{} || end != text.data() + text.size() || v < low ||
        v > high) {
        return false;
    }
    out = v;
    return true;
}

// "3,5-7": block numbers and ranges of them, each below `count`.
bool parse_blocks(std::string_view text, std::size_t count,
                  std::vector<std::size_t> &out) {
    // Collected in a local list, so that an error in a later item leaves `out` untouched. "3,5-7"
    // gives 3, 5, 6, 7; order and repeats are kept as typed.
    std::vector<std::size_t> blocks;
    // Each round cuts one item off the front. A trailing comma leaves nothing more to read and is
    // accepted, while an empty item before another one, as in ",3", fails in parse_number.
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{}
                                               : text.substr(comma + 1);
        // Without a dash this is npos, and substr(0, npos) below then takes the whole item as the
        // first number.
        const std::size_t dash = item.find('-');
        std::size_t first = 0;
        std::size_t last = 0;
        if (!parse_number(item.substr(0, dash), 0, count - 1, first)) {
            return false;
        }
        // A single number is a range of one block, so the loop below serves both forms.
        last = first;
        // The first block is the lower bound for the last one, so a backward range such as "7-5"
        // is rejected.
        if (dash != std::string_view::npos &&
            !parse_number(item.substr(dash + 1), first, count - 1, last)) {
            return false;
        }
        for (std::size_t b = first; b <= last; ++b) {
            blocks.push_back(b);
        }
    }
    // Empty text never enters the loop above; it is refused here.
    if (blocks.empty()) {
        return false;
    }
    // The new list replaces the old one, so giving the option twice does not add the lists
    // together.
    out = std::move(blocks);
    return true;
}

// A file to load or save.
std::string file(Given v, std::string &out) {
    // Only the presence of a name is checked; the file is not opened here, so a name that does not
    // exist passes.
    if (v->empty()) {
        return "needs a file name";
    }
    out = *v;
    return {};
}

// "card" or "none" for a card that is there or not.
std::string there(Given v, bool &flag, std::string_view yes) {
    // `yes` is the word this kind uses for being there, "card" or "tag". Any other word but none
    // is an error and leaves the flag alone.
    if (*v != yes && *v != "none") {
        return "expects " + std::string(yes) + " or none";
    }
    flag = *v == yes;
    return {};
}

// One of `kinds` by name, or none.
template <class Kind, std::size_t N>
std::string one_of(Given v, std::optional<Kind> &out,
                   const std::pair<std::string_view, Kind> (&kinds)[N]) {
    // Clearing the optional is what takes the card out: the build function of the kind returns
    // null when it is empty.
    if (*v == "none") {
        out.reset();
        return {};
    }
    // The names are gathered while the search fails, so the error text follows the table by
    // itself. For the Classic kinds it reads "expects 1k, 4k, mini, or none".
    std::string names;
    for (const auto &[name, kind] : kinds) {
        if (*v == name) {
            out = kind;
            return {};
        }
        names += std::string(name) + ", ";
    }
    return "expects " + names + "or none";
}

std::string ndef_content(Given v, NdefContent &out) {
    return parse_ndef_content(*v, out) ? ""
                                       : "expects url, text, empty or blank";
}

// Serves the kinds that are complete once constructed. The Classic row makes its Kept itself,
// because it still has to call lay_out_ndef on the card inside before handing it over as a
// SimCard.
template <class Card, class... Args>
std::unique_ptr<SimCard> kept(Args &&...args) {
    return std::make_unique<Kept<Card>>(std::forward<Args>(args)...);
}

// Answers for a place in the field that has no card: the same status whatever the command code or
// payload.
Reply nothing_there(const Request &) {
    return fail(status::no_card);
}

// --- MIFARE Classic ----------------------------------------------------------

constexpr std::uint8_t kClassicCodes[] = {0x22, 0x29, 0x46, 0x47, 0x48, 0x49,
                                          0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
                                          0x50, 0x51, 0x52, 0x84};

// Each row holds the option's name, whether it takes a value, its usage and help texts, and the
// setter that stores the value in the config. Setters only record what was asked for; the cards
// are made later, by the build functions in kKinds. The setters capture nothing, and work on the
// config they are given.
constexpr ReaderOption kClassicOptions[] = {
    {"--classic", Value::required, "--classic=1k|4k|mini|none",
     "the MIFARE Classic card",
     [](ReaderConfig &c, Given v) {
         // The order here is also the order of the names in the error text that one_of puts
         // together.
         static constexpr std::pair<std::string_view, ClassicKind> kinds[] = {
             {"1k", ClassicKind::k1},
             {"4k", ClassicKind::k4},
             {"mini", ClassicKind::mini}};
         return one_of(v, c.classic, kinds);
     }},
    {"--classic-uid", Value::required, "--classic-uid HEX", "its 4-byte UID",
     [](ReaderConfig &c, Given v) { return fixed(v, c.classic_uid); }},
    {"--classic-key-a", Value::required, "--classic-key-a HEX",
     "key A of every sector trailer (12 hex digits)",
     [](ReaderConfig &c, Given v) { return fixed(v, c.classic_key_a); }},
    {"--classic-key-b", Value::required, "--classic-key-b HEX",
     "key B of every sector trailer",
     [](ReaderConfig &c, Given v) { return fixed(v, c.classic_key_b); }},
    {"--classic-dump", Value::required, "--classic-dump FILE",
     "load card memory from a 1024- or 4096-byte dump (its size picks 1K or "
     "4K; UID from block 0)",
     [](ReaderConfig &c, Given v) { return file(v, c.classic_dump); }},
    {"--save-classic-dump", Value::required, "--save-classic-dump FILE",
     "write card memory there when the simulator ends",
     [](ReaderConfig &c, Given v) { return file(v, c.save_classic_dump); }},
    {"--classic-ndef", Value::required, "--classic-ndef=KIND",
     "NDEF on it as phones format it: the MIFARE Application Directory in "
     "sector 0 (and 16 on a 4K), every other sector an NDEF sector holding "
     "url, text or empty; none (the default) leaves it as it ships",
     [](ReaderConfig &c, Given v) -> std::string {
         // Parsed into a local first, so a refused word leaves the config unchanged. "blank" is a
         // word the parser knows but is refused here, since a Classic card without NDEF is asked
         // for with none, which empties the optional.
         NdefContent content{};
         if (*v == "none") {
             c.classic_ndef.reset();
         } else if (parse_ndef_content(*v, content) &&
                    content != NdefContent::blank) {
             c.classic_ndef = content;
         } else {
             return "expects url, text, empty or none";
         }
         return {};
     }},
};

// --- ISO 15693 ---------------------------------------------------------------

constexpr std::uint8_t kIso15693Codes[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
                                           0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,
                                           0x7C, 0x7D, 0x7E, 0x7F, 0x80};

// The UID is typed as it is usually printed, E0 first, and turned round on the way in by the
// `true` given to fixed(); the value in the config is therefore already in the order the card
// sends.
constexpr ReaderOption kIso15693Options[] = {
    {"--iso15693", Value::required, "--iso15693=tag|none", "the ISO 15693 tag",
     [](ReaderConfig &c, Given v) { return there(v, c.iso15693, "tag"); }},
    {"--iso15693-uid", Value::required, "--iso15693-uid HEX",
     "its 8-byte UID, most significant byte (E0) first",
     [](ReaderConfig &c, Given v) { return fixed(v, c.iso15693_uid, true); }},
    {"--iso15693-blocks", Value::required, "--iso15693-blocks N",
     "its number of 4-byte blocks, 1 to 256 (28)",
     [](ReaderConfig &c, Given v) -> std::string {
         // Both ends are allowed: 1 and 256 pass, while 0 and 257 are refused and leave the block
         // count as it was.
         return parse_number(*v, 1, 256, c.iso15693_blocks)
                    ? ""
                    : "expects a number from 1 to 256";
     }},
    {"--iso15693-ndef", Value::required, "--iso15693-ndef=KIND",
     "NDEF on it: url, text, empty (a container and an empty message) or "
     "blank (none; the default)",
     [](ReaderConfig &c, Given v) { return ndef_content(v, c.iso15693_ndef); }},
    {"--iso15693-locked", Value::required, "--iso15693-locked LIST",
     "blocks locked at start, e.g. 3,5-7",
     [](ReaderConfig &c, Given v) -> std::string {
         // Checked against the largest tag and not against iso15693_blocks, which another option
         // may still change after this one. Block 200 therefore passes here even while the tag is
         // set to 28 blocks.
         return parse_blocks(*v, 256, c.iso15693_locked)
                    ? ""
                    : "expects block numbers from 0 to 255, e.g. 3,5-7";
     }},
    {"--iso15693-dump", Value::required, "--iso15693-dump FILE",
     "load its blocks from a dump (its size, 4 to 1024 bytes, gives the "
     "block count)",
     [](ReaderConfig &c, Given v) { return file(v, c.iso15693_dump); }},
    {"--save-iso15693-dump", Value::required, "--save-iso15693-dump FILE",
     "write its blocks there when the simulator ends",
     [](ReaderConfig &c, Given v) { return file(v, c.save_iso15693_dump); }},
};

// --- Contactless CPU cards and the SAM --------------------------------------

constexpr std::uint8_t kTypeACpuCodes[] = {0x29, 0x46, 0x47, 0x48,
                                           0x53, 0x54, 0x6B};
// Tables may share codes: 0x54 and 0x6B stand in the Type A CPU table as well. A code alone
// therefore does not settle which kind is meant.
constexpr std::uint8_t kTypeBCpuCodes[] = {0x3B, 0x3C, 0x3D, 0x54, 0x55, 0x6B};
// None of these codes occurs in the table of another kind. empty_sam_slot singles out 0x36 from
// among them.
constexpr std::uint8_t kSamCodes[] = {0x19, 0x1A, 0x36, 0x37, 0x38};

// The UID and the NDEF content are kept apart from the flag that puts the card in, so they can be
// given in any order and have no effect while the card is left out.
constexpr ReaderOption kTypeACpuOptions[] = {
    {"--typea-cpu", Value::required, "--typea-cpu=card|none",
     "the Type A CPU card",
     [](ReaderConfig &c, Given v) { return there(v, c.typea_cpu, "card"); }},
    {"--typea-cpu-uid", Value::required, "--typea-cpu-uid HEX",
     "its 4-byte UID, which anticollision finds where no Classic card "
     "answers it",
     [](ReaderConfig &c, Given v) { return fixed(v, c.typea_cpu_uid); }},
    {"--typea-cpu-ndef", Value::required, "--typea-cpu-ndef=KIND",
     "an NDEF application (Type 4) on it holding url, text or empty; none "
     "(the default) for no application",
     [](ReaderConfig &c, Given v) -> std::string {
         // As for the Classic card, "blank" is refused and none empties the optional. The build
         // function then passes the card no NdefApplication at all, which differs from "empty", an
         // application that holds an empty message.
         NdefContent content{};
         if (*v == "none") {
             c.typea_cpu_ndef.reset();
         } else if (parse_ndef_content(*v, content) &&
                    content != NdefContent::blank) {
             c.typea_cpu_ndef = content;
         } else {
             return "expects url, text, empty or none";
         }
         return {};
     }},
};

// The PUPI is stored in the order typed, without the reversal that the ISO 15693 and SRI UIDs get.
constexpr ReaderOption kTypeBCpuOptions[] = {
    {"--typeb-cpu", Value::required, "--typeb-cpu=card|none",
     "the Type B CPU card",
     [](ReaderConfig &c, Given v) { return there(v, c.typeb_cpu, "card"); }},
    {"--typeb-pupi", Value::required, "--typeb-pupi HEX", "its 4-byte PUPI",
     [](ReaderConfig &c, Given v) { return fixed(v, c.typeb_pupi); }},
};

// The SAM has no options of its own beyond being there; the names it answers SELECT for come from
// --application, which it shares with the CPU cards.
constexpr ReaderOption kSamOptions[] = {
    {"--sam", Value::required, "--sam=card|none", "the card in the SAM slot",
     [](ReaderConfig &c, Given v) { return there(v, c.sam, "card"); }},
};

// Preparing an empty SAM slot works; only the reset finds no card.
Reply empty_sam_slot(const Request &r) {
    // With code 0x36 the request succeeds if its payload is exactly one byte and gets bad_param
    // otherwise. Each other code gets no_card, so a host learns that the slot is empty at the
    // reset and not before.
    if (r.code != 0x36) {
        return fail(status::no_card);
    }
    return r.payload.size() == 1 ? ok() : fail(status::bad_param);
}

// --- Ultralight and NTAG -----------------------------------------------------

constexpr std::uint8_t kNtagCodes[] = {0x33, 0x35, 0x86, 0x87,
                                       0x88, 0x89, 0x8A, 0x8B};

// Kind, UID, settings and NDEF content are stored separately and put together only when the card
// is built, so the password options may come before or after the one that picks the kind.
constexpr ReaderOption kNtagOptions[] = {
    {"--ntag", Value::required, "--ntag=213|215|216|none", "an NTAG21x card",
     [](ReaderConfig &c, Given v) {
         static constexpr std::pair<std::string_view, NtagKind> kinds[] = {
             {"213", NtagKind::ntag213},
             {"215", NtagKind::ntag215},
             {"216", NtagKind::ntag216}};
         return one_of(v, c.ntag, kinds);
     }},
    {"--ultralight", Value::none, "--ultralight",
     "a MIFARE Ultralight card (in the NTAG's place)",
     [](ReaderConfig &c, Given) -> std::string {
         // This and --ntag write the same field, so there is never more than one of the two cards;
         // the setter that runs last decides.
         c.ntag = NtagKind::ultralight;
         return {};
     }},
    {"--ntag-uid", Value::required, "--ntag-uid HEX", "its 7-byte UID",
     [](ReaderConfig &c, Given v) { return fixed(v, c.ntag_uid); }},
    {"--ntag-password", Value::required, "--ntag-password HEX",
     "its PWD_AUTH password, 4 bytes (ffffffff)",
     [](ReaderConfig &c, Given v) {
         // Goes into the settings block, which is handed to the card whichever kind is chosen.
         return fixed(v, c.ntag_settings.password);
     }},
    {"--ntag-pack", Value::required, "--ntag-pack HEX",
     "its 2-byte password acknowledge (0000)",
     [](ReaderConfig &c, Given v) { return fixed(v, c.ntag_settings.pack); }},
    {"--ntag-auth0", Value::required, "--ntag-auth0 N",
     "first page that needs the password (255: none)",
     [](ReaderConfig &c, Given v) -> std::string {
         // parse_number writes a size_t, so the page takes a detour through a local. The limit of
         // 255 is what makes the narrowing to one byte below lossless.
         std::size_t page = 0;
         if (!parse_number(*v, 0, 255, page)) {
             return "expects a page number from 0 to 255";
         }
         c.ntag_settings.auth0 = static_cast<std::uint8_t>(page);
         return {};
     }},
    {"--ntag-protect-reads", Value::none, "--ntag-protect-reads",
     "the password guards FAST_READ too",
     [](ReaderConfig &c, Given) -> std::string {
         // A switch without a value: it can be turned on but has no form that turns it off.
         c.ntag_settings.protect_reads = true;
         return {};
     }},
    {"--ntag-ndef", Value::required, "--ntag-ndef=KIND",
     "NDEF on it: url, text, empty (as an NTAG ships) or blank (no "
     "container, as an Ultralight ships)",
     [](ReaderConfig &c, Given v) {
         // The local keeps ntag_ndef as it was when the word is not known. "blank" is accepted
         // here, unlike for the Classic card, because a card without a container is a state of its
         // own for this kind.
         NdefContent content{};
         std::string error = ndef_content(v, content);
         if (error.empty()) {
             c.ntag_ndef = content;
         }
         return error;
     }},
    {"--ntag-dump", Value::required, "--ntag-dump FILE",
     "load its pages from a dump (its size picks the kind; the card keeps "
     "its own PWD and PACK)",
     [](ReaderConfig &c, Given v) { return file(v, c.ntag_dump); }},
    {"--save-ntag-dump", Value::required, "--save-ntag-dump FILE",
     "write its pages there when the simulator ends",
     [](ReaderConfig &c, Given v) { return file(v, c.save_ntag_dump); }},
};

// --- ST SRI ------------------------------------------------------------------

constexpr std::uint8_t kSriCodes[] = {0x60, 0x61, 0x65, 0x66, 0x68, 0x69, 0x6C};

// As with the ISO 15693 tag, the UID is typed most significant byte first and stored reversed, so
// D0 ends up in the last byte.
constexpr ReaderOption kSriOptions[] = {
    {"--sri", Value::required, "--sri=srix4k|sri512|none", "an ST SRI card",
     [](ReaderConfig &c, Given v) {
         static constexpr std::pair<std::string_view, SriKind> kinds[] = {
             {"srix4k", SriKind::srix4k}, {"sri512", SriKind::sri512}};
         return one_of(v, c.sri, kinds);
     }},
    {"--sri-uid", Value::required, "--sri-uid HEX",
     "its 8-byte UID, most significant byte (D0) first",
     [](ReaderConfig &c, Given v) { return fixed(v, c.sri_uid, true); }},
    {"--sri-chip-id", Value::required, "--sri-chip-id HEX",
     "its chip identifier (5a)",
     [](ReaderConfig &c, Given v) {
         // The one-element array lets fixed() do the length check and supply its "expects one byte
         // in hex" text. The config is changed only when it reports no error.
         std::array<std::uint8_t, 1> id{};
         std::string error = fixed(v, id);
         if (error.empty()) {
             c.sri_chip_id = id[0];
         }
         return error;
     }},
};

// --- FeliCa and the name card
// -------------------------------------------------

constexpr std::uint8_t kFelicaCodes[] = {0x81};
// Like the FeliCa table above it, this holds a single code; the two kinds share one card class and
// differ in the arguments their rows give it.
constexpr std::uint8_t kNameCardCodes[] = {0x82};

// The value is optional, so the setter has to test `v` before it reads it and cannot go through
// fixed(), which dereferences it at once.
constexpr ReaderOption kFelicaOptions[] = {
    {"--felica", Value::optional, "--felica[=HEX]",
     "a FeliCa card, optionally with its 8-byte IDm",
     [](ReaderConfig &c, Given v) -> std::string {
         // A plain --felica arrives with `v` empty and puts the card in with the IDm that the
         // config already holds.
         c.felica = true;
         if (v) {
             auto bytes = parse_hex(*v);
             // The IDm is stored as a byte string of no fixed length, so the length of 8 is
             // enforced here: 16 hex digits pass, 14 do not.
             if (!bytes || bytes->size() != 8) {
                 return "expects 8 bytes in hex";
             }
             c.felica_idm = *bytes;
         }
         return {};
     }},
};

// Works like --felica, but the UID may have any length other than zero.
constexpr ReaderOption kNameCardOptions[] = {
    {"--name-card", Value::optional, "--name-card[=HEX]",
     "a name card, optionally with its UID",
     [](ReaderConfig &c, Given v) -> std::string {
         c.name_card = true;
         if (v) {
             auto bytes = parse_hex(*v);
             // parse_hex takes "--name-card=" with nothing after the sign as a valid empty string,
             // so emptiness needs its own test.
             if (!bytes || bytes->empty()) {
                 return "expects bytes in hex";
             }
             c.name_card_uid = *bytes;
         }
         return {};
     }},
};

// --- The rows
// ------------------------------------------------------------------

constexpr CardKind kKinds[] = {
    {Place::classic, "classic", Answers::type_a, kClassicCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // A null result stands for a card that is not there. The early return also makes it valid
         // to dereference c.classic below.
         if (!c.classic) {
             return nullptr;
         }
         // The concrete type is kept in a local instead of being turned into a SimCard at once, so
         // that the card inside can still be reached for the NDEF layout.
         auto card = std::make_unique<Kept<ClassicCard>>(
             *c.classic, c.classic_uid, c.classic_key_a, c.classic_key_b);
         // Laid out after construction, when the card already has its kind, UID and keys. Without
         // the option the memory stays as the constructor left it.
         if (c.classic_ndef) {
             card->card.lay_out_ndef(*c.classic_ndef, c.ndef_read_only);
         }
         return card;
     },
     nothing_there, [](ReaderConfig &c) { c.classic.reset(); },
     kClassicOptions},
    {Place::iso15693, "iso15693", Answers::iso15693, kIso15693Codes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // A plain flag decides here, not an optional: UID, blocks and NDEF content have values
         // even when the tag is left out, and must not be taken as a sign that it is there.
         if (!c.iso15693) {
             return nullptr;
         }
         return kept<Iso15693Tag>(c.iso15693_uid, c.iso15693_blocks,
                                  c.iso15693_ndef, c.ndef_read_only);
     },
     nothing_there, [](ReaderConfig &c) { c.iso15693 = false; },
     kIso15693Options},
    {Place::typea_cpu, "typea-cpu", Answers::type_a, kTypeACpuCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         if (!c.typea_cpu) {
             return nullptr;
         }
         // Stays empty unless NDEF was asked for, and an empty optional is passed on as it is. The
         // read-only setting travels inside the application and is not an argument of the card.
         std::optional<NdefApplication> ndef;
         if (c.typea_cpu_ndef) {
             ndef.emplace(*c.typea_cpu_ndef, c.ndef_read_only);
         }
         return kept<TypeACpuCard>(c.typea_cpu_uid, c.applications,
                                   std::move(ndef));
     },
     nothing_there, [](ReaderConfig &c) { c.typea_cpu = false; },
     kTypeACpuOptions},
    {Place::typeb_cpu, "typeb-cpu", Answers::type_b, kTypeBCpuCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         if (!c.typeb_cpu) {
             return nullptr;
         }
         // The same list of application names goes to both CPU cards and the SAM, so a name added
         // once is known to all three.
         return kept<TypeBCpuCard>(c.typeb_pupi, c.applications);
     },
     nothing_there, [](ReaderConfig &c) { c.typeb_cpu = false; },
     kTypeBCpuOptions},
    {Place::ntag, "ntag", Answers::type_a, kNtagCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         if (!c.ntag) {
             return nullptr;
         }
         // The config is const here and keeps the NDEF content and the read-only flag outside
         // ntag_settings. A copy is completed with both; leaving out either line would let the
         // card miss the matching option.
         NtagSettings settings = c.ntag_settings;
         settings.ndef = c.ntag_ndef;
         settings.read_only = c.ndef_read_only;
         return kept<NtagCard>(*c.ntag, c.ntag_uid, settings);
     },
     nothing_there, [](ReaderConfig &c) { c.ntag.reset(); }, kNtagOptions},
    {Place::sri, "sri", Answers::type_b, kSriCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // Tested before the dereference below; a UID or chip identifier given without a kind does
         // not bring a card in.
         if (!c.sri) {
             return nullptr;
         }
         return kept<SriCard>(*c.sri, c.sri_uid, c.sri_chip_id);
     },
     nothing_there, [](ReaderConfig &c) { c.sri.reset(); }, kSriOptions},
    {Place::felica, "felica", Answers::any_mode, kFelicaCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // kept() deduces its argument types, so the zero is written as a size_t to be forwarded
         // as one and not as an int.
         return c.felica ? kept<UidCard>(c.felica_idm, std::size_t{0})
                         : nullptr;
     },
     nothing_there, [](ReaderConfig &c) { c.felica = false; }, kFelicaOptions},
    {Place::name_card, "namecard", Answers::any_mode, kNameCardCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // The same class as the FeliCa row, with a different UID and a 1 as the second argument;
         // both rows must keep their own value there.
         return c.name_card ? kept<UidCard>(c.name_card_uid, std::size_t{1})
                            : nullptr;
     },
     nothing_there, [](ReaderConfig &c) { c.name_card = false; },
     kNameCardOptions},
    {Place::sam, "sam", Answers::contact, kSamCodes,
     [](const ReaderConfig &c) -> std::unique_ptr<SimCard> {
         // This row differs from the others twice: an empty slot has its own answering function,
         // and the null after it, where the others clear their card, is what makes --no-card pass
         // the SAM by.
         return c.sam ? kept<SamCard>(c.applications) : nullptr;
     },
     empty_sam_slot, nullptr, kSamOptions},
};
// kind_of() indexes the table with a Place, so a place added without a row has to stop the build;
// otherwise that index would run past the end.
static_assert(std::size(kKinds) == kPlaceCount);
// The address difference is the row's index, and it must equal the number of its place. Swapping
// two rows would otherwise still compile and make kind_of() return the wrong kind.
static_assert(std::ranges::all_of(kKinds, [](const CardKind &k) {
    return &k - kKinds == static_cast<std::ptrdiff_t>(k.place);
}));

// These options belong to no single kind. They come after kKinds because the setter of --no-card
// walks that table.
constexpr ReaderOption kGeneralOptions[] = {
    {"--no-card", Value::none, "--no-card",
     "empty the field (the SAM slot keeps its card)",
     [](ReaderConfig &c, Given) -> std::string {
         // Clears only what picks each card; UIDs, keys and NDEF choices stay. A card option whose
         // setter runs afterwards therefore puts its card back with those values: --no-card
         // followed by --ntag=215 leaves an NTAG alone in the field.
         for (const CardKind &k : kKinds) {
             // Null in the SAM's row, so the test is needed before the call.
             if (k.leave_out != nullptr) {
                 k.leave_out(c);
             }
         }
         return {};
     }},
    {"--all-cards", Value::none, "--all-cards",
     "add an NTAG215 holding a URL, an SRIX4K, a FeliCa card and a name "
     "card, a text record on the ISO 15693 tag and an NDEF application "
     "holding a URL on the Type A CPU card",
     [](ReaderConfig &c, Given) -> std::string {
         // Adds to the config without clearing anything. For the ISO 15693 tag and the Type A CPU
         // card only the content is set, not the flag that puts them in, so after --no-card those
         // two stay out. Classic, Type B and SAM settings are untouched.
         c.ntag = NtagKind::ntag215;
         c.ntag_ndef = NdefContent::url;
         c.iso15693_ndef = NdefContent::text;
         c.typea_cpu_ndef = NdefContent::url;
         c.sri = SriKind::srix4k;
         c.felica = c.name_card = true;
         return {};
     }},
    {"--application", Value::required, "--application HEX",
     "an application name that SELECT finds on the CPU cards and the SAM "
     "(repeatable; 1PAY.SYS.DDF01 and 2PAY.SYS.DDF01 are always there)",
     [](ReaderConfig &c, Given v) -> std::string {
         // Each use adds one name to the list, where most options replace their value. The limit
         // of 16 bytes is the longest application name that ISO 7816-4 allows, and an empty name
         // is refused.
         auto bytes = parse_hex(*v);
         if (!bytes || bytes->empty() || bytes->size() > 16) {
             return "expects 1 to 16 bytes in hex";
         }
         c.applications.push_back(*bytes);
         return {};
     }},
    {"--listen", Value::required, "--listen=tcp|rfc2217:[HOST:]PORT",
     "serve the reader on a TCP port of HOST (a numeric IPv4 address, "
     "127.0.0.1 unless given; 0 for any free port) instead of printing its "
     "pseudo-terminal: raw bytes (tcp) or Telnet with the COM-PORT option "
     "(rfc2217), one client at a time, the newest taking over; prints the "
     "URL to open, e.g. rfc2217://127.0.0.1:4001",
     [](ReaderConfig &c, Given v) -> std::string {
         // Filled in a local and copied only on success, so a bad address leaves an earlier choice
         // in force. The error text is the parser's own, since several parts of the value can be
         // wrong.
         ListenOptions listen;
         std::string error;
         if (!parse_listen(*v, listen, error)) {
             return error;
         }
         c.listen = listen;
         return {};
     }},
    {"--ndef-read-only", Value::none, "--ndef-read-only",
     "every NDEF tag read-only: its container says so and its lock bits "
     "are set",
     [](ReaderConfig &c, Given) -> std::string {
         // One flag for the whole config, read when the cards are built: the Classic, ISO 15693,
         // Type A CPU and NTAG rows pass it on. Its place among the options therefore does not
         // matter.
         c.ndef_read_only = true;
         return {};
     }},
};

} // namespace

// A view of the static table, valid as long as the program runs and ordered by Place, so an index
// into it can be used as a place.
std::span<const CardKind> card_kinds() {
    return kKinds;
}

// A direct index without a range check: `place` must be one of the real places. The assertions
// below the table guarantee that the row found is the right one.
const CardKind &kind_of(Place place) {
    return kKinds[static_cast<std::size_t>(place)];
}

// Compares the whole name with case and hyphens as written in the rows: "typea-cpu" is found, but
// the name card is "namecard" here although its option is --name-card. An unknown name gives null,
// which the caller has to test.
const CardKind *kind_named(std::string_view name) {
    for (const CardKind &k : kKinds) {
        if (k.name == name) {
            return &k;
        }
    }
    return nullptr;
}

// Holds only the options that concern no single kind; those of a card are reached through its row
// in card_kinds().
std::span<const ReaderOption> general_options() {
    return kGeneralOptions;
}

} // namespace corvex::sim
