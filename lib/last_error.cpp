// last_error.cpp - corvex_last_error: each thread's reasons, one per reader.
//
// Kept in static thread-local storage (initial-exec), so that noting a
// reason is one store and no thread's first call allocates, also where the
// library is loaded with dlopen.
#include "corvex.h"
#include "reader.hpp"

namespace corvex {
namespace {

struct Noted {
    int number = 0; // the reader's number; 0 for the default port
    Reason reason = Reason::CORVEX_REASON_NONE;
};

// Index 0 is the default port, 1 .. CORVEX_MAX_READERS the slots, the last
// entry the latest number that named no reader any more.
constexpr int kClosedEntry = CORVEX_MAX_READERS + 1;
[[gnu::tls_model(
    "initial-exec")]] thread_local Noted t_noted[CORVEX_MAX_READERS + 2];

} // namespace

Reason reason_of_result(int result) {
    switch (result) {
    case CORVEX_OK:
        return Reason::CORVEX_REASON_NONE;
    case CORVEX_ERR_PARAM:
        return Reason::CORVEX_REASON_BAD_ARGUMENT;
    case CORVEX_ERR_NO_PORT:
        return Reason::CORVEX_REASON_NO_PORT;
    case CORVEX_ERR_REPLY_LENGTH:
        return Reason::CORVEX_REASON_REPLY_LENGTH;
    case CORVEX_ERR_STATUS:
        return Reason::CORVEX_REASON_STATUS;
    case CORVEX_ERR_OPEN:
        return Reason::CORVEX_REASON_OPEN_FAILED;
    case CORVEX_ERR_NO_CARD:
        return Reason::CORVEX_REASON_NO_CARD;
    default:
        return Reason::CORVEX_REASON_WAIT_FAILED;
    }
}

void note_result(const Reader &r, int number, int result) {
    Reason reason = Reason::CORVEX_REASON_NONE;
    // A positive result is a success too (a card there, a card came).
    if (result < 0) {
        reason = r.reason != Reason::CORVEX_REASON_NONE
                     ? r.reason
                     : reason_of_result(result);
    }
    t_noted[r.index] = {number, reason};
}

void note_closed_number(int number) {
    t_noted[kClosedEntry] = {number, Reason::CORVEX_REASON_NO_PORT};
}

} // namespace corvex

using namespace corvex;

extern "C" int corvex_last_error(int icdev) {
    const Reader *reader = find_reader(icdev);
    if (reader != nullptr && reader->index == 0) {
        return static_cast<int>(t_noted[0].reason);
    }
    // A closed number's last call was the one that found it closed.
    for (int i = kClosedEntry; i >= 1; --i) {
        if (t_noted[i].number == icdev) {
            return static_cast<int>(t_noted[i].reason);
        }
    }
    return static_cast<int>(Reason::CORVEX_REASON_NONE);
}
