// key_slots.cpp - loading and wiping the driver-held keys. The wipe goes
// through explicit_bzero so the compiler cannot drop it as a dead store.
#include "key_slots.hpp"

#include <algorithm>
#include <string.h>

namespace corvex::pcsc {

bool KeySlots::load(std::size_t slot, std::span<const std::uint8_t> key) {
    if (slot >= count || key.size() != key_size) {
        return false;
    }
    std::copy(key.begin(), key.end(), keys_[slot].begin());
    loaded_[slot] = true;
    return true;
}

const KeySlots::Key *KeySlots::key(std::size_t slot) const {
    return slot < count && loaded_[slot] ? &keys_[slot] : nullptr;
}

void KeySlots::wipe() {
    explicit_bzero(keys_.data(), sizeof keys_);
    loaded_.fill(false);
}

} // namespace corvex::pcsc
