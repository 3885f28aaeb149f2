// escape.hpp - what SCardControl reaches besides the cards: the feature
// list (GET_FEATURE_REQUEST) with the TLV properties feature, the TLV
// properties themselves (the largest APDU data the reader carries), and
// the vendor exchange, as the free CCID driver's
// IOCTL_SMARTCARD_VENDOR_IFD_EXCHANGE: in, the reader's command code and
// its payload; out, the reply's status byte and data. Only the reader's
// own controls pass (the buzzer, the LED and the antenna, one payload byte
// each): a command that reaches a card, the keys or the line speed would
// go behind the slots' back.
#pragma once

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

inline constexpr unsigned long vendor_exchange_code = SCARD_CTL_CODE(1);
// As the CCID driver numbers its features' control codes.
inline constexpr unsigned long tlv_properties_code =
    SCARD_CTL_CODE(0x330000 + FEATURE_GET_TLV_PROPERTIES);
// The data of the longest APDU each way: a command of CORVEX_MAX_PAYLOAD
// bytes with its header and Le around the data, and a reply's data less
// its status word.
inline constexpr std::uint32_t max_apdu_data = 246;

enum class Escape : std::uint8_t { done, refused, short_buffer, line_failed };

bool feature_list(std::span<std::uint8_t> out, std::size_t &size);
bool tlv_properties(std::span<std::uint8_t> out, std::size_t &size);
Escape vendor_exchange(int icdev, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, std::size_t &size);

} // namespace corvex::pcsc
