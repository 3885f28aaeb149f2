// header_cxx.cpp - a C++ caller that includes nothing but corvex.h: the
// declarations keep C linkage, so the unmangled names of the shared library
// resolve, and the result codes are usable as constants.
#include "corvex.h"

#include <cstddef>

namespace {

constexpr int kCodes[] = {
#define CORVEX_CODE_(name, value, text) name,
    CORVEX_RESULT_CODES(CORVEX_CODE_)
#undef CORVEX_CODE_
};
static_assert(sizeof kCodes / sizeof kCodes[0] == 9);
static_assert(CORVEX_ERR_LINK == -7 && CORVEX_ERR_OPEN == -8 &&
              CORVEX_ERR_NO_CARD == -9);

// A card's layout is fixed for good: later fields come out of `reserved`,
// so callers built against this header keep working with later libraries.
static_assert(sizeof(corvex_card) == 256);
static_assert(offsetof(corvex_card, probe) == 2 &&
              offsetof(corvex_card, uid) == 6 &&
              offsetof(corvex_card, ats) == 20 &&
              offsetof(corvex_card, pages) == 94 &&
              offsetof(corvex_card, blocks) == 116 &&
              offsetof(corvex_card, atr) == 120 &&
              offsetof(corvex_card, frame_size) == 170 &&
              offsetof(corvex_card, reserved) == 172);
static_assert(CORVEX_CARD_LAYOUT == 1);

} // namespace

int main() {
    unsigned char ver[2] = {0xFF, 0xFF};
    int failures = 0;
    if (rfLibver(0, ver) != CORVEX_OK || ver[0] != 0x00 || ver[1] != 0x01) {
        ++failures;
    }
    if (fd != 0 || rfAntennaSta(0, 1) != CORVEX_ERR_NO_PORT ||
        rfClosePort() != CORVEX_OK) {
        ++failures;
    }
    if (SendDataGroup(0, 0x29, nullptr, 0) != 8 || cSendBuf[3] != 0x10) {
        ++failures;
    }
    corvex_card card{};
    std::size_t found = 1;
    if (corvex_scan(0, &card, 1, &found, CORVEX_SCAN_ALL) !=
            CORVEX_ERR_NO_PORT ||
        found != 1) {
        ++failures;
    }
    return failures;
}
