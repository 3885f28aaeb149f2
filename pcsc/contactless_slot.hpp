// contactless_slot.hpp - slot 0: the card in the reader's field.
//
// The slot finds a card with the library's card layer (the first card of
// a scan of the field), and while no client has it powered tells at each
// poll that it is still there by activating it again (corvex_activate:
// the field reset, the card's own activation). Once powered, the card is
// left alone: presence checks send nothing to the reader, so an
// authenticated Classic sector stays authenticated and an ISO 14443-4
// session is not restarted between a client's commands. Removal of a
// powered card shows at the next exchange that finds no card. Power down
// sends nothing: the next power up or poll starts every card over.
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
    explicit ContactlessSlot(int icdev) : icdev_(icdev) {}

    // Switches the field on (a former user of the reader may have left it
    // off); nothing else is known about the reader's state.
    Outcome start();

    Presence presence() override;
    Delivery power_up() override;
    void power_down() override;
    const Atr &atr() const override { return atr_; }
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

  private:
    // Activates the known card: done, refused (no card, or another in its
    // place), or the line failed.
    Outcome activate();
    // Looks for the known card, else for the first card in the field.
    Presence look();
    void lose_card();
    Delivery pseudo_apdu(std::span<const std::uint8_t> command,
                         std::span<std::uint8_t> answer, std::size_t &size);

    int icdev_;
    std::optional<FoundCard> card_;
    bool powered_ = false;
    Atr atr_;
    KeySlots keys_;
};

} // namespace corvex::pcsc
