// scan.hpp - `corvex scan`: every card in the field, family by family, and
// the card in the SAM slot, as a table for people or JSON for scripts. The
// walk over the families is also what `corvex watch` polls with.
#pragma once

#include "json.hpp"
#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// One card found.
struct FoundCard {
    struct Detail {
        std::string key;   // for JSON: "atqa"
        std::string label; // for people: "ATQA"
        std::string value; // hex, a number or a text
        bool number = false;
        std::string shown = {}; // for people, when not `value`
    };
    std::string family;       // for JSON: "iso14443a", "sam", ...
    std::string family_title; // for people: "ISO 14443 A", "SAM slot", ...
    std::string card;         // "MIFARE Classic 1K", "NTAG213", ...
    std::string id_label;     // "UID", "PUPI", "IDm", or empty
    std::string id;           // hex, most significant byte first
    std::vector<Detail> details;

    // What tells two sightings of the same card apart from another card:
    // its family and identifier (or, without one, its answer).
    std::string identity() const;
    // Its fields as JSON, after those `object` holds already.
    void add_fields(JsonObject &object) const;
    std::string json() const;
};

// Activates each family in turn (Type A, Ultralight/NTAG, ISO 14443-4 A,
// Type B, ST SRI, ISO 15693, FeliCa, name card) and resets the SAM.
std::vector<FoundCard> scan_cards(Session &session);

// One aligned line per card, without a header.
std::vector<std::string> card_table(const std::vector<FoundCard> &cards);

int run_scan(const Options &options, const std::vector<std::string> &args);
void print_scan_help();

} // namespace corvex::tool
