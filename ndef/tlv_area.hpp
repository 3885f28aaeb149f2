// tlv_area.hpp - replacing the NDEF message of a TLV area on a tag that is
// written in units (pages, blocks): where the new NDEF TLV goes, whether it
// fits, and the order of the unit writes. The length is written as zero
// first and for real last, so that a write cut short leaves an empty
// message rather than a message of old and new bytes.
#pragma once

#include "tlv.hpp"

#include <vector>

namespace corvex::ndef {

struct UnitWrite {
    std::size_t unit;
    Bytes bytes;
};

// The largest message the area takes, its control TLVs and reserved bytes
// kept where they are.
std::size_t area_capacity(const TlvLayout &layout);

// `memory` holds the tag from address 0 to the end of the area; the plan
// leaves every unit as it is except those the new NDEF TLV changes, and
// with `clear_old` those where the old NDEF TLV's bytes beyond the new one
// become zero (an erase leaves nothing of the old message). Throws
// TagError when `message` does not fit.
std::vector<UnitWrite> plan_area_write(const Bytes &memory,
                                       const TlvLayout &layout, View message,
                                       std::size_t unit_size,
                                       bool clear_old = false);

} // namespace corvex::ndef
