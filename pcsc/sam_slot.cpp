// sam_slot.cpp - reset and APDU exchange with the SAM.
#include "sam_slot.hpp"

#include "corvex.h"
#include "log.hpp"
#include "outcome.hpp"

#include <array>

namespace corvex::pcsc {

// Scans for a SAM and refreshes the cached presence and ATR. A failed scan returns before either
// is touched, so the last known state survives a line error.
Presence SamSlot::reset() {
    corvex_card sam{};
    std::size_t found = 0;
    if (corvex_scan(icdev_, &sam, 1, &found, CORVEX_SCAN_SAM) != CORVEX_OK) {
        return Presence::unknown;
    }
    const bool was_present = present_;
    present_ = found > 0 && sam.atr_length > 0;
    if (present_) {
        atr_.assign(std::span(sam.atr, sam.atr_length));
    }
    if (present_ != was_present) {
        ifd_log(log_info, present_ ? "SAM found" : "SAM removed");
    }
    return present_ ? Presence::present : Presence::absent;
}

Presence SamSlot::presence() {
    if (absence_.owed()) {
        return Presence::absent;
    }
    // A powered SAM is answered from the cache without a scan, and the countdown stands still
    // meanwhile.
    if (powered_ || until_check_ > 0) {
        until_check_ -= powered_ ? 0 : 1;
        return present_ ? Presence::present : Presence::absent;
    }
    const Presence p = reset();
    if (p != Presence::unknown) {
        // This poll counts as one of check_every: a value of 10 would give nine cached answers
        // before the next scan. After an unknown result the count stays at 0, so the next poll
        // scans again.
        until_check_ = check_every - 1;
    }
    return p;
}

void SamSlot::restart() {
    powered_ = false;
    present_ = false;
    absence_.start();
    until_check_ = 0;
}

Delivery SamSlot::power_up() {
    switch (reset()) {
    case Presence::present:
        powered_ = true;
        return Delivery::done;
    case Presence::absent:
        return Delivery::no_card;
    case Presence::unknown:
        break;
    }
    return Delivery::line_failed;
}

Delivery SamSlot::transmit(std::span<const std::uint8_t> command,
                           std::span<std::uint8_t> answer, std::size_t &size) {
    if (!powered_ || !present_) {
        return Delivery::no_card;
    }
    const Delivery d = carry_apdu(icdev_, rfSamCos, command, answer, size);
    // The owed absence makes presence() report the loss first, and the zeroed countdown lets a
    // scan follow once that is done.
    if (d == Delivery::no_card) {
        present_ = false;
        powered_ = false;
        absence_.start();
        until_check_ = 0;
        ifd_log(log_info, "SAM lost");
    }
    return d;
}

} // namespace corvex::pcsc
