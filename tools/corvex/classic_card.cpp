// classic_card.cpp - activation, sector authentication and block commands.
#include "classic_card.hpp"

#include "activate.hpp"

#include <cstring>

namespace corvex::tool {

namespace {

std::string block_name(unsigned block) {
    return "block " + std::to_string(block);
}

Bytes value_bytes(std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

} // namespace

ClassicCard::ClassicCard(Session &session, const KeyRing &keys)
    : session_(session), keys_(keys) {
    auto card = activate_type_a(session_);
    if (!card)
        throw NoCard("classic: no Type A card answered in the field (" +
                     status_text(session_.last_status()) + ")");
    auto layout = layout_of(card->product);
    if (!layout)
        throw ReaderFailure("classic: the card " + to_hex(card->uid) +
                            " is not a MIFARE Classic card: its SAK " +
                            hex_byte(card->sak) + " says " + card->name);
    uid_ = card->uid;
    sak_ = card->sak;
    layout_ = *layout;
}

void ClassicCard::wake() {
    auto card = activate_type_a(session_);
    if (!card || card->uid != uid_)
        throw ReaderFailure(
            "classic: the card " + to_hex(uid_) + " has left the field" +
            (card ? " (card " + to_hex(card->uid) + " answers in its place)"
                  : ""));
    asleep_ = false;
}

std::optional<KeyChoice>
ClassicCard::open(unsigned sector, const std::optional<KeyChoice> &only) {
    auto block = static_cast<std::uint8_t>(first_block(sector));
    KeyChoices tries;
    if (only)
        tries.push_back(*only);
    else
        tries = keys_.candidates(sector);
    open_sector_.reset();
    open_with_.reset();
    for (const KeyChoice &choice : tries) {
        if (asleep_)
            wake();
        Bytes key(choice.key.begin(), choice.key.end());
        bool opened = session_.attempt("rfM1Authentication2",
                                       {{choice.mode}, {block}, key});
        wipe(key);
        if (opened) {
            open_sector_ = sector;
            open_with_ = choice;
            return choice;
        }
        // A card that refused a key is idle until it is woken again; a
        // status other than "authentication failed" is worth naming.
        asleep_ = true;
        if (session_.last_status() != 0x02 && session_.last_status() != 0x01)
            throw ReaderFailure("classic: " + sector_label(sector, layout_) +
                                ": rfM1Authentication2: " +
                                status_text(session_.last_status()));
    }
    return std::nullopt;
}

KeyChoice ClassicCard::open_for(unsigned block) {
    unsigned sector = sector_of(block);
    if (open_sector_ == sector && open_with_)
        return *open_with_;
    auto choice = open(sector);
    if (!choice)
        throw ReaderFailure("classic: " + sector_label(sector, layout_) +
                            ": no key given opens it");
    return *choice;
}

bool ClassicCard::keep_open(unsigned sector, const KeyChoice &choice) {
    if (open_sector_ == sector && open_with_ == choice)
        return true;
    return open(sector, choice).has_value();
}

void ClassicCard::check_block(unsigned block) const {
    if (block >= layout_.blocks())
        throw ReaderFailure("classic: " + block_name(block) +
                            " is beyond the card's " +
                            std::to_string(layout_.blocks()) + " blocks (" +
                            std::string(layout_.name) + ", SAK " +
                            hex_byte(sak_) + "); nothing was sent to it");
}

Bytes ClassicCard::read(unsigned block) {
    ReplyBuffer r;
    session_.must("rfM1read", {{static_cast<std::uint8_t>(block)}}, r.out(),
                  "rfM1read " + block_name(block));
    return r.bytes();
}

Bytes ClassicCard::read_sector(unsigned sector) {
    ReplyBuffer r;
    session_.must("rfM1readSector", {{static_cast<std::uint8_t>(sector)}},
                  r.out(), "rfM1readSector sector " + std::to_string(sector));
    return r.bytes();
}

void ClassicCard::write(unsigned block, const Bytes &data) {
    session_.must("rfM1Write", {{static_cast<std::uint8_t>(block)}, data}, {},
                  "rfM1Write " + block_name(block));
}

std::int32_t ClassicCard::read_value(unsigned block) {
    ReplyBuffer r;
    session_.must("rfM1ReadVal", {{static_cast<std::uint8_t>(block)}}, r.out(),
                  "rfM1ReadVal " + block_name(block));
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = u << 8 | r.data[i];
    return static_cast<std::int32_t>(u);
}

void ClassicCard::set_value(unsigned block, std::int32_t value) {
    session_.must("rfM1InitVal",
                  {{static_cast<std::uint8_t>(block)}, value_bytes(value)}, {},
                  "rfM1InitVal " + block_name(block));
}

void ClassicCard::change_value(unsigned block, bool increment,
                               std::int32_t amount) {
    const char *name = increment ? "rfM1Increment" : "rfM1Decrement";
    session_.must(name,
                  {{static_cast<std::uint8_t>(block)}, value_bytes(amount)}, {},
                  std::string(name) + " " + block_name(block));
}

} // namespace corvex::tool
