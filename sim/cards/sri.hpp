// sri.hpp - a virtual ST SRIX4K or SRI512 card: blocks of 4 bytes, the UID,
// the chip identifier and the one-way lock register.
#pragma once

#include "../protocol.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvex::sim {

enum class SriKind { srix4k, sri512 };

class SriCard {
  public:
    // `uid` in the order the card sends it, least significant byte first.
    SriCard(SriKind kind, std::array<std::uint8_t, 8> uid,
            std::uint8_t chip_id);

    // Serves 0x60, 0x61, 0x65, 0x66, 0x68, 0x69 and 0x6C.
    Reply handle(const Request &request);
    void power_off() { state_ = State::ready; }

    SriKind kind() const { return kind_; }
    std::size_t block_count() const { return memory_.size() / 4; }
    Bytes block(std::size_t number) const;
    bool locked(std::size_t number) const;

  private:
    enum class State { ready, selected, deactivated };
    Reply write_lock(const Bytes &p, bool four_bytes);

    SriKind kind_;
    std::array<std::uint8_t, 8> uid_;
    std::uint8_t chip_id_;
    Bytes memory_;
    std::uint32_t lock_ = 0;
    State state_ = State::ready;
};

} // namespace corvex::sim
