// sam_slot.hpp - slot 1: the reader's contact SAM slot. Power up resets the
// SAM through the card layer (a scan of the SAM slot: prepared, reset) and
// reports its answer to reset as the reader gives it; APDUs go through the
// SAM commands unchanged. While unpowered, presence is that reset (the only
// thing that tells an empty slot); while powered it sends nothing, so a
// client's session with the SAM is never reset by it.
#pragma once

#include "atr.hpp"
#include "slot.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

class SamSlot : public CardSlot {
  public:
    explicit SamSlot(int icdev) : icdev_(icdev) {}

    Presence presence() override;
    Delivery power_up() override;
    void power_down() override { powered_ = false; }
    const Atr &atr() const override { return atr_; }
    Delivery transmit(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t> answer,
                      std::size_t &size) override;

  private:
    Presence reset();

    int icdev_;
    bool powered_ = false;
    bool present_ = false;
    Atr atr_;
};

} // namespace corvex::pcsc
