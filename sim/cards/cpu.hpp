// cpu.hpp - virtual contactless CPU cards (ISO 14443-4): a Type A card
// activated by 0x53 and a Type B card addressed by its PUPI. Both run the
// shared card operating system of apdu.hpp.
#pragma once

#include "../protocol.hpp"
#include "apdu.hpp"

#include <array>
#include <cstdint>

namespace corvex::sim {

class TypeACpuCard {
  public:
    TypeACpuCard(std::array<std::uint8_t, 4> uid,
                 std::vector<Bytes> applications,
                 std::optional<NdefApplication> ndef = std::nullopt);

    // Serves 0x53, 0x54, 0x6B and 0x29, and the anticollision commands
    // 0x46, 0x47 and 0x48 that the reader sends it when no Classic card
    // answers them.
    Reply handle(const Request &request);
    void power_off() { state_ = State::idle; }
    // Selected by anticollision or activated by 0x53: a halt reaches it.
    bool active() const {
        return state_ == State::selected || state_ == State::active;
    }
    // Woken by 0x46, waiting for its anticollision and select.
    bool ready() const { return state_ == State::ready; }
    const std::array<std::uint8_t, 4> &uid() const { return uid_; }
    static Bytes ats();
    const NdefApplication *ndef() const { return os_.ndef(); }

  private:
    // ISO 14443-3 idle, ready, selected (SAK 20 sent), halt; active: the
    // ISO 14443-4 activation done, APDUs answered.
    enum class State { idle, ready, selected, active, halt };
    Reply request(const Bytes &p);
    std::array<std::uint8_t, 4> uid_;
    ApduCard os_;
    State state_ = State::idle;
};

class TypeBCpuCard {
  public:
    TypeBCpuCard(std::array<std::uint8_t, 4> pupi,
                 std::vector<Bytes> applications);

    // Serves 0x3B, 0x3C, 0x3D, 0x55, 0x54 and 0x6B.
    Reply handle(const Request &request);
    void power_off() { state_ = State::idle; }
    const std::array<std::uint8_t, 4> &pupi() const { return pupi_; }
    Bytes atqb() const;

  private:
    enum class State { idle, active, halt };
    bool addressed(const Bytes &p) const;
    std::array<std::uint8_t, 4> pupi_;
    ApduCard os_;
    State state_ = State::idle;
};

} // namespace corvex::sim
