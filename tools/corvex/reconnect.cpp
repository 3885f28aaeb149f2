// reconnect.cpp - telling a device gone from other failures, and the
// attempts at opening it again.
#include "reconnect.hpp"

#include "corvex.h"

namespace corvex::tool {

bool Reconnecting::went_away() {
    if (corvex_last_error(session_.icdev()) != CORVEX_REASON_DEVICE_GONE) {
        return false;
    }
    away_ = true;
    why_ = reason_text(session_.icdev());
    return true;
}

bool Reconnecting::came_back() {
    if (away_ && session_.reopen()) {
        away_ = false;
    }
    return !away_;
}

} // namespace corvex::tool
