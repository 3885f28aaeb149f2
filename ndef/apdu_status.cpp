// apdu_status.cpp - the status words a Type 4 tag answers with.
#include "apdu_status.hpp"

#include <cstdio>

namespace corvex::ndef {

// Formats a status word as four lowercase hex digits and adds a phrase in parentheses when a fixed
// table holds exactly that value. The lookup is a linear search with no ranges or wildcards, so
// 0x6A82 gives "6a82 (file or application not found)" while 0x6A83 gives just "6a83".
std::string status_word_text(std::uint16_t sw) {
    struct Known {
        std::uint16_t sw;
        const char *text;
    };
    static constexpr Known known[] = {
        {0x9000, "done"},
        {0x6281, "part of the data may be corrupted"},
        {0x6282, "end of file reached before Le bytes"},
        {0x6581, "memory failure"},
        {0x6700, "wrong length"},
        {0x6982, "security status not satisfied"},
        {0x6985, "conditions of use not satisfied"},
        {0x6986, "command not allowed, no file selected"},
        {0x6A80, "wrong data"},
        {0x6A81, "function not supported"},
        {0x6A82, "file or application not found"},
        {0x6A84, "not enough memory in the file"},
        {0x6A86, "wrong P1 P2"},
        {0x6B00, "offset outside the file"},
        {0x6D00, "instruction not supported"},
        {0x6E00, "class not supported"},
    };
    // Four digits and the terminator take five of the eight bytes; %04x pads, so 0x0090 prints as
    // "0090".
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", sw);
    for (const Known &k : known)
        if (k.sw == sw)
            return std::string(hex) + " (" + k.text + ")";
    return hex;
}

} // namespace corvex::ndef
