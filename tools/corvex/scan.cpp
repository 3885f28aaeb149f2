// scan.cpp - the card layer's cards, what each says of itself, and the two
// ways of printing them.
#include "scan.hpp"

#include "json.hpp"
#include "task_args.hpp"

#include <algorithm>
#include <cstdio>

namespace corvex::tool {

namespace {

using Detail = FoundCard::Detail;

struct FamilyName {
    unsigned value;
    const char *key;
    const char *title;
};

// The table is generated from the library's CORVEX_FAMILIES list, so a family added there gets its
// JSON key and title without an edit here.
constexpr FamilyName kFamilies[] = {
#define CORVEX_TOOL_FAMILY_(name, value, key, title) {value, key, title},
    CORVEX_FAMILIES(CORVEX_TOOL_FAMILY_)
#undef CORVEX_TOOL_FAMILY_
};

Bytes field(const unsigned char *bytes, std::size_t length) {
    return Bytes(bytes, bytes + length);
}

Detail hex_detail(std::string key, std::string label, const Bytes &bytes) {
    return {std::move(key), std::move(label), to_hex(bytes)};
}

// The final true makes add_fields() hand the value to JSON as an integer instead of a text.
Detail number_detail(std::string key, std::string label, unsigned n) {
    return {std::move(key), std::move(label), std::to_string(n), true};
}

// Historical bytes as text where they are text: "CORVEX" 01 -> CORVEX.
Detail historical_detail(const corvex_card &c) {
    const Bytes bytes = field(c.historical, c.historical_length);
    std::string text;
    for (auto b : bytes)
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    // JSON gets the hex from `value`, while card_table() prefers the quoted text in `shown`.
    return {"historical_bytes", "historical bytes", to_hex(bytes), false,
            "'" + text + "'"};
}

void add_iso14443_4(FoundCard &f, const corvex_card &c) {
    // A zero frame size or FWI leaves its detail out altogether, so a script cannot count on
    // either key being there.
    if (c.frame_size != 0)
        f.details.push_back(
            number_detail("frame_size", "frame size", c.frame_size));
    if (c.fwi != 0)
        f.details.push_back(number_detail("fwi", "FWI", c.fwi));
}

void add_type_a(FoundCard &f, const corvex_card &c) {
    // Anticollision answered: a card of rfULSelect alone has no ATQA.
    if (c.atqa[0] != 0 || c.atqa[1] != 0) {
        f.details.push_back(hex_detail("atqa", "ATQA", field(c.atqa, 2)));
        // SAK 00 is a valid answer, so its value cannot tell whether one was received; the ATQA
        // test decides for both.
        f.details.push_back(hex_detail("sak", "SAK", {c.sak}));
    }
    if (c.ats_length > 0) {
        f.details.push_back(
            hex_detail("ats", "ATS", field(c.ats, c.ats_length)));
        // Frame size and FWI are shown for a Type A card only beside an ATS, the answer that
        // carries them.
        add_iso14443_4(f, c);
        if (c.historical_length > 0)
            f.details.push_back(historical_detail(c));
    }
    if (c.version_length > 0)
        f.details.push_back(hex_detail("version", "version",
                                       field(c.version, c.version_length)));
    if (c.pages > 0)
        f.details.push_back(number_detail("pages", "pages", c.pages));
}

// ISO 15693 and ST SRI UIDs are shown as labelled; the tags send them the
// other way round, which is how their one-to-one commands take them.
Detail as_sent(const corvex_card &c) {
    // Only this copy is reversed: a UID held as E0 04 01 ... 5A is shown here as 5A ... 01 04 E0,
    // while the card's own record keeps its order.
    Bytes uid = field(c.uid, c.uid_length);
    std::reverse(uid.begin(), uid.end());
    return hex_detail("uid_as_sent", "as sent", uid);
}

void add_vicinity(FoundCard &f, const corvex_card &c) {
    f.details.push_back(as_sent(c));
    // Each bit says that the tag gave a field, because zero is a possible DSFID or AFI and could
    // not mean "absent". With 05, for example, the DSFID, block count and block size are shown,
    // but neither AFI nor IC reference.
    const unsigned given = c.information;
    if ((given & 0x01U) != 0)
        f.details.push_back(hex_detail("dsfid", "DSFID", {c.dsfid}));
    if ((given & 0x02U) != 0)
        f.details.push_back(hex_detail("afi", "AFI", {c.afi}));
    if ((given & 0x04U) != 0) {
        f.details.push_back(number_detail("blocks", "blocks", c.blocks));
        f.details.push_back(
            number_detail("block_size", "block size", c.block_size));
    }
    if ((given & 0x08U) != 0)
        f.details.push_back(
            hex_detail("ic_reference", "IC reference", {c.ic_reference}));
}

// add_fields() lowercases this label to make the JSON key, so changing a word here also renames a
// key that scripts read: PUPI becomes "pupi".
const char *id_label(unsigned family) {
    switch (family) {
    case CORVEX_FAMILY_ISO14443B:
        return "PUPI";
    case CORVEX_FAMILY_FELICA:
        return "IDm";
    default:
        return "UID";
    }
}

} // namespace

// Turns the card layer's record into the form that the table and the JSON share. A family not in
// kFamilies leaves both family texts empty, but the name and identifier are still filled in.
FoundCard shown(const corvex_card &c, std::string port) {
    FoundCard f;
    f.card = c;
    f.port = std::move(port);
    for (const auto &family : kFamilies)
        if (family.value == c.family) {
            f.family = family.key;
            f.family_title = family.title;
        }
    f.name = corvex_card_name(&c);
    // Without a UID the label stays empty, which add_fields() and card_table() both take to mean
    // that there is no identifier.
    if (c.uid_length > 0) {
        f.id_label = id_label(c.family);
        f.id = to_hex(field(c.uid, c.uid_length));
    }
    switch (c.family) {
    case CORVEX_FAMILY_ISO14443A:
        add_type_a(f, c);
        break;
    case CORVEX_FAMILY_ISO14443B:
        f.details.push_back(
            hex_detail("atqb", "ATQB", field(c.atqb, c.atqb_length)));
        add_iso14443_4(f, c);
        break;
    case CORVEX_FAMILY_ST_SRI:
        f.details.push_back(hex_detail("chip_id", "chip id", {c.chip_id}));
        f.details.push_back(as_sent(c));
        break;
    case CORVEX_FAMILY_ISO15693:
        add_vicinity(f, c);
        break;
    case CORVEX_FAMILY_SAM:
        f.details.push_back(
            hex_detail("atr", "ATR", field(c.atr, c.atr_length)));
        if (c.historical_length > 0)
            f.details.push_back(historical_detail(c));
        break;
    // Families without a case of their own, FeliCa among them, get no details beyond name and
    // identifier.
    default:
        break;
    }
    return f;
}

bool FoundCard::same(const FoundCard &other) const {
    // The raw records are compared, not the texts that shown() derived from them, and a card moved
    // to another reader counts as a different one.
    return port == other.port && corvex_card_same(&card, &other.card) == 1;
}

std::string FoundCard::json() const {
    JsonObject o;
    add_fields(o);
    return o.str();
}

void FoundCard::add_fields(JsonObject &o) const {
    o.add("port", port).add("family", family).add("card", name);
    if (!id_label.empty()) {
        std::string key = id_label;
        // The lambda takes unsigned char because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        o.add(key, id);
    }
    for (const auto &d : details) {
        // std::stoll throws on text that is not a number; number_detail() stores the
        // std::to_string of an unsigned, which it can always parse.
        if (d.number)
            o.add(d.key, std::stoll(d.value));
        else
            o.add(d.key, d.value);
    }
}

// A failed scan throws out of Session::scan(), so an empty list means that the scan ran and found
// nothing.
std::vector<FoundCard> scan_cards(Session &session) {
    std::vector<FoundCard> found;
    for (const corvex_card &c : session.scan(CORVEX_SCAN_ALL))
        found.push_back(shown(c, session.port()));
    return found;
}

// Works in two passes: the first finds the widest text of each column, the second pads every cell
// to that width. Widths count bytes, not displayed characters.
std::vector<std::string> card_table(const std::vector<FoundCard> &cards,
                                    bool with_port) {
    std::size_t port = 0, family = 0, name = 0, id = 0;
    // Used for measuring as well as printing, so that the width always fits the text that is
    // padded to it.
    auto id_text = [](const FoundCard &c) {
        return c.id_label.empty() ? std::string("-") : c.id_label + " " + c.id;
    };
    for (const auto &c : cards) {
        port = std::max(port, c.port.size());
        family = std::max(family, c.family_title.size());
        name = std::max(name, c.name.size());
        id = std::max(id, id_text(c).size());
    }
    std::vector<std::string> lines;
    for (const auto &c : cards) {
        auto padded = [](std::string s, std::size_t width) {
            // The width is the column's maximum, so the unsigned subtraction cannot wrap; the 2 is
            // the gap between columns. In a column 7 wide, "NTAG215" gets 2 spaces and "SAM" gets
            // 6.
            s.append(width - s.size() + 2, ' ');
            return s;
        };
        std::string details;
        for (const auto &d : c.details) {
            details += (details.empty() ? "" : ", ") + d.label + " ";
            details += d.shown.empty() ? d.value : d.shown;
        }
        std::string line = (with_port ? padded(c.port, port) : "") +
                           padded(c.family_title, family) +
                           padded(c.name, name) + padded(id_text(c), id) +
                           details;
        // A card without details would otherwise end in the padding of its identifier column.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void print_scan_help() {
    // This text is itself the printf format, so a percent sign added to it has to be written
    // twice.
    std::printf(
        "usage: corvex [--port PORT]... [--baud N] [--trace] scan [--json]\n"
        "\n"
        "Finds whatever is in the field and the SAM slot of each reader "
        "(--port, once\nper reader) with the library's card layer: ISO "
        "14443 A by anticollision\n(ATQA, UID, SAK and the card they mean: "
        "MIFARE Classic Mini/1K/2K/4K, ISO\n14443-4 with its ATS), ISO "
        "14443-4 Type A, Ultralight and NTAG (GET_VERSION\nnaming "
        "NTAG213/215/216), ISO 14443 B (ATQB, PUPI), ST SRI (UID), ISO "
        "15693\n(UID, system information), FeliCa (IDm), the name card "
        "(UID) and the SAM\n(ATR). The field is reset once, so cards are "
        "left as a new activation finds\nthem. UIDs of ST SRI and ISO 15693 "
        "tags are shown most significant byte\nfirst (D0..., E0...), as "
        "tags are labelled; the one-to-one ISO15693 commands\ntake them the "
        "other way round (\"as sent\").\n"
        "\n"
        "options:\n"
        "  --json   one JSON object: {\"cards\": [{\"port\": ..., \"family\": "
        "...,\n           \"card\": ..., \"uid\": ..., ...}, ...]}, one card "
        "per line\n"
        "\n"
        "prints: one line per card, with its port first when there are "
        "several readers\n(nothing found: a line saying so); exit status 0 "
        "when the scan ran, 1 when\nthe port or the reader failed\n");
}

int run_scan(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed("scan", args, {{"--json", false}});
    // Thrown before the loop below opens a port, as UsageError requires.
    if (!parsed.words().empty())
        throw UsageError("scan takes no arguments, got '" + parsed.words()[0] +
                         "'");
    std::vector<FoundCard> cards;
    // All readers are scanned before anything is printed, so a failure on the second one leaves
    // standard output empty even when the first had cards.
    for (const std::string &port : options.ports) {
        // The session lives for one turn of the loop, and its destructor closes this port before
        // the next one is opened.
        Session session(options, port);
        session.open();
        for (FoundCard &c : scan_cards(session))
            cards.push_back(std::move(c));
    }
    if (parsed.has("--json")) {
        std::printf("{\"cards\": [");
        // The comma goes before each card but the first, so none trails the last; with no cards
        // the output is {"cards": []} on one line.
        for (std::size_t i = 0; i < cards.size(); ++i)
            std::printf("%s\n  %s", i ? "," : "", cards[i].json().c_str());
        std::printf("%s]}\n", cards.empty() ? "" : "\n");
        return 0;
    }
    if (cards.empty()) {
        std::printf("no card in the field or the SAM slot\n");
        return 0;
    }
    for (const auto &line : card_table(cards, options.ports.size() > 1))
        std::printf("%s\n", line.c_str());
    return 0;
}

} // namespace corvex::tool
