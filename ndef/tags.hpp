// tags.hpp - the NFC Forum tag types, and NDEF on MIFARE Classic, over
// their access interfaces.
#pragma once

#include "access.hpp"
#include "tag.hpp"

#include <optional>
#include <vector>

namespace corvex::ndef {

// Ultralight and NTAG: capability container on page 3, TLV area from
// page 4, NTAG213/215/216 told apart by GET_VERSION. With a `password`
// (4 bytes) the tag is authenticated before it is read; it is wiped when
// the tag goes.
std::unique_ptr<Tag> type2_tag(Type2Access &access,
                               std::optional<Bytes> password = {});
// ISO 15693: capability container of 4 or 8 bytes at block 0, TLV area
// after it, block size from the system information.
std::unique_ptr<Tag> type5_tag(Type5Access &access);
// ISO 14443-4: the NDEF application, its capability container file and
// NDEF file.
std::unique_ptr<Tag> type4_tag(Type4Access &access);

// A key that opens the sectors of a blank MIFARE Classic card for
// `format` (6 bytes; wiped when the tag goes).
struct ClassicOpener {
    bool key_b = false;
    Bytes key;
};
// MIFARE Classic 1K and 4K as phones read it: the MIFARE Application
// Directory, the NDEF sectors it lists. `openers`: the keys `format` tries
// on each sector of a blank card (none: the factory key A ffffffffffff).
std::unique_ptr<Tag> classic_tag(ClassicAccess &access,
                                 std::vector<ClassicOpener> openers = {});

} // namespace corvex::ndef
