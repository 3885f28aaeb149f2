// contactless_slot.hpp - slot 0: the card in the reader's field.
//
// The slot finds a card with the library's card layer (the first card of
// a scan of the field), and while no client has it powered tells at each
// poll that it is still there by activating it again (corvex_activate:
// the field reset, the card's own activation). Once powered, each poll
// asks the card layer whether it is still there (corvex_card_present),
// which answers without touching the card's state for the families that
// have such a check (Ultralight and NTAG, ST SRI, ISO 15693, FeliCa, the
// name card): their removal is reported at the next poll. The others
// (MIFARE Classic, whose authentication any other command ends, and
// ISO 14443-4 cards, whose session an APDU of the driver's own would
// break) are left alone while powered: their removal shows at the next
// exchange that finds no card, after which the slot is reported empty
// (OwedAbsence). Power down sends nothing: the next power up or poll
// starts every card over.
//
// An empty field is looked at cheaply: each poll one family's mode and
// first commands without a field reset (a card that just came into the
// field has just powered up and answers them), Type A every other poll;
// only when something answers does the full scan run. A slot that lost a
// card, or whose reader came back, scans fully first.
#pragma once

#include "apdu.hpp"
#include "atr.hpp"
#include "found_card.hpp"
#include "key_slots.hpp"
#include "outcome.hpp"
#include "slot.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvex::pcsc {

class ContactlessSlot : public CardSlot {
  public:
    // `icdev`: the reader's number, which a reopen may change.
    explicit ContactlessSlot(const int &icdev) : icdev_(icdev) {}

    // Switches the field on (a former user of the reader may have left it
    // off); nothing else is known about the reader's state.
    Outcome start();

    Presence presence() override;
    void restart() override;
    Delivery power_up() override;
    void power_down() override;
    const Atr &atr() const override { return atr_; }
    bool card_known() const override { return card_.has_value(); }
    bool powered() const override { return powered_ && card_; }
    // CLA FF goes to the driver's own commands, anything else to an
    // ISO 14443-4 card; a storage card answers it with 6A 81.
    Delivery transmit(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t> answer,
                      std::size_t &size) override;

    // For the pseudo-APDUs.
    int icdev() const { return icdev_; }
    const FoundCard &card() const { return *card_; }
    KeySlots &keys() { return keys_; }
    // Classic authentication with a loaded key. A card that refuses it
    // drops out of its selected state; it is activated again, so the next
    // command finds it as before (without the authentication).
    Outcome authenticate(std::uint8_t block, std::uint8_t key_type,
                         const KeySlots::Key &key);

    // The probes of the quick look at an empty field, poll by poll.
    static constexpr unsigned type_a_look =
        CORVEX_SCAN_TYPE_A | CORVEX_SCAN_ULTRALIGHT;
    static constexpr unsigned quick_looks[] = {
        type_a_look, CORVEX_SCAN_TYPE_B | CORVEX_SCAN_ST_SRI,
        type_a_look, CORVEX_SCAN_ISO15693,
        type_a_look, CORVEX_SCAN_FELICA | CORVEX_SCAN_NAME_CARD};

  private:
    // Activates the known card: done, refused (no card, or another in its
    // place), or the line failed.
    Outcome activate();
    // Looks for the known card, else for the first card in the field.
    Presence look();
    // Whether anything answers in an empty field: present, absent, or
    // unknown when the line failed.
    Presence glance();
    Presence scan();
    // Whether the powered card is still there.
    Presence check_held();
    void lose_card();
    Delivery pseudo_apdu(std::span<const std::uint8_t> command,
                         std::span<std::uint8_t> answer, std::size_t &size);

    const int &icdev_;
    std::optional<FoundCard> card_;
    bool powered_ = false;
    // A card was lost: the slot is reported empty for a while, then the
    // whole field is scanned.
    OwedAbsence absence_;
    bool scan_fully_ = true;
    std::size_t next_look_ = 0;
    Atr atr_;
    KeySlots keys_;
};

} // namespace corvex::pcsc
