// header_cxx.cpp - a C++ caller that includes nothing but corvex.h: the
// declarations keep C linkage, so the unmangled names of the shared library
// resolve, and the result codes are usable as constants.
#include "corvex.h"

namespace {

constexpr int kCodes[] = {
#define CORVEX_CODE_(name, value, text) name,
    CORVEX_RESULT_CODES(CORVEX_CODE_)
#undef CORVEX_CODE_
};
static_assert(sizeof kCodes / sizeof kCodes[0] == 8);
static_assert(CORVEX_ERR_LINK == -7 && CORVEX_ERR_OPEN == -8);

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
    return failures;
}
