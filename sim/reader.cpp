// reader.cpp - reader control commands and the routing of every other
// command code to the card that serves it, with the rules that hold for all
// contactless cards: no answer while the antenna is off, none from a card of
// another family than the card-type mode.
#include "reader.hpp"

namespace corvex::sim {

VirtualReader::VirtualReader(const ReaderConfig &c) {
    if (c.classic) {
        classic_.emplace(*c.classic, c.classic_uid, c.classic_key_a,
                         c.classic_key_b);
    }
    if (c.iso15693) {
        iso15693_.emplace(c.iso15693_uid, c.iso15693_blocks);
    }
    if (c.typea_cpu) {
        typea_cpu_.emplace(c.typea_cpu_uid, c.applications);
    }
    if (c.typeb_cpu) {
        typeb_cpu_.emplace(c.typeb_pupi, c.applications);
    }
    if (c.sam) {
        sam_.emplace(c.applications);
    }
    if (c.ntag) {
        ntag_.emplace(*c.ntag, c.ntag_uid, c.ntag_settings);
    }
    if (c.sri) {
        sri_.emplace(*c.sri, c.sri_uid, c.sri_chip_id);
    }
    if (c.felica) {
        felica_.emplace(c.felica_idm, 0);
    }
    if (c.name_card) {
        name_card_.emplace(c.name_card_uid, 1);
    }
}

VirtualReader::Family VirtualReader::family() const {
    switch (card_type_) {
    case 0x42:
        return Family::type_b;
    case 0x31:
        return Family::iso15693;
    default:
        return Family::type_a;
    }
}

// Switching the field off, or retuning it for another card type, takes the
// power from every contactless card: each one starts over.
void VirtualReader::power_off_field() {
    auto power_off = [](auto &...cards) {
        ((cards ? cards->power_off() : void()), ...);
    };
    power_off(classic_, iso15693_, typea_cpu_, typeb_cpu_, ntag_, sri_);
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
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x19:
    case 0x1A:
        // The SAM slot is a contact slot: antenna and mode do not matter.
        // Preparing an empty slot works; only the reset finds no card.
        if (sam_) {
            return sam_->handle(r);
        }
        if (r.code != 0x36) {
            return fail(status::no_card);
        }
        return r.payload.size() == 1 ? ok() : fail(status::bad_param);
    default:
        return contactless(r);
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

Reply VirtualReader::contactless(const Request &r) {
    // Which family's mode a code needs; FeliCa and name-card reads run their
    // own polling and answer in every mode.
    std::optional<Family> needs;
    switch (r.code) {
    case 0x22:
    case 0x29:
    case 0x33:
    case 0x35:
    case 0x53:
    case 0x84:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
        needs = Family::type_a;
        break;
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x55:
    case 0x60:
    case 0x61:
    case 0x65:
    case 0x66:
    case 0x68:
    case 0x69:
    case 0x6C:
        needs = Family::type_b;
        break;
    case 0x54:
    case 0x6B:
    case 0x81:
    case 0x82:
        break;
    default:
        if (r.code >= 0x46 && r.code <= 0x52) {
            needs = Family::type_a;
        } else if (r.code >= 0x70 && r.code <= 0x80) {
            needs = Family::iso15693;
        } else {
            return fail(status::unknown_command);
        }
    }
    if (!antenna_ || (needs && *needs != family())) {
        return fail(status::no_card);
    }
    auto absent = [] { return fail(status::no_card); };
    switch (r.code) {
    case 0x29:
        // Halt goes to whichever Type A card is active.
        if (classic_ && classic_->active()) {
            return classic_->handle(r, keys_);
        }
        if (typea_cpu_ && typea_cpu_->active()) {
            return typea_cpu_->handle(r);
        }
        return absent();
    case 0x53:
        return typea_cpu_ ? typea_cpu_->handle(r) : absent();
    case 0x54:
    case 0x6B:
        // The APDU and the deselect go to the CPU card of the current mode.
        if (family() == Family::type_a) {
            return typea_cpu_ ? typea_cpu_->handle(r) : absent();
        }
        if (family() == Family::type_b) {
            return typeb_cpu_ ? typeb_cpu_->handle(r) : absent();
        }
        return absent();
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x55:
        return typeb_cpu_ ? typeb_cpu_->handle(r) : absent();
    case 0x33:
    case 0x35:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
        return ntag_ ? ntag_->handle(r) : absent();
    case 0x60:
    case 0x61:
    case 0x65:
    case 0x66:
    case 0x68:
    case 0x69:
    case 0x6C:
        return sri_ ? sri_->handle(r) : absent();
    case 0x81:
        return felica_ ? felica_->handle(r) : absent();
    case 0x82:
        return name_card_ ? name_card_->handle(r) : absent();
    default:
        break;
    }
    if (needs == Family::iso15693) {
        return iso15693_ ? iso15693_->handle(r) : absent();
    }
    return classic_ ? classic_->handle(r, keys_) : absent();
}

} // namespace corvex::sim
