// apdu.hpp - the card operating system that the virtual CPU cards and the
// SAM share: GET CHALLENGE, SELECT by name of the configured applications,
// the NDEF application where a card has one (type4.hpp), and 6D 00 for
// every other instruction.
#pragma once

#include "../protocol.hpp"
#include "type4.hpp"

#include <random>
#include <span>
#include <vector>

namespace corvex::sim {

class ApduCard {
  public:
    explicit ApduCard(std::vector<Bytes> applications,
                      std::optional<NdefApplication> ndef = std::nullopt);

    // One command APDU in, one response APDU (data and status word) out.
    Bytes respond(std::span<const std::uint8_t> command);

    const NdefApplication *ndef() const { return ndef_ ? &*ndef_ : nullptr; }
    // A new activation: no application is selected any more.
    void reset();

  private:
    std::vector<Bytes> applications_;
    std::optional<NdefApplication> ndef_;
    bool ndef_selected_ = false;
    std::mt19937 random_;
};

} // namespace corvex::sim
