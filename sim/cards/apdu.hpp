// apdu.hpp - the card operating system that the virtual CPU cards and the
// SAM share: GET CHALLENGE, SELECT by name of the configured applications,
// and 6D 00 for every other instruction.
#pragma once

#include "../protocol.hpp"

#include <random>
#include <span>
#include <vector>

namespace corvex::sim {

class ApduCard {
  public:
    explicit ApduCard(std::vector<Bytes> applications);

    // One command APDU in, one response APDU (data and status word) out.
    Bytes respond(std::span<const std::uint8_t> command);

  private:
    std::vector<Bytes> applications_;
    std::mt19937 random_;
};

} // namespace corvex::sim
