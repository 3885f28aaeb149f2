// contactless_slot.cpp - finding, powering and talking to the card in the
// field.
#include "contactless_slot.hpp"

#include "corvex.h"
#include "families.hpp"
#include "log.hpp"
#include "pseudo_apdu.hpp"

#include <array>

namespace corvex::pcsc {

namespace {
constexpr std::uint8_t pseudo_class = 0xFF;
} // namespace

Outcome ContactlessSlot::start() {
    return outcome_of(icdev_, rfAntennaSta(icdev_, 1));
}

Outcome ContactlessSlot::set_mode(std::uint8_t m) {
    if (m == mode::any || m == mode_) {
        return {Outcome::done, 0};
    }
    const Outcome o = outcome_of(icdev_, rfInitType(icdev_, m));
    mode_ = o.ok() ? m : 0;
    return o;
}

Outcome ContactlessSlot::wake(std::size_t family, FoundCard &found) {
    const Outcome o = set_mode(families[family].mode);
    if (!o.ok()) {
        return o;
    }
    return families[family].wake(icdev_, found);
}

Presence ContactlessSlot::look() {
    if (card_) {
        FoundCard found;
        const Outcome o = wake(card_->family, found);
        if (o.kind == Outcome::link) {
            return Presence::unknown;
        }
        if (o.ok()) {
            families[card_->family].sleep(icdev_, found);
            if (found == card_->card) {
                return Presence::present;
            }
        }
        // Gone, or another card in its place: the slot reports it empty
        // once, so that pcscd reads the newcomer's ATR.
        ifd_log(log_info, "card removed: %s", info(card_->card.kind).name);
        card_.reset();
        return Presence::absent;
    }
    for (std::size_t f = 0; f < families.size(); ++f) {
        FoundCard found;
        const Outcome o = wake(f, found);
        if (o.kind == Outcome::link) {
            return Presence::unknown;
        }
        if (o.ok()) {
            families[f].sleep(icdev_, found);
            card_ = Known{found, f};
            ifd_log(log_info, "card found: %s", info(found.kind).name);
            return Presence::present;
        }
    }
    return Presence::absent;
}

Presence ContactlessSlot::presence() {
    if (powered_) {
        return card_ ? Presence::present : Presence::absent;
    }
    return look();
}

void ContactlessSlot::lose_card() {
    if (card_) {
        ifd_log(log_info, "card lost: %s", info(card_->card.kind).name);
    }
    card_.reset();
    powered_ = false;
    keys_.wipe();
}

Delivery ContactlessSlot::power_up() {
    if (powered_) {
        power_down();
    }
    if (!card_) {
        const Presence p = look();
        if (p != Presence::present) {
            return p == Presence::unknown ? Delivery::line_failed
                                          : Delivery::no_card;
        }
    }
    FoundCard found;
    const Outcome o = wake(card_->family, found);
    if (!o.ok()) {
        const bool failed = o.kind == Outcome::link;
        card_.reset();
        return failed ? Delivery::line_failed : Delivery::no_card;
    }
    card_->card = found;
    atr_ = found.atr();
    powered_ = true;
    return Delivery::done;
}

void ContactlessSlot::power_down() {
    keys_.wipe();
    if (!powered_) {
        return;
    }
    powered_ = false;
    // Off and on again: every card in the field loses its state.
    rfAntennaSta(icdev_, 0);
    rfAntennaSta(icdev_, 1);
}

Outcome ContactlessSlot::authenticate(std::uint8_t block, std::uint8_t key_type,
                                      const KeySlots::Key &key) {
    const Outcome o = outcome_of(
        icdev_, rfM1Authentication2(icdev_, key_type, block, key.data()));
    if (o.kind != Outcome::refused) {
        return o;
    }
    FoundCard found;
    const Outcome again = wake(card_->family, found);
    if (!again.ok() || !(found == card_->card)) {
        return again.kind == Outcome::link
                   ? again
                   : Outcome{Outcome::refused, reader_status::no_card};
    }
    return o;
}

Delivery ContactlessSlot::transmit(std::span<const std::uint8_t> command,
                                   std::span<std::uint8_t> answer,
                                   std::size_t &size) {
    if (!powered_ || !card_) {
        return Delivery::no_card;
    }
    if (!command.empty() && command[0] == pseudo_class) {
        return pseudo_apdu(command, answer, size);
    }
    if (!info(card_->card.kind).apdu) {
        return deliver(command.size() < 4 ? Sw::wrong_length
                                          : Sw::not_supported,
                       answer, size);
    }
    const Delivery d = carry_apdu(icdev_, rfCosCommand, command, answer, size);
    if (d == Delivery::no_card) {
        lose_card();
    }
    return d;
}

Delivery ContactlessSlot::pseudo_apdu(std::span<const std::uint8_t> command,
                                      std::span<std::uint8_t> answer,
                                      std::size_t &size) {
    const std::optional<Apdu> apdu = Apdu::parse(command);
    if (!apdu) {
        return deliver(Sw::wrong_length, answer, size);
    }
    Response r;
    switch (answer_pseudo_apdu(*this, *apdu, r)) {
    case PseudoResult::answered:
        return deliver(r, answer, size);
    case PseudoResult::card_lost:
        lose_card();
        return Delivery::no_card;
    case PseudoResult::line_failed:
        break;
    }
    return Delivery::line_failed;
}

} // namespace corvex::pcsc
