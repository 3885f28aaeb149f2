// escape.cpp - the feature list, the TLV properties and the vendor
// exchange.
#include "escape.hpp"

#include "corvex.h"
#include "outcome.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

namespace {

// Ties max_apdu_data to the library's limits at compile time: 246 data bytes, five of header and
// length before them and Le after make a 252-byte payload, and 246 plus the two status bytes must
// fit a reply.
static_assert(max_apdu_data + 6 == CORVEX_MAX_PAYLOAD);
static_assert(max_apdu_data + 2 <= CORVEX_MAX_REPLY_DATA);

using Control = int (*)(int icdev, unsigned char value);

// The reader's own controls, by command code.
struct Passed {
    std::uint8_t code;
    Control call;
};
constexpr std::array<Passed, 3> passed = {{
    {0x1D, rfBeep},
    {0x6A, rfLight},
    {0x05, rfAntennaSta},
}};

// All or nothing: when `out` is too small, neither it nor `size` is touched.
bool put(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out,
         std::size_t &size) {
    if (out.size() < bytes.size()) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    size = bytes.size();
    return true;
}

} // namespace

// One TLV: the feature's tag, 4, its control code most significant byte
// first.
bool feature_list(std::span<std::uint8_t> out, std::size_t &size) {
    const std::uint32_t code = tlv_properties_code;
    const std::array<std::uint8_t, 6> tlv = {
        FEATURE_GET_TLV_PROPERTIES,
        4,
        static_cast<std::uint8_t>(code >> 24),
        static_cast<std::uint8_t>(code >> 16),
        static_cast<std::uint8_t>(code >> 8),
        static_cast<std::uint8_t>(code)};
    return put(tlv, out, size);
}

// Each property: its tag, its length, its value least significant byte
// first.
bool tlv_properties(std::span<std::uint8_t> out, std::size_t &size) {
    // The value 246 goes out as F6 00 00 00.
    const std::array<std::uint8_t, 6> tlv = {
        PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize,
        4,
        static_cast<std::uint8_t>(max_apdu_data),
        static_cast<std::uint8_t>(max_apdu_data >> 8),
        static_cast<std::uint8_t>(max_apdu_data >> 16),
        static_cast<std::uint8_t>(max_apdu_data >> 24)};
    return put(tlv, out, size);
}

Escape vendor_exchange(int icdev, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, std::size_t &size) {
    const auto p =
        std::find_if(passed.begin(), passed.end(), [&](const Passed &x) {
            // The emptiness test comes first because in[0] needs a byte; empty input matches no
            // entry and ends up refused.
            return !in.empty() && x.code == in[0];
        });
    // Exactly a code and one payload byte: 1D alone, or followed by two bytes, is refused.
    if (p == passed.end() || in.size() != 2) {
        return Escape::refused;
    }
    // Tested before the call, so a caller without room for the status gets its error with the
    // reader's state unchanged.
    if (out.empty()) {
        return Escape::short_buffer;
    }
    const Outcome o = outcome_of(icdev, p->call(icdev, in[1]));
    // Only a link failure leaves no status to report; a command the reader refuses still counts as
    // done, its status telling the client.
    if (o.kind == Outcome::link) {
        return Escape::line_failed;
    }
    out[0] = o.status;
    size = 1;
    return Escape::done;
}

} // namespace corvex::pcsc
