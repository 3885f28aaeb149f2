// apdu.hpp - a command APDU as a client sends it (ISO 7816-4 short form),
// split into header, command data and Le without copying, and the response
// the driver builds for the commands it answers itself. Pure: no I/O.
//
//   CLA INS P1 P2                 case 1
//   CLA INS P1 P2 Le              case 2 (Le 00 means 256)
//   CLA INS P1 P2 Lc DATA         case 3 (Lc 01..FF)
//   CLA INS P1 P2 Lc DATA Le      case 4
//
// Anything else (fewer than four bytes, an Lc that does not match the
// length, the extended form with its leading 00) is malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvex::pcsc {

struct Apdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::span<const std::uint8_t> data; // empty in cases 1 and 2
    std::optional<std::size_t> le;      // 1..256, absent in cases 1 and 3

    // nullopt for a malformed APDU.
    static std::optional<Apdu> parse(std::span<const std::uint8_t> bytes);
};

// Status words the driver answers with.
enum class Sw : std::uint16_t {
    ok = 0x9000,
    end_of_data = 0x6282,        // fewer bytes than Le asked for
    failed = 0x6300,             // the operation failed (authentication)
    wrong_length = 0x6700,       // Lc, or a command's length
    not_authenticated = 0x6982,  // security status not satisfied
    key_type_unknown = 0x6986,   // general authenticate: not key A or B
    key_number_invalid = 0x6988, // no such key slot, or nothing loaded
    not_supported = 0x6A81,      // function not supported
    wrong_p1p2 = 0x6B00,         // an address or parameter out of range
    wrong_le = 0x6C00,           // + the number of bytes available
};

// Response data and status word, as the driver hands it back to pcscd.
class Response {
  public:
    static constexpr std::size_t max_data = 256;

    // Appends; false (and nothing appended) when it would not fit.
    bool append(std::span<const std::uint8_t> bytes);
    void set_status(Sw sw, std::uint8_t low = 0);

    std::size_t size() const { return length_ + 2; }
    // Copies data and status word; false when `out` is too small.
    bool copy_to(std::span<std::uint8_t> out) const;

  private:
    std::array<std::uint8_t, max_data> data_{};
    std::size_t length_ = 0;
    std::uint16_t status_ = static_cast<std::uint16_t>(Sw::ok);
};

} // namespace corvex::pcsc
