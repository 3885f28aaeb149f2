// attributes.hpp - the reader attributes applications read with
// SCardGetAttrib, answered from what the driver knows (no exchange with
// the reader): the card's ATR and state as the last poll or power up left
// them, who made the reader and the driver, the channel, the largest APDU.
#pragma once

#include "reader.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

enum class AttributeAnswer : std::uint8_t { given, unknown, short_buffer };

// The attribute `tag` (SCARD_ATTR_*) of `slot` into `out`, its length into
// `size`.
AttributeAnswer attribute(Reader &reader, Slot slot, unsigned long tag,
                          std::span<std::uint8_t> out, std::size_t &size);

// 0x00010000 (a serial channel) with the port's number: the digits that
// end the name of the device the path leads to (ttyUSB0: 0, ttyS3: 3), or
// none.
std::uint32_t channel_id(const std::string &path);

} // namespace corvex::pcsc
