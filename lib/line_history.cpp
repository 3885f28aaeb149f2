// line_history.cpp - the remembered lines: a small table, the oldest entry
// giving way when it is full (it is then the least likely to matter).
#include "line_history.hpp"

#include <algorithm>

#include "clock.hpp"
#include "transceive.hpp"

namespace corvex {
namespace {

struct Remembered {
    LineIdentity identity{};
    std::int64_t failed_at = 0;
    std::int64_t last_input = 0;
    bool used = false;
};

// Every port open at once, and as many closed ones again.
Remembered g_lines[2 * (CORVEX_MAX_READERS + 1)];

// A late reply begins within kSettle of the failure, and a frame that
// pauses longer than kGapTimeout has been given up: after both, nothing of
// it can still arrive.
std::int64_t matters_until(const Remembered &m) {
    return std::max(m.failed_at + kSettle, m.last_input) + kGapTimeout;
}

} // namespace

void remember_line(const Reader &r) {
    const bool inside = r.line.receive.g_cPackageStarted != 0;
    if (!r.identity.known() || (!r.line.unsettled && !inside)) {
        return;
    }
    Remembered *place = nullptr;
    for (Remembered &m : g_lines) {
        if (!m.used || m.identity == r.identity) {
            place = &m;
            break;
        }
    }
    if (place == nullptr) {
        place = std::min_element(std::begin(g_lines), std::end(g_lines),
                                 [](const Remembered &a, const Remembered &b) {
                                     return matters_until(a) < matters_until(b);
                                 });
    }
    place->identity = r.identity;
    place->failed_at = r.line.unsettled ? r.line.failed_at : r.line.last_input;
    place->last_input = r.line.last_input;
    place->used = true;
}

void recall_line(Reader &r, const LineIdentity &identity) {
    r.line = Line{};
    for (Remembered &m : g_lines) {
        if (!m.used || !identity.known() || m.identity != identity) {
            continue;
        }
        m.used = false;
        if (now() < matters_until(m)) {
            r.line.unsettled = true;
            r.line.uncertain = true;
            r.line.failed_at = m.failed_at;
            r.line.last_input = m.last_input;
        }
        return;
    }
}

} // namespace corvex
