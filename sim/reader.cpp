// reader.cpp - reader control commands and the routing of every other
// command code to the card that serves it, with the rules that hold for all
// contactless cards: no answer while the antenna is off, none from a card of
// another family than the card-type mode.
#include "reader.hpp"

namespace corvex::sim {

std::optional<Place> place_named(std::string_view name) {
    for (const auto &[p, n] : kPlaces) {
        if (n == name) {
            return p;
        }
    }
    return std::nullopt;
}

VirtualReader::VirtualReader(const ReaderConfig &c) {
    if (c.classic) {
        classic_.emplace(*c.classic, c.classic_uid, c.classic_key_a,
                         c.classic_key_b);
    }
    if (c.iso15693) {
        iso15693_.emplace(c.iso15693_uid, c.iso15693_blocks, c.iso15693_ndef,
                          c.ndef_read_only);
    }
    if (c.typea_cpu) {
        std::optional<NdefApplication> ndef;
        if (c.typea_cpu_ndef) {
            ndef.emplace(*c.typea_cpu_ndef, c.ndef_read_only);
        }
        typea_cpu_.emplace(c.typea_cpu_uid, c.applications, std::move(ndef));
    }
    if (c.typeb_cpu) {
        typeb_cpu_.emplace(c.typeb_pupi, c.applications);
    }
    if (c.sam) {
        sam_.emplace(c.applications);
    }
    if (c.ntag) {
        NtagSettings settings = c.ntag_settings;
        settings.ndef = c.ntag_ndef;
        settings.read_only = c.ndef_read_only;
        ntag_.emplace(*c.ntag, c.ntag_uid, settings);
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

template <class Self, class F>
decltype(auto) VirtualReader::with_slot(Self &self, Place place, F &&f) {
    switch (place) {
    case Place::classic:
        return f(self.classic_);
    case Place::iso15693:
        return f(self.iso15693_);
    case Place::typea_cpu:
        return f(self.typea_cpu_);
    case Place::typeb_cpu:
        return f(self.typeb_cpu_);
    case Place::ntag:
        return f(self.ntag_);
    case Place::sri:
        return f(self.sri_);
    case Place::felica:
        return f(self.felica_);
    case Place::name_card:
        return f(self.name_card_);
    case Place::sam:
        break;
    }
    return f(self.sam_);
}

bool VirtualReader::configured(Place place) const {
    return with_slot(*this, place,
                     [](const auto &slot) { return slot.configured(); });
}

bool VirtualReader::present(Place place) const {
    return with_slot(*this, place,
                     [](const auto &slot) { return slot.present(); });
}

bool VirtualReader::remove(Place place) {
    return with_slot(*this, place, [](auto &slot) { return slot.remove(); });
}

bool VirtualReader::insert(Place place) {
    return with_slot(*this, place, [](auto &slot) { return slot.insert(); });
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

namespace {

// The card a contactless command goes to, named once per command code.
enum class Target {
    anticollision, // request, anticollision, select: see contactless()
    classic,
    active_type_a, // the halt: whichever Type A card is active
    typea_cpu,
    typeb_cpu,
    mode_cpu, // APDU and deselect: the CPU card of the current mode
    ntag,
    sri,
    felica,
    name_card,
    iso15693,
    unknown,
};

Target target_of(std::uint8_t code) {
    switch (code) {
    case 0x46:
    case 0x47:
    case 0x48:
        return Target::anticollision;
    case 0x22:
    case 0x84:
        return Target::classic;
    case 0x29:
        return Target::active_type_a;
    case 0x53:
        return Target::typea_cpu;
    case 0x54:
    case 0x6B:
        return Target::mode_cpu;
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x55:
        return Target::typeb_cpu;
    case 0x33:
    case 0x35:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
        return Target::ntag;
    case 0x60:
    case 0x61:
    case 0x65:
    case 0x66:
    case 0x68:
    case 0x69:
    case 0x6C:
        return Target::sri;
    case 0x81:
        return Target::felica;
    case 0x82:
        return Target::name_card;
    default:
        if (code >= 0x46 && code <= 0x52) {
            return Target::classic;
        }
        if (code >= 0x70 && code <= 0x80) {
            return Target::iso15693;
        }
        return Target::unknown;
    }
}

} // namespace

// A card answers only with the antenna on and in its family's card-type mode;
// FeliCa and name-card reads run their own polling and answer in every mode.
Reply VirtualReader::contactless(const Request &r) {
    const Target target = target_of(r.code);
    if (target == Target::unknown) {
        return fail(status::unknown_command);
    }
    if (!antenna_) {
        return fail(status::no_card);
    }
    const Family mode = family();
    const Reply absent = fail(status::no_card);
    auto ask = [&](auto &card) { return card ? card->handle(r) : absent; };
    auto ask_in = [&](Family needs, auto &card) {
        return needs == mode ? ask(card) : absent;
    };
    switch (target) {
    case Target::anticollision:
        // Several Type A cards: the Classic card wins anticollision; the
        // CPU card answers when the Classic card does not (absent, or halted
        // and asked with REQA), and its anticollision and select follow.
        if (mode != Family::type_a) {
            return absent;
        }
        if (classic_ &&
            (r.code == 0x46 || !typea_cpu_ || !typea_cpu_->ready())) {
            const Reply answer = classic_->handle(r, keys_);
            if (answer.status != status::no_card || !typea_cpu_) {
                return answer;
            }
        }
        return ask(typea_cpu_);
    case Target::classic:
        return mode == Family::type_a && classic_ ? classic_->handle(r, keys_)
                                                  : absent;
    case Target::active_type_a:
        if (mode != Family::type_a) {
            return absent;
        }
        if (classic_ && classic_->active()) {
            return classic_->handle(r, keys_);
        }
        if (typea_cpu_ && typea_cpu_->active()) {
            return typea_cpu_->handle(r);
        }
        return absent;
    case Target::typea_cpu:
        return ask_in(Family::type_a, typea_cpu_);
    case Target::mode_cpu:
        return mode == Family::type_a ? ask(typea_cpu_)
                                      : ask_in(Family::type_b, typeb_cpu_);
    case Target::typeb_cpu:
        return ask_in(Family::type_b, typeb_cpu_);
    case Target::ntag:
        return ask_in(Family::type_a, ntag_);
    case Target::sri:
        return ask_in(Family::type_b, sri_);
    case Target::felica:
        return ask(felica_);
    case Target::name_card:
        return ask(name_card_);
    case Target::iso15693:
        return ask_in(Family::iso15693, iso15693_);
    case Target::unknown:
        break;
    }
    return absent;
}

} // namespace corvex::sim
