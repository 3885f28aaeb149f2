// card_api.cpp - the exported calls of the card layer: scan, activate,
// presence and the wait, each holding the reader for all its exchanges.
// The cards of a scan are gathered on the stack (at most one per probe)
// and copied out only when it succeeded.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <time.h>

#include "card_identity.hpp"
#include "card_probes.hpp"
#include "corvex.h"
#include "reader.hpp"

using namespace corvex;
using namespace corvex::cards;

namespace {

constexpr unsigned kKnownFlags = CORVEX_SCAN_ALL | CORVEX_SCAN_FIRST |
                                 CORVEX_SCAN_FIELD_KEPT |
                                 CORVEX_SCAN_MODE_RESETS;
constexpr std::int64_t kNanosPerMilli = 1000 * 1000;

std::int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 * kNanosPerMilli +
           t.tv_nsec;
}

int scan(Reader &r, unsigned flags, Found &found) {
    Field field;
    // Taken as reset already: only the modes are set.
    field.reset = (flags & CORVEX_SCAN_FIELD_KEPT) != 0;
    field.mode_resets = (flags & CORVEX_SCAN_MODE_RESETS) != 0;
    for (const Probe &probe : probes()) {
        if ((flags & probe.bit) == 0) {
            continue;
        }
        int result = prepare_field(r, field, probe);
        if (result != CORVEX_OK) {
            return result;
        }
        result = probe.find(r, found);
        if (result < 0) {
            return result;
        }
        if (result == 1 && (flags & CORVEX_SCAN_FIRST) != 0) {
            break;
        }
    }
    return CORVEX_OK;
}

int activate(Reader &r, const corvex_card &card) {
    const Probe &probe = *probe_of(card.probe);
    Field field;
    const int result = prepare_field(r, field, probe);
    return result == CORVEX_OK ? probe.activate(r, card) : result;
}

// Whether the held card is gone: corvex_card_present, or where that
// cannot tell, the card activated again.
int gone(Reader &r, const corvex_card &card) {
    const int present = probe_of(card.probe)->present(r, card);
    if (present != CORVEX_CARD_UNCHECKED) {
        return present < 0 ? present : present == CORVEX_CARD_GONE ? 1 : 0;
    }
    const int again = activate(r, card);
    if (again == CORVEX_ERR_NO_CARD) {
        return 1;
    }
    return again < 0 ? again : 0;
}

// Sleeps until `until`, as an exchange waits: true when that moment came;
// false, with the reason, when a cancel made since the call began, the
// caller's watched descriptor or a signal whose handler ran ended it first.
bool rest(Reader &r, std::int64_t until) {
    for (;;) {
        const std::int64_t left = until - now();
        if (left <= 0) {
            return true;
        }
        const timespec timeout{
            static_cast<time_t>(left / (1000 * kNanosPerMilli)),
            static_cast<long>(left % (1000 * kNanosPerMilli))};
        // poll skips a negative descriptor (no watch).
        pollfd set[2] = {{r.wake.load(), POLLIN, 0}, {r.watch, POLLIN, 0}};
        const int ready = ppoll(set, 2, &timeout, nullptr);
        if (ready < 0) {
            r.reason = errno == EINTR ? Reason::CORVEX_REASON_INTERRUPTED
                                      : Reason::CORVEX_REASON_WAIT_FAILED;
            return false;
        }
        if (set[0].revents != 0 && cancelled_since_begin(r)) {
            r.reason = Reason::CORVEX_REASON_CANCELLED;
            return false;
        }
        if (set[1].revents != 0) {
            r.reason = Reason::CORVEX_REASON_INTERRUPTED;
            return false;
        }
        // Else a wake-up from a cancel older than this call.
    }
}

// The reader `icdev` with an open port, under its lock.
// A card that did not answer is the call's reason, whatever the exchange
// that found it out said.
template <class Call> int on_open_reader(int icdev, Call &&call) {
    return with_reader(icdev, [&](Reader &r) -> int {
        if (port_of(r) <= 0) {
            return CORVEX_ERR_NO_PORT;
        }
        const int result = call(r);
        if (result == CORVEX_ERR_NO_CARD) {
            r.reason = Reason::CORVEX_REASON_NO_CARD;
        }
        return result;
    });
}

// Arguments refused before anything is sent, noted as any call's result.
int refused(int icdev) {
    return with_reader(icdev, [](Reader &r) {
        r.reason = Reason::CORVEX_REASON_BAD_ARGUMENT;
        return CORVEX_ERR_PARAM;
    });
}

bool usable(const corvex_card *card) {
    return card != nullptr && filled_by_scan(*card);
}

} // namespace

extern "C" {

int corvex_scan(int icdev, corvex_card *cards, size_t capacity, size_t *found,
                unsigned flags) {
    if (found == nullptr || (cards == nullptr && capacity > 0) ||
        (flags & ~kKnownFlags) != 0) {
        return refused(icdev);
    }
    return on_open_reader(icdev, [&](Reader &r) -> int {
        Found all;
        const int result = scan(r, flags, all);
        if (result != CORVEX_OK) {
            return result;
        }
        std::copy_n(all.cards, std::min(capacity, all.count), cards);
        *found = all.count;
        return CORVEX_OK;
    });
}

int corvex_activate(int icdev, const corvex_card *card) {
    if (!usable(card)) {
        return refused(icdev);
    }
    return on_open_reader(icdev, [&](Reader &r) { return activate(r, *card); });
}

int corvex_card_present(int icdev, const corvex_card *card) {
    if (!usable(card)) {
        return refused(icdev);
    }
    return on_open_reader(icdev, [&](Reader &r) {
        return probe_of(card->probe)->present(r, *card);
    });
}

int corvex_wait_card(int icdev, const corvex_card *held, int timeout_ms,
                     corvex_card *arrived, unsigned flags) {
    if (timeout_ms < -1 || (held != nullptr && !usable(held)) ||
        (held == nullptr &&
         (arrived == nullptr || (flags & ~kKnownFlags) != 0))) {
        return refused(icdev);
    }
    const std::int64_t start = now();
    return on_open_reader(icdev, [&](Reader &r) -> int {
        for (;;) {
            if (held != nullptr) {
                const int left = gone(r, *held);
                if (left != 0) {
                    return left;
                }
            } else {
                Found first;
                const int result = scan(r, flags | CORVEX_SCAN_FIRST, first);
                if (result != CORVEX_OK) {
                    return result;
                }
                if (first.count > 0) {
                    *arrived = first.cards[0];
                    return 1;
                }
            }
            std::int64_t next = now() + CORVEX_WAIT_PERIOD_MS * kNanosPerMilli;
            if (timeout_ms >= 0) {
                const std::int64_t end = start + timeout_ms * kNanosPerMilli;
                if (now() >= end) {
                    return 0;
                }
                next = std::min(next, end);
            }
            if (!rest(r, next)) {
                return CORVEX_ERR_LINK;
            }
        }
    });
}

} // extern "C"
