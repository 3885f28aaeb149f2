// status_word.cpp - the status words of ISO/IEC 7816-4, the exact ones
// first, then the groups their first byte names.
#include "status_word.hpp"

namespace corvex::tool {

namespace {

// Turns the two status bytes of a card's response into English text. The bytes are joined into one
// 16-bit value and looked up in a table of exact codes; on no match a switch on the first byte
// picks the text of its group, in some cases with a number taken from the second byte. No state is
// kept between calls, and a pair that fits neither step still gets a text.
struct Exact {
    std::uint16_t sw;
    const char *meaning;
};

// Searched from the top, so the order of the rows does not matter as long as each value appears
// once: a duplicate further down would never be reached.
constexpr Exact kExact[] = {
    {0x9000, "success"},
    {0x6281, "warning: part of the returned data may be corrupted"},
    {0x6282, "warning: end of file or record reached before Le bytes"},
    {0x6283, "warning: selected file deactivated"},
    {0x6284, "warning: file control information not formatted"},
    {0x6581, "memory failure"},
    {0x6700, "wrong length"},
    {0x6881, "logical channel not supported"},
    {0x6882, "secure messaging not supported"},
    {0x6981, "command incompatible with the file structure"},
    {0x6982, "security status not satisfied"},
    {0x6983, "authentication method blocked"},
    {0x6984, "reference data not usable"},
    {0x6985, "conditions of use not satisfied"},
    {0x6986, "command not allowed (no current EF)"},
    {0x6987, "expected secure messaging data objects missing"},
    {0x6988, "incorrect secure messaging data objects"},
    {0x6A80, "incorrect parameters in the data field"},
    {0x6A81, "function not supported"},
    {0x6A82, "file or application not found"},
    {0x6A83, "record not found"},
    {0x6A84, "not enough memory space in the file"},
    {0x6A86, "incorrect parameters P1-P2"},
    {0x6A88, "referenced data not found"},
    {0x6B00, "wrong parameters P1-P2"},
    {0x6D00, "instruction not supported"},
    {0x6E00, "class not supported"},
    {0x6F00, "no precise diagnosis"},
};

} // namespace

std::string status_word_meaning(std::uint8_t sw1, std::uint8_t sw2) {
    const auto sw = static_cast<std::uint16_t>(sw1 << 8 | sw2);
    // Has to run before the switch: 0x6282 gets its own text here, while 0x6290, which has no row,
    // goes on to the 0x62 group.
    for (const auto &e : kExact)
        if (e.sw == sw)
            return e.meaning;
    const std::string n = std::to_string(sw2);
    switch (sw1) {
    case 0x61:
        return n + " more bytes to fetch with GET RESPONSE";
    case 0x6C:
        return "wrong Le: " + n + " bytes are available";
    case 0x63:
        // A high nibble of C makes the low nibble a counter: 0x63C3 gives "3 tries left". Another
        // second byte, as in 0x6300, gets the general warning below.
        if ((sw2 & 0xF0) == 0xC0)
            return "verification failed, " + std::to_string(sw2 & 0x0F) +
                   " tries left";
        return "warning: state of non-volatile memory changed";
    case 0x62:
        return "warning: state of non-volatile memory unchanged";
    case 0x64:
        return "execution error, non-volatile memory unchanged";
    case 0x65:
        return "execution error, non-volatile memory changed";
    case 0x66:
        return "security-related issue";
    case 0x67:
        return "wrong length";
    case 0x68:
        return "functions in CLA not supported";
    case 0x69:
        return "command not allowed";
    case 0x6A:
        return "wrong parameters P1-P2";
    case 0x90:
    case 0x91:
        return "success, with application-specific information";
    // Also reached by a first byte that is known only from an exact row: 0x6D00 matched above,
    // 0x6D01 ends here.
    default:
        return "not a status word of ISO/IEC 7816-4";
    }
}

} // namespace corvex::tool
