// slot.cpp - handing responses to pcscd's buffer, never past its end.
#include "slot.hpp"

#include "corvex.h"
#include "outcome.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

// The clock starts at the first call after start(), not at the loss. With calls at 0, 400 and 650
// ms the answers are true, true and false; the last one clears owed_, so later calls return false
// at once until start() is called again.
bool OwedAbsence::owed() {
    if (!owed_) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!since_) {
        since_ = now;
    }
    owed_ = now - *since_ < window;
    return owed_;
}

Delivery deliver(std::span<const std::uint8_t> bytes,
                 std::span<std::uint8_t> answer, std::size_t &size) {
    // The size is checked before anything is written, so a short buffer leaves both `answer` and
    // `size` as they were.
    if (answer.size() < bytes.size()) {
        return Delivery::short_buffer;
    }
    std::copy(bytes.begin(), bytes.end(), answer.begin());
    size = bytes.size();
    return Delivery::done;
}

Delivery deliver(const Response &response, std::span<std::uint8_t> answer,
                 std::size_t &size) {
    if (!response.copy_to(answer)) {
        return Delivery::short_buffer;
    }
    size = response.size();
    return Delivery::done;
}

Delivery deliver(Sw sw, std::span<std::uint8_t> answer, std::size_t &size) {
    Response r;
    r.set_status(sw);
    return deliver(r, answer, size);
}

Delivery carry_apdu(int icdev, ApduFunction function,
                    std::span<const std::uint8_t> command,
                    std::span<std::uint8_t> answer, std::size_t &size) {
    // The length is narrowed to unsigned char for the call below, so the upper bound has to stay
    // within 255.
    if (command.size() < 4 || command.size() > CORVEX_MAX_PAYLOAD) {
        return deliver(Sw::wrong_length, answer, size);
    }
    std::array<unsigned char, CORVEX_MAX_REPLY_DATA> reply{};
    unsigned char reply_size = 0;
    const Outcome o =
        outcome_of(icdev, function(icdev, command.data(),
                                   static_cast<unsigned char>(command.size()),
                                   reply.data(), &reply_size));
    // A refusal is sorted out before the general failure test, because it means the card is gone,
    // while the other failures are put down to the line.
    if (o.kind == Outcome::refused) {
        return Delivery::no_card;
    }
    // A response has at least its status word.
    if (!o.ok() || reply_size < 2) {
        return Delivery::line_failed;
    }
    return deliver(std::span(reply).first(reply_size), answer, size);
}

} // namespace corvex::pcsc
