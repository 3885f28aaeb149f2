// outcome.cpp - a command function's result, with the status byte behind a
// refusal fetched from the library.
#include "outcome.hpp"

#include "corvex.h"

namespace corvex::pcsc {

Outcome outcome_of(int icdev, int result) {
    if (result == CORVEX_OK) {
        return {Outcome::done, 0};
    }
    unsigned char status = 0;
    if (result == CORVEX_ERR_STATUS &&
        corvex_last_status(icdev, &status) == CORVEX_OK) {
        return {Outcome::refused, status};
    }
    // A reply of the wrong shape is as unusable as none at all.
    return {Outcome::link, 0};
}

} // namespace corvex::pcsc
