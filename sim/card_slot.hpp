// card_slot.hpp - one place of the reader (a spot in the field, or the SAM
// slot) and the card configured for it. The card can be taken out and put
// back at run time: while it is out the place reads as empty, and the card
// keeps its memory for when it comes back. Pure state, like the cards.
#pragma once

#include <optional>
#include <utility>

namespace corvex::sim {

template <class Card> class CardSlot {
  public:
    template <class... Args> void emplace(Args &&...args) {
        card_.emplace(std::forward<Args>(args)...);
        present_ = true;
    }

    // A card was configured for this place at start.
    bool configured() const { return card_.has_value(); }
    bool present() const { return card_ && present_; }

    // Leaving the field, the card loses its power: whatever was selected or
    // authenticated on it is gone. False when it was not in.
    bool remove() {
        if (!present()) {
            return false;
        }
        if constexpr (requires(Card & c) { c.power_off(); }) {
            card_->power_off();
        }
        present_ = false;
        return true;
    }
    // False when no card was configured or it is in already.
    bool insert() {
        if (!card_ || present_) {
            return false;
        }
        present_ = true;
        return true;
    }

    // The card while it is in its place, as the reader's commands see it.
    explicit operator bool() const { return present(); }
    Card *operator->() { return &*card_; }
    const Card *operator->() const { return &*card_; }
    Card *get() { return present() ? &*card_ : nullptr; }
    const Card *get() const { return present() ? &*card_ : nullptr; }
    // The card in or out of its place (its memory outlives a removal).
    const Card *held() const { return card_ ? &*card_ : nullptr; }

  private:
    std::optional<Card> card_;
    bool present_ = false;
};

} // namespace corvex::sim
