// slot.hpp - what pcscd asks of each of the reader's two slots, before the
// entry points turn the answers into IFD_* codes.
#pragma once

#include "apdu.hpp"
#include "atr.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvex::pcsc {

enum class Presence : std::uint8_t {
    present,
    absent,
    unknown, // the reader failed to answer
};

// The end of a power-up or an exchange.
enum class Delivery : std::uint8_t {
    done,
    no_card,      // nothing (any more) in the slot
    line_failed,  // the reader did not answer as it should
    short_buffer, // the caller's buffer cannot hold the answer
};

// A card that was lost is reported absent to every presence call from the
// first one after the loss until `window` later: pcscd asks for presence
// before each of its clients' power actions too, and its own poll, which
// alone tells clients that the card left, must still find the slot empty.
// pcscd polls every 400 ms, so one of its polls falls in the window.
class OwedAbsence {
  public:
    static constexpr std::chrono::milliseconds window{600};

    void start() {
        owed_ = true;
        since_.reset();
    }
    // Whether this presence call is to report the slot empty.
    bool owed();

  private:
    bool owed_ = false;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

class CardSlot {
  public:
    virtual ~CardSlot() = default;

    // One poll. A card that was lost (it failed an exchange, or the reader
    // came back) is reported absent for a while (OwedAbsence), even when a
    // card is there again: pcscd then powers the newcomer up rather than
    // taking it for the card it knew.
    virtual Presence presence() = 0;
    // The reader was opened again: nothing known of the slot holds.
    virtual void restart() = 0;
    // Powers the card up (a powered one starts over); atr() is then its ATR.
    virtual Delivery power_up() = 0;
    virtual void power_down() = 0;
    virtual const Atr &atr() const = 0;
    // What the last poll or power up found, without asking the reader.
    virtual bool card_known() const = 0;
    virtual bool powered() const = 0;
    // One command APDU in, its response (data and status word) into
    // `answer`, its length into `size`.
    virtual Delivery transmit(std::span<const std::uint8_t> command,
                              std::span<std::uint8_t> answer,
                              std::size_t &size) = 0;
};

// Hands `bytes` (a response, status word included) to the caller.
Delivery deliver(std::span<const std::uint8_t> bytes,
                 std::span<std::uint8_t> answer, std::size_t &size);
Delivery deliver(const Response &response, std::span<std::uint8_t> answer,
                 std::size_t &size);

// One APDU through a command function of the library (rfCosCommand,
// rfSamCos): an APDU of 4 to CORVEX_MAX_PAYLOAD bytes goes to the card
// unchanged; any other gets 67 00 from the driver. A refusal by the reader
// means the card no longer answers: no_card.
using ApduFunction = int (*)(int icdev, const unsigned char *command,
                             unsigned char length, unsigned char *reply,
                             unsigned char *reply_length);
Delivery carry_apdu(int icdev, ApduFunction function,
                    std::span<const std::uint8_t> command,
                    std::span<std::uint8_t> answer, std::size_t &size);

// An APDU the driver answers itself with a bare status word, for a command
// the slot cannot carry.
Delivery deliver(Sw sw, std::span<std::uint8_t> answer, std::size_t &size);

} // namespace corvex::pcsc
