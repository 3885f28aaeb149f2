// reader.cpp - the default port, the slots of the opened readers, the
// lookup from `icdev` to a reader, the per-call lock and cancellation.
// Lookups and cancels use atomics only: corvex_cancel must be callable from
// a signal handler.
#include "reader.hpp"

#include <climits>
#include <cstdint>
#include <utility>

#include <unistd.h>

namespace corvex {
namespace {

// The opened readers' ports and buffers, one row per slot. They live apart
// from the Reader objects so that each reader's pointers are plain
// addresses of globals, fixed when the library is loaded.
int g_ports[CORVEX_MAX_READERS];
std::uint8_t g_frames[CORVEX_MAX_READERS][CORVEX_MAX_FRAME];
std::uint8_t g_decode[CORVEX_MAX_READERS][CORVEX_RECE_BUF_SIZE];
std::uint8_t g_reply[CORVEX_MAX_READERS][CORVEX_RECE_BUF_SIZE];
// The default port's request frame: cSendBuf gets a copy where it fits.
std::uint8_t g_default_frame[CORVEX_MAX_FRAME];

template <std::size_t... I> struct SlotTable {
    Reader at[sizeof...(I)]{Reader(static_cast<std::uint8_t>(I + 1),
                                   &g_ports[I], g_frames[I], nullptr,
                                   g_decode[I], g_reply[I])...};
};
template <std::size_t... I>
SlotTable<I...> slot_table_for(std::index_sequence<I...>);
using Slots =
    decltype(slot_table_for(std::make_index_sequence<CORVEX_MAX_READERS>{}));

constinit Reader g_default(0, &fd, g_default_frame, cSendBuf, cReceDataBuf,
                           cReceBuf);
constinit Slots g_slots;
// Numbers count up from 1 and are never reused: a number handed out once
// and since closed must not silently address a later reader, nor the
// default port.
constinit std::atomic<int> g_last_number{0};

} // namespace

Reader &default_reader() {
    return g_default;
}

Reader *slots_begin() {
    return std::begin(g_slots.at);
}

Reader *slots_end() {
    return std::end(g_slots.at);
}

Reader *find_reader(int icdev) {
    if (icdev <= 0 || icdev > g_last_number.load()) {
        return &g_default;
    }
    for (Reader &slot : g_slots.at) {
        if (slot.number.load() == icdev) {
            return &slot;
        }
    }
    return nullptr;
}

Reader *reader_holding(int port) {
    if (port <= 0) {
        return nullptr;
    }
    if (port_of(g_default) == port) {
        return &g_default;
    }
    // A slot being opened or closed (number -1) holds its port too: its
    // number must not be closed as someone else's while its open runs.
    for (Reader &slot : g_slots.at) {
        if (slot.number.load() != 0 && port_of(slot) == port) {
            return &slot;
        }
    }
    return nullptr;
}

Reader *reserve_slot() {
    for (Reader &slot : g_slots.at) {
        int free = 0;
        if (slot.number.compare_exchange_strong(free, -1)) {
            return &slot;
        }
    }
    return nullptr;
}

int publish_slot(Reader &r) {
    int last = g_last_number.load();
    do {
        if (last == INT_MAX) {
            return 0;
        }
    } while (!g_last_number.compare_exchange_weak(last, last + 1));
    r.number.store(last + 1);
    return last + 1;
}

Reader *claim_slot(int number) {
    if (number <= 0) {
        return nullptr;
    }
    for (Reader &slot : g_slots.at) {
        int expected = number;
        if (slot.number.compare_exchange_strong(expected, -1)) {
            return &slot;
        }
    }
    return nullptr;
}

void free_slot(Reader &r) {
    r.number.store(0);
}

// A thread cancelled (pthread_cancel) inside a wait would leave the reader
// locked for good: cancellation waits until the lock is let go.
CallGuard::CallGuard(Reader &r, int icdev) : reader_(r) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state_);
    pthread_mutex_lock(&r.lock);
    begin_call(r);
    r.reason = Reason::CORVEX_REASON_NONE;
    // Checked after the stale cancel is dropped: a closer marks the reader
    // before it cancels, so a cancel meant for this call is never lost.
    addressed_ =
        r.closing.load() == 0 && (&r == &g_default || r.number.load() == icdev);
}

CallGuard::~CallGuard() {
    pthread_mutex_unlock(&reader_.lock);
    pthread_setcancelstate(cancel_state_, nullptr);
}

PortChange::PortChange(Reader &r) : reader_(r) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state_);
    // Counted, so that of two closers the one done first does not let calls
    // start while the other still waits for the lock.
    r.closing.fetch_add(1);
    request_cancel(r);
    pthread_mutex_lock(&r.lock);
    begin_call(r);
    r.reason = Reason::CORVEX_REASON_NONE;
}

PortChange::~PortChange() {
    reader_.closing.fetch_sub(1);
    pthread_mutex_unlock(&reader_.lock);
    pthread_setcancelstate(cancel_state_, nullptr);
}

void request_cancel(Reader &r) {
    // Counted before the descriptor is woken: a waiter that wakes finds the
    // count already raised.
    r.cancels.fetch_add(1);
    const int wake = r.wake.load();
    if (wake >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }
}

namespace {

// Reads the wake-up descriptor empty and notes how far the count had got.
void drain_wake(Reader &r) {
    std::uint64_t count = 0;
    (void)!read(r.wake.load(), &count, sizeof count);
    r.cancels_drained = r.cancels.load();
}

} // namespace

void begin_call(Reader &r) {
    if (r.cancels.load() != r.cancels_drained) {
        drain_wake(r);
    }
    // Read after the drain: a cancel whose wake-up the drain swallowed was
    // counted before this, and one counted after it still wakes the wait.
    r.cancel_base = r.cancels_drained;
}

bool cancelled_since_begin(Reader &r) {
    drain_wake(r);
    return r.cancels_drained != r.cancel_base;
}

} // namespace corvex
