// reader.cpp - reader control commands and the routing of every other
// command code to the cards that serve it, with the rules that hold for all
// contactless cards: no answer while the antenna is off, none from a card of
// another family than the card-type mode.
#include "reader.hpp"

#include <algorithm>

namespace corvex::sim {

VirtualReader::VirtualReader(const ReaderConfig &config) {
    for (const CardKind &kind : card_kinds()) {
        Slot &s = slot(kind.place);
        s.card = kind.make(config);
        s.present = s.card != nullptr;
    }
}

bool VirtualReader::configured(Place place) const {
    return slot(place).card != nullptr;
}

bool VirtualReader::present(Place place) const {
    return slot(place).present;
}

// Leaving the field, the card loses its power: whatever was selected or
// authenticated on it is gone.
bool VirtualReader::remove(Place place) {
    Slot &s = slot(place);
    if (!s.present) {
        return false;
    }
    s.card->power_off();
    s.present = false;
    return true;
}

bool VirtualReader::insert(Place place) {
    Slot &s = slot(place);
    if (s.card == nullptr || s.present) {
        return false;
    }
    s.present = true;
    return true;
}

// Switching the field off, or retuning it for another card type, takes the
// power from every contactless card: each one starts over.
void VirtualReader::power_off_field() {
    for (const CardKind &kind : card_kinds()) {
        Slot &s = slot(kind.place);
        if (kind.answers != Answers::contact && s.present) {
            s.card->power_off();
        }
    }
}

std::optional<Reply> VirtualReader::handle(const Request &r) {
    switch (r.code) {
    case 0x05:
    case 0x15:
    case 0x1D:
    case 0x3A:
    case 0x6A:
        return control(r);
    case 0x2A:
        return keys_.download_bank(r.payload);
    case 0x83:
        return keys_.download_pair(r.payload);
    default:
        return to_cards(r);
    }
}

Reply VirtualReader::control(const Request &r) {
    if (r.payload.size() != 1) {
        return fail(status::bad_param);
    }
    const std::uint8_t v = r.payload[0];
    switch (r.code) {
    case 0x05:
        if (v == 0) {
            power_off_field();
        }
        antenna_ = v != 0;
        return ok();
    case 0x3A:
        if (v != 0x41 && v != 0x3A && v != 0x42 && v != 0x31) {
            return fail(status::bad_param);
        }
        card_type_ = v;
        power_off_field();
        return ok();
    case 0x15:
        if (v < 1 || v > 7) {
            return fail(status::bad_param);
        }
        speed_code_ = v;
        return ok();
    case 0x6A:
        light_ = v;
        return ok();
    default: // 0x1D
        ++beeps_;
        return ok();
    }
}

bool VirtualReader::answers_now(Answers answers) const {
    switch (answers) {
    case Answers::contact:
        return true;
    case Answers::any_mode:
        return antenna_;
    case Answers::type_b:
        return antenna_ && card_type_ == 0x42;
    case Answers::iso15693:
        return antenna_ && card_type_ == 0x31;
    case Answers::type_a:
        break;
    }
    return antenna_ && card_type_ != 0x42 && card_type_ != 0x31;
}

// A code several cards serve goes to them in the order of the card kinds,
// as an anticollision picks one of several cards: the first that answers
// anything but "no card" gives the reply (the Classic card wins a Type A
// request; 0x54 reaches the CPU card of the mode). A card answers only
// while the antenna is on and the mode is its family's; the SAM slot, a
// contact slot, needs neither.
Reply VirtualReader::to_cards(const Request &r) {
    bool served = false;
    std::optional<Reply> empty_place;
    for (const CardKind &kind : card_kinds()) {
        if (std::ranges::find(kind.codes, r.code) == kind.codes.end()) {
            continue;
        }
        served = true;
        if (!answers_now(kind.answers)) {
            continue;
        }
        Slot &s = slot(kind.place);
        if (!s.present) {
            empty_place = kind.when_empty(r);
            continue;
        }
        const Reply reply = s.card->handle(r, keys_);
        if (reply.status != status::no_card) {
            return reply;
        }
    }
    if (!served) {
        return fail(status::unknown_command);
    }
    return empty_place.value_or(fail(status::no_card));
}

} // namespace corvex::sim
