// reader_table.hpp - the readers pcscd has opened through this driver,
// indexed from the Lun: (reader number << 16) | slot. pcscd opens a channel
// for each of a reader's two slots with the same DEVICENAME; the first
// opens the reader, the second shares it, and the reader is closed with the
// last of its channels.
#pragma once

#include "reader.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace corvex::pcsc {

inline constexpr std::size_t slots_per_reader = 2;
// pcscd serves at most 16 slots in all.
inline constexpr std::size_t max_readers = 8;

// False when the name is not PATH[:SPEED], the Lun names no slot of ours,
// the reader number is open on another device, or the reader cannot be
// opened.
bool open_channel(unsigned long lun, const char *device_name);
void close_channel(unsigned long lun);

// The reader behind an open channel, held for one call (closing the
// channel meanwhile does not pull it away), and the slot the Lun names.
struct Channel {
    std::shared_ptr<Reader> reader;
    Slot slot;

    CardSlot &card_slot() const { return reader->slot(slot); }
};
std::optional<Channel> channel(unsigned long lun);

} // namespace corvex::pcsc
