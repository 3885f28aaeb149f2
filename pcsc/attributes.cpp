// attributes.cpp - SCardGetAttrib's answers.
#include "attributes.hpp"

#include "corvex.h"

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace corvex::pcsc {

namespace {

// PC/SC's channel types: 0x0001 a serial port.
constexpr std::uint32_t serial_channel = 0x00010000;
// An array, not a pointer, so that sizeof below counts the text and its NUL: 7 bytes.
constexpr char vendor_name[] = "Corvex";

// The other two overloads end here. An attribute is written whole or not at all, and on
// short_buffer `size` keeps the value the caller put in it. Empty `bytes` fit any buffer and give
// a length of 0.
AttributeAnswer give(std::span<const std::uint8_t> bytes,
                     std::span<std::uint8_t> out, std::size_t &size) {
    if (out.size() < bytes.size()) {
        return AttributeAnswer::short_buffer;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    size = bytes.size();
    return AttributeAnswer::given;
}

// A DWORD attribute, in the host's order as pcsc-lite hands them over.
AttributeAnswer give(std::uint32_t value, std::span<std::uint8_t> out,
                     std::size_t &size) {
    std::uint8_t bytes[sizeof value];
    std::copy_n(reinterpret_cast<const std::uint8_t *>(&value), sizeof value,
                bytes);
    return give(bytes, out, size);
}

AttributeAnswer give(std::uint8_t value, std::span<std::uint8_t> out,
                     std::size_t &size) {
    // The span points at the by-value parameter, which lives until this call returns; the byte has
    // been copied out by then.
    return give(std::span(&value, 1), out, size);
}

} // namespace

// Links are followed first, so a stable alias such as a udev link gives the number of the real
// device. When realpath fails, for example because the device is unplugged, the path is used as it
// was given.
std::uint32_t channel_id(const std::string &path) {
    char real[PATH_MAX];
    const std::string_view name = realpath(path.c_str(), real) != nullptr
                                      ? std::string_view(real)
                                      : std::string_view(path);
    // Walks back over the trailing digits: in "/dev/ttyUSB12" it stops after the B and leaves
    // "12". A name made of digits alone stops at 0.
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
        --digits;
    }
    const std::string_view number = name.substr(digits);
    // Four digits are at most 9999, which fits the 16 bits below the channel type. No digits, or
    // more than four, give the bare type, the same answer as for port 0.
    if (number.empty() || number.size() > 4) {
        return serial_channel;
    }
    std::uint32_t n = 0;
    for (char c : number) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Port 12 gives 0x0001000C.
    return serial_channel | (n & 0xFFFF);
}

AttributeAnswer attribute(Reader &reader, Slot s, unsigned long tag,
                          std::span<std::uint8_t> out, std::size_t &size) {
    const CardSlot &slot = reader.slot(s);
    switch (tag) {
    case SCARD_ATTR_ATR_STRING:
        // Without power there is no current ATR; the answer is still `given`, with length 0, not
        // `unknown`.
        if (!slot.powered()) {
            return give(std::span<const std::uint8_t>(), out, size);
        }
        return give(std::span(slot.atr().bytes.data(), slot.atr().size), out,
                    size);
    case SCARD_ATTR_ICC_PRESENCE:
        // 2: present (PC/SC's "present and swallowed" where a reader
        // swallows cards; this one does not).
        return give(static_cast<std::uint8_t>(slot.card_known() ? 2 : 0), out,
                    size);
    // Separate from presence: a card that is known but not powered answers 2 there and 0 here.
    case SCARD_ATTR_ICC_INTERFACE_STATUS:
        return give(static_cast<std::uint8_t>(slot.powered() ? 1 : 0), out,
                    size);
    case SCARD_ATTR_VENDOR_NAME:
        // With its terminating NUL, as applications print it.
        return give(
            std::span(reinterpret_cast<const std::uint8_t *>(vendor_name),
                      sizeof vendor_name),
            out, size);
    // Version 1.2.3 would give 0x01020003.
    case SCARD_ATTR_VENDOR_IFD_VERSION:
        // 0xMMmmbbbb: the driver's version, the build number its patch.
        return give(static_cast<std::uint32_t>(CORVEX_VERSION_MAJOR << 24 |
                                               CORVEX_VERSION_MINOR << 16 |
                                               CORVEX_VERSION_PATCH),
                    out, size);
    case SCARD_ATTR_CHANNEL_ID:
        // The path is resolved anew on each request, so the number follows a link that has since
        // moved to another port.
        return give(channel_id(reader.name().path), out, size);
    case SCARD_ATTR_MAXINPUT:
        return give(static_cast<std::uint32_t>(CORVEX_MAX_PAYLOAD), out, size);
    default:
        break;
    }
    // The reader has no serial number to read: VENDOR_IFD_SERIAL_NO too.
    return AttributeAnswer::unknown;
}

} // namespace corvex::pcsc
