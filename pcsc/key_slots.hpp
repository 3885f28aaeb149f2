// key_slots.hpp - the MIFARE Classic keys a client loads with the LOAD KEYS
// pseudo-APDU: held in the driver's memory only (never sent to the reader's
// own key store, never logged), and wiped when the card is powered down and
// when the reader is closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvex::pcsc {

class KeySlots {
  public:
    static constexpr std::size_t count = 2;
    static constexpr std::size_t key_size = 6;
    using Key = std::array<std::uint8_t, key_size>;

    KeySlots() = default;
    KeySlots(const KeySlots &) = delete;
    KeySlots &operator=(const KeySlots &) = delete;
    ~KeySlots() { wipe(); }

    // False for a slot number out of range or a key of another size.
    bool load(std::size_t slot, std::span<const std::uint8_t> key);
    // The loaded key, or nullptr for an empty or unknown slot. Valid until
    // the next load or wipe.
    const Key *key(std::size_t slot) const;
    void wipe();

  private:
    std::array<Key, count> keys_{};
    std::array<bool, count> loaded_{};
};

} // namespace corvex::pcsc
