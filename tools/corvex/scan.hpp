// scan.hpp - `corvex scan`: every card in the field and the SAM slot of
// each reader, as the library's card layer finds them, as a table for
// people or JSON for scripts. `corvex watch` shows the same cards.
#pragma once

#include "json.hpp"
#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// One card found, as the tool shows it.
struct FoundCard {
    struct Detail {
        std::string key;   // for JSON: "atqa"
        std::string label; // for people: "ATQA"
        std::string value; // hex, a number or a text
        bool number = false;
        std::string shown = {}; // for people, when not `value`
    };
    corvex_card card{};       // what the card layer found
    std::string port;         // the reader it is on
    std::string family;       // for JSON: "iso14443a", "sam", ...
    std::string family_title; // for people: "ISO 14443 A", "SAM slot", ...
    std::string name;         // "MIFARE Classic 1K", "NTAG215", ...
    std::string id_label;     // "UID", "PUPI", "IDm", or empty
    std::string id;           // hex, in the card layer's byte order
    std::vector<Detail> details;

    // The same card: the same reader, and the card layer says so.
    bool same(const FoundCard &other) const;
    // Its fields as JSON, after those `object` holds already.
    void add_fields(JsonObject &object) const;
    std::string json() const;
};

FoundCard shown(const corvex_card &card, std::string port);

// Every card the reader of `session` has, in the card layer's order.
std::vector<FoundCard> scan_cards(Session &session);

// One aligned line per card, without a header; the port first when
// `with_port`.
std::vector<std::string> card_table(const std::vector<FoundCard> &cards,
                                    bool with_port);

int run_scan(const Options &options, const std::vector<std::string> &args);
void print_scan_help();

} // namespace corvex::tool
