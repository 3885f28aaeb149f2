// scan.cpp - the families one after the other, what each answer says, and
// the two ways of printing them.
#include "scan.hpp"

#include "activate.hpp"
#include "json.hpp"
#include "task_args.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>

namespace corvex::tool {

namespace {

using Detail = FoundCard::Detail;

Detail hex_detail(std::string key, std::string label, const Bytes &bytes) {
    return {std::move(key), std::move(label), to_hex(bytes)};
}

Detail number_detail(std::string key, std::string label, unsigned n) {
    return {std::move(key), std::move(label), std::to_string(n), true};
}

// Historical bytes as text where they are text: "CORVEX" 01 -> CORVEX.
std::string printable(const Bytes &bytes) {
    std::string s;
    for (auto b : bytes)
        s += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    return s;
}

// FSCI (ATS) and maximum frame size code (ATQB): the frame size in bytes.
unsigned frame_size(unsigned code) {
    constexpr unsigned sizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    return code < std::size(sizes) ? sizes[code] : 256;
}

// TL, T0 (FSCI, which of TA TB TC follow), TA, TB (FWI, SFGI), TC, then
// the historical bytes.
void add_ats(FoundCard &card, const Bytes &ats) {
    card.details.push_back(hex_detail("ats", "ATS", ats));
    if (ats.size() < 2)
        return;
    std::size_t end = std::min<std::size_t>(ats[0], ats.size());
    std::uint8_t t0 = ats[1];
    std::size_t at = 2;
    card.details.push_back(
        number_detail("frame_size", "frame size", frame_size(t0 & 0x0F)));
    at += (t0 & 0x10) ? 1 : 0;
    if ((t0 & 0x20) && at < end)
        card.details.push_back(number_detail("fwi", "FWI", ats[at] >> 4));
    at += (t0 & 0x20) ? 1 : 0;
    at += (t0 & 0x40) ? 1 : 0;
    if (at < end) {
        Bytes historical(ats.begin() + static_cast<long>(at),
                         ats.begin() + static_cast<long>(end));
        card.details.push_back({"historical_bytes", "historical bytes",
                                to_hex(historical), false,
                                "'" + printable(historical) + "'"});
    }
}

// 50, PUPI, application data, protocol info (bit rates; frame size and
// protocol type; FWI, ADC, FO).
void add_atqb(FoundCard &card, const Bytes &atqb) {
    card.details.push_back(hex_detail("atqb", "ATQB", atqb));
    if (atqb.size() < 12)
        return;
    card.details.push_back(
        number_detail("frame_size", "frame size", frame_size(atqb[10] >> 4)));
    card.details.push_back(number_detail("fwi", "FWI", atqb[11] >> 4));
}

// TS, T0, the interface bytes T0 and each TDi announce (TA TB TC, and TD
// with the next announcement), then the historical bytes that T0's low
// nibble counts.
Bytes atr_historical_bytes(const Bytes &atr) {
    if (atr.size() < 2)
        return {};
    const std::size_t count = atr[1] & 0x0F;
    std::size_t at = 2;
    std::uint8_t indicator = atr[1];
    for (;;) {
        at += static_cast<std::size_t>(
            std::popcount(static_cast<unsigned>(indicator & 0x70)));
        if (!(indicator & 0x80))
            break;
        if (at >= atr.size())
            return {};
        indicator = atr[at++];
    }
    const std::size_t from = std::min(at, atr.size());
    const std::size_t to = std::min(from + count, atr.size());
    return Bytes(atr.begin() + static_cast<long>(from),
                 atr.begin() + static_cast<long>(to));
}

// The IC manufacturer codes of ISO/IEC 7816-6 that tags carry most.
std::string manufacturer(std::uint8_t code) {
    switch (code) {
    case 0x02:
        return "ST";
    case 0x04:
        return "NXP";
    case 0x05:
        return "Infineon";
    case 0x07:
        return "Texas Instruments";
    case 0x16:
        return "EM Microelectronic";
    default:
        return "";
    }
}

FoundCard type_a_card(const TypeACard &a) {
    FoundCard card{"iso14443a", "ISO 14443 A", std::string(type_a_name(a.sak)),
                   "UID",       to_hex(a.uid), {}};
    card.details.push_back(hex_detail("atqa", "ATQA", a.atqa));
    card.details.push_back(hex_detail("sak", "SAK", {a.sak}));
    return card;
}

void add_ultralight(FoundCard &card, const UltralightCard &ul) {
    auto model = ultralight_model(ul.version);
    card.card = model ? std::string(model->name) : "MIFARE Ultralight family";
    if (ul.version)
        card.details.push_back(hex_detail("version", "version", *ul.version));
    if (model)
        card.details.push_back(number_detail("pages", "pages", model->pages));
}

void scan_type_a(Session &session, std::vector<FoundCard> &found) {
    std::optional<TypeACard> a = activate_type_a(session);
    std::optional<UltralightCard> ul = activate_ultralight(session);
    std::optional<Bytes> ats = activate_iso_dep_a(session);
    std::optional<FoundCard> a_card;
    if (a)
        a_card = type_a_card(*a);
    // One card answering two probes is one card: an Ultralight whose UID
    // the anticollision gave, a CPU card whose SAK says ISO 14443-4.
    if (ul && a_card && a->sak == 0x00 && a->uid == ul->uid) {
        add_ultralight(*a_card, *ul);
        ul.reset();
    }
    if (ats && a_card && (a->sak & 0x20)) {
        add_ats(*a_card, *ats);
        ats.reset();
    }
    if (a_card)
        found.push_back(*a_card);
    if (ul) {
        FoundCard card{"iso14443a", "ISO 14443 A",   "",
                       "UID",       to_hex(ul->uid), {}};
        add_ultralight(card, *ul);
        found.push_back(card);
    }
    if (ats) {
        FoundCard card{"iso14443a", "ISO 14443 A", "ISO 14443-4", "", "", {}};
        add_ats(card, *ats);
        found.push_back(card);
    }
}

void scan_type_b(Session &session, std::vector<FoundCard> &found) {
    if (auto b = activate_type_b(session)) {
        bool iso_dep = b->atqb.size() >= 11 && (b->atqb[10] & 0x01);
        FoundCard card{"iso14443b",
                       "ISO 14443 B",
                       iso_dep ? "ISO 14443-4" : "ISO 14443-3 Type B",
                       "PUPI",
                       to_hex(b->pupi),
                       {}};
        add_atqb(card, b->atqb);
        found.push_back(card);
    }
    if (auto st = activate_st_sri(session)) {
        FoundCard card{
            "st-sri", "ST SRI", "ST SRI", "UID", to_hex(labelled_uid(st->uid)),
            {}};
        card.details.push_back(hex_detail("chip_id", "chip id", {st->chip_id}));
        card.details.push_back(hex_detail("uid_as_sent", "as sent", st->uid));
        found.push_back(card);
    }
}

void scan_iso15693(Session &session, std::vector<FoundCard> &found) {
    auto v = activate_iso15693(session);
    if (!v)
        return;
    Bytes uid = labelled_uid(v->uid); // E0 first, as tags are labelled
    std::string maker = uid.size() > 1 ? manufacturer(uid[1]) : "";
    FoundCard card{"iso15693",
                   "ISO 15693",
                   maker.empty() ? "ISO 15693 tag"
                                 : "ISO 15693 tag (" + maker + ")",
                   "UID",
                   to_hex(uid),
                   {}};
    card.details.push_back(hex_detail("uid_as_sent", "as sent", v->uid));
    if (const auto &info = v->information) {
        if (info->dsfid)
            card.details.push_back(
                hex_detail("dsfid", "DSFID", {*info->dsfid}));
        if (info->afi)
            card.details.push_back(hex_detail("afi", "AFI", {*info->afi}));
        if (info->blocks)
            card.details.push_back(
                number_detail("blocks", "blocks", *info->blocks));
        if (info->block_size)
            card.details.push_back(
                number_detail("block_size", "block size", *info->block_size));
        if (info->ic_reference)
            card.details.push_back(hex_detail("ic_reference", "IC reference",
                                              {*info->ic_reference}));
    }
    found.push_back(card);
}

} // namespace

std::string FoundCard::identity() const {
    std::string answer;
    for (const auto &d : details)
        answer += d.value + ";";
    return family + "/" + card + "/" + (id.empty() ? answer : id);
}

std::string FoundCard::json() const {
    JsonObject o;
    add_fields(o);
    return o.str();
}

void FoundCard::add_fields(JsonObject &o) const {
    o.add("family", family).add("card", card);
    if (!id_label.empty()) {
        std::string key = id_label;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        o.add(key, id);
    }
    for (const auto &d : details) {
        if (d.number)
            o.add(d.key, std::stoll(d.value));
        else
            o.add(d.key, d.value);
    }
}

std::vector<FoundCard> scan_cards(Session &session) {
    std::vector<FoundCard> found;
    scan_type_a(session, found);
    scan_type_b(session, found);
    scan_iso15693(session, found);
    if (auto idm = read_felica_idm(session))
        found.push_back(
            {"felica", "FeliCa", "FeliCa", "IDm", to_hex(*idm), {}});
    if (auto uid = read_name_card_uid(session))
        found.push_back(
            {"name-card", "name card", "name card", "UID", to_hex(*uid), {}});
    if (auto atr = reset_sam(session)) {
        FoundCard card{"sam", "SAM slot", "ISO 7816 card", "", "", {}};
        card.details.push_back(hex_detail("atr", "ATR", *atr));
        Bytes historical = atr_historical_bytes(*atr);
        if (!historical.empty())
            card.details.push_back({"historical_bytes", "historical bytes",
                                    to_hex(historical), false,
                                    "'" + printable(historical) + "'"});
        found.push_back(card);
    }
    return found;
}

std::vector<std::string> card_table(const std::vector<FoundCard> &cards) {
    std::size_t family = 0, name = 0, id = 0;
    auto id_text = [](const FoundCard &c) {
        return c.id_label.empty() ? std::string("-") : c.id_label + " " + c.id;
    };
    for (const auto &c : cards) {
        family = std::max(family, c.family_title.size());
        name = std::max(name, c.card.size());
        id = std::max(id, id_text(c).size());
    }
    std::vector<std::string> lines;
    for (const auto &c : cards) {
        auto padded = [](std::string s, std::size_t width) {
            s.append(width - s.size() + 2, ' ');
            return s;
        };
        std::string details;
        for (const auto &d : c.details) {
            details += (details.empty() ? "" : ", ") + d.label + " ";
            details += d.shown.empty() ? d.value : d.shown;
        }
        std::string line = padded(c.family_title, family) +
                           padded(c.card, name) + padded(id_text(c), id) +
                           details;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void print_scan_help() {
    std::printf(
        "usage: corvex [--port PATH] [--baud N] [--trace] scan [--json]\n"
        "\n"
        "Activates whatever is in the field, family by family, and resets "
        "the card in\nthe SAM slot: ISO 14443 A (ATQA, UID, SAK and the card "
        "they mean: MIFARE\nClassic Mini/1K/2K/4K, Ultralight and NTAG with "
        "GET_VERSION naming\nNTAG213/215/216, ISO 14443-4 with its ATS), ISO "
        "14443 B (ATQB, PUPI), ST SRI\n(UID), ISO 15693 (UID, system "
        "information), FeliCa (IDm), the name card\n(UID) and the SAM "
        "(ATR). Each family starts from a fresh field, so cards\nare left "
        "as a new activation finds them. UIDs of ST SRI and ISO 15693 tags\n"
        "are shown most significant byte first (D0..., E0...), as tags are "
        "labelled;\nthe one-to-one ISO15693 commands take them the other "
        "way round.\n"
        "\n"
        "options:\n"
        "  --json   one JSON object: {\"cards\": [{\"family\": ..., \"card\": "
        "...,\n           \"uid\": ..., ...}, ...]}, one card per line\n"
        "\n"
        "prints: one line per card (nothing found: a line saying so); exit "
        "status 0\nwhen the scan ran, 1 when the port or the reader "
        "failed\n");
}

int run_scan(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed("scan", args, {{"--json", false}});
    if (!parsed.words().empty())
        throw UsageError("scan takes no arguments, got '" + parsed.words()[0] +
                         "'");
    Session session(options);
    session.open();
    std::vector<FoundCard> cards = scan_cards(session);
    if (parsed.has("--json")) {
        std::printf("{\"cards\": [");
        for (std::size_t i = 0; i < cards.size(); ++i)
            std::printf("%s\n  %s", i ? "," : "", cards[i].json().c_str());
        std::printf("%s]}\n", cards.empty() ? "" : "\n");
        return 0;
    }
    if (cards.empty()) {
        std::printf("no card in the field or the SAM slot\n");
        return 0;
    }
    for (const auto &line : card_table(cards))
        std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace corvex::tool
