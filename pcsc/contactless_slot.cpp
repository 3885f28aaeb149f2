// contactless_slot.cpp - finding, powering and talking to the card in the
// field.
#include "contactless_slot.hpp"

#include "corvex.h"
#include "log.hpp"
#include "pseudo_apdu.hpp"

#include <array>

namespace corvex::pcsc {

namespace {
// The class byte transmit looks at to tell commands for the driver from those for the card.
constexpr std::uint8_t pseudo_class = 0xFF;
} // namespace

Outcome ContactlessSlot::start() {
    return outcome_of(icdev_, rfAntennaSta(icdev_, 1));
}

// Needs card_ to be set. A card that does not answer becomes a refusal, so that callers can tell
// it from a failed line (Outcome::link), after which the card may still be there.
Outcome ContactlessSlot::activate() {
    const int result = corvex_activate(icdev_, &card_->card);
    if (result == CORVEX_ERR_NO_CARD) {
        return {Outcome::refused, CORVEX_STATUS_NO_CARD};
    }
    return outcome_of(icdev_, result);
}

// Each call tries just one entry of quick_looks and moves on to the next, even if the scan fails,
// so a card may take several polls to be noticed. Only the count is asked for; identifying the
// card is left to scan().
Presence ContactlessSlot::glance() {
    const unsigned probes = quick_looks[next_look_];
    next_look_ = (next_look_ + 1) % std::size(quick_looks);
    std::size_t found = 0;
    const int result =
        corvex_scan(icdev_, nullptr, 0, &found,
                    probes | CORVEX_SCAN_FIRST | CORVEX_SCAN_FIELD_KEPT);
    if (result != CORVEX_OK) {
        return Presence::unknown;
    }
    return found > 0 ? Presence::present : Presence::absent;
}

Presence ContactlessSlot::scan() {
    std::array<corvex_card, CORVEX_MAX_CARDS> cards{};
    std::size_t found = 0;
    const int result = corvex_scan(icdev_, cards.data(), cards.size(), &found,
                                   CORVEX_SCAN_FIELD | CORVEX_SCAN_FIRST);
    if (result != CORVEX_OK) {
        return Presence::unknown;
    }
    // Cleared only once a scan has gone through: after a failed one the next look is a full scan
    // again.
    scan_fully_ = false;
    if (found > 0) {
        card_ = FoundCard::of(cards[0]);
    }
    // Tested on card_, not on `found`: a card that FoundCard::of makes nothing of counts as
    // absent.
    if (!card_) {
        return Presence::absent;
    }
    ifd_log(log_info, "card found: %s", corvex_card_name(&card_->card));
    return Presence::present;
}

// Polls a slot that is not powered. A known card is activated again to see if it still answers; a
// line failure proves nothing, so the card is kept and the result is unknown. With no card, a
// quick glance decides whether the full scan is worth its time.
Presence ContactlessSlot::look() {
    if (card_) {
        const Outcome o = activate();
        if (o.kind == Outcome::link) {
            return Presence::unknown;
        }
        if (o.ok()) {
            return Presence::present;
        }
        // Gone, or another card in its place: the slot reports it empty
        // once, so that pcscd reads the newcomer's ATR.
        ifd_log(log_info, "card removed: %s", corvex_card_name(&card_->card));
        card_.reset();
        // The next look skips the glance, so a card that took this one's place is found without
        // waiting for its turn in quick_looks.
        scan_fully_ = true;
        return Presence::absent;
    }
    if (!scan_fully_) {
        const Presence p = glance();
        if (p != Presence::present) {
            return p;
        }
    }
    return scan();
}

// For a powered card. One that cannot be checked counts as present, so that a session is not ended
// on a guess. Any other result is unknown and leaves card, power and keys as they are.
Presence ContactlessSlot::check_held() {
    const int result = corvex_card_present(icdev_, &card_->card);
    if (result == CORVEX_CARD_THERE || result == CORVEX_CARD_UNCHECKED) {
        return Presence::present;
    }
    if (result == CORVEX_CARD_GONE) {
        lose_card();
        absence_.owed(); // this call is the first absence
        return Presence::absent;
    }
    return Presence::unknown;
}

// The order matters: an absence still owed is reported before the field is looked at, or a card
// that came back quickly would hide its removal. A powered card goes to check_held, because look()
// would activate it again in mid-session.
Presence ContactlessSlot::presence() {
    if (absence_.owed()) {
        return Presence::absent;
    }
    if (powered_ && card_) {
        return check_held();
    }
    return look();
}

// Nothing known holds: as a card lost, without naming one.
void ContactlessSlot::restart() {
    card_.reset();
    lose_card();
}

// Leaves the slot with no card, no power and no keys, owing pcscd an absence, and with a full scan
// due. The name is logged first because it comes from card_.
void ContactlessSlot::lose_card() {
    if (card_) {
        ifd_log(log_info, "card lost: %s", corvex_card_name(&card_->card));
    }
    card_.reset();
    powered_ = false;
    keys_.wipe();
    absence_.start();
    scan_fully_ = true;
}

Delivery ContactlessSlot::power_up() {
    // Cleared before anything can fail, so a failed power up leaves the slot unpowered and without
    // the keys of the earlier session.
    powered_ = false;
    keys_.wipe();
    if (!card_) {
        const Presence p = look();
        if (p != Presence::present) {
            return p == Presence::unknown ? Delivery::line_failed
                                          : Delivery::no_card;
        }
    }
    // Runs even if look() has just found the card, so that each power up starts from a fresh
    // activation. Either kind of failure forgets the card, and the next look scans in full.
    const Outcome o = activate();
    if (!o.ok()) {
        const bool failed = o.kind == Outcome::link;
        card_.reset();
        scan_fully_ = true;
        return failed ? Delivery::line_failed : Delivery::no_card;
    }
    atr_ = card_->atr();
    powered_ = true;
    return Delivery::done;
}

// card_ stays, so the next power up can activate the same card without searching for it.
void ContactlessSlot::power_down() {
    keys_.wipe();
    powered_ = false;
}

Outcome ContactlessSlot::authenticate(std::uint8_t block, std::uint8_t key_type,
                                      const KeySlots::Key &key) {
    const Outcome o = outcome_of(
        icdev_, rfM1Authentication2(icdev_, key_type, block, key.data()));
    if (o.kind != Outcome::refused) {
        return o;
    }
    // A Classic card stops answering after a failed authentication and has to be selected again
    // before the next command. If that works, the first refusal is returned, so the caller sees a
    // wrong key; if it is refused too, the card has gone.
    const Outcome again = activate();
    if (!again.ok()) {
        return again.kind == Outcome::link
                   ? again
                   : Outcome{Outcome::refused, CORVEX_STATUS_NO_CARD};
    }
    return o;
}

Delivery ContactlessSlot::transmit(std::span<const std::uint8_t> command,
                                   std::span<std::uint8_t> answer,
                                   std::size_t &size) {
    if (!powered_ || !card_) {
        return Delivery::no_card;
    }
    // Comes before the card kind is looked at, so these commands work on storage cards as well as
    // on those that carry APDUs.
    if (!command.empty() && command[0] == pseudo_class) {
        return pseudo_apdu(command, answer, size);
    }
    // A storage card takes no APDUs: fewer than four bytes answer 6700, anything longer 6A81. Both
    // are delivered as normal answers, and the card stays powered.
    if (!info(card_->kind).apdu) {
        return deliver(command.size() < 4 ? Sw::wrong_length
                                          : Sw::not_supported,
                       answer, size);
    }
    const Delivery d = carry_apdu(icdev_, rfCosCommand, command, answer, size);
    // Only a missing card ends the session here; after a line failure the slot keeps its state and
    // the next presence check decides.
    if (d == Delivery::no_card) {
        lose_card();
    }
    return d;
}

Delivery ContactlessSlot::pseudo_apdu(std::span<const std::uint8_t> command,
                                      std::span<std::uint8_t> answer,
                                      std::size_t &size) {
    const std::optional<Apdu> apdu = Apdu::parse(command);
    // A malformed command is still answered, with 6700, and never reaches the card.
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
