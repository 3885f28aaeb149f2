// sam_slot.hpp - slot 1: the reader's contact SAM slot. Power up resets the
// SAM through the card layer (a scan of the SAM slot: prepared, reset) and
// reports its answer to reset as the reader gives it; APDUs go through the
// SAM commands unchanged. A reset is the only thing that tells an empty
// slot, and it ends a SAM's session, so: while powered a poll sends
// nothing (a client's session is never reset by it; removal shows at the
// next APDU, after which the slot is reported empty for a while); while
// unpowered the SAM is reset every `check_every` polls only, the polls
// between reporting what the last reset found (a SAM is put in or taken
// out with the reader opened, rarely).
#pragma once

#include "atr.hpp"
#include "slot.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

class SamSlot : public CardSlot {
  public:
    // `icdev`: the reader's number, which a reopen may change.
    explicit SamSlot(const int &icdev) : icdev_(icdev) {}

    Presence presence() override;
    void restart() override;
    Delivery power_up() override;
    void power_down() override { powered_ = false; }
    const Atr &atr() const override { return atr_; }
    bool card_known() const override { return present_; }
    bool powered() const override { return powered_ && present_; }
    Delivery transmit(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t> answer,
                      std::size_t &size) override;

    static constexpr unsigned check_every = 8;

  private:
    Presence reset();

    const int &icdev_;
    bool powered_ = false;
    bool present_ = false;
    OwedAbsence absence_;
    // Polls until the next reset of an unpowered SAM; 0: at the next poll.
    unsigned until_check_ = 0;
    Atr atr_;
};

} // namespace corvex::pcsc
