// slot.cpp - handing responses to pcscd's buffer, never past its end.
#include "slot.hpp"

#include "corvex.h"
#include "outcome.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

void OwedAbsence::start() {
    since_ = std::chrono::steady_clock::now();
    answered_ = false;
}

bool OwedAbsence::owed() {
    if (!since_) {
        return false;
    }
    if (!answered_ || std::chrono::steady_clock::now() - *since_ < window) {
        answered_ = true;
        return true;
    }
    since_.reset();
    return false;
}

Delivery deliver(std::span<const std::uint8_t> bytes,
                 std::span<std::uint8_t> answer, std::size_t &size) {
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
    if (command.size() < 4 || command.size() > CORVEX_MAX_PAYLOAD) {
        return deliver(Sw::wrong_length, answer, size);
    }
    std::array<unsigned char, CORVEX_MAX_REPLY_DATA> reply{};
    unsigned char reply_size = 0;
    const Outcome o =
        outcome_of(icdev, function(icdev, command.data(),
                                   static_cast<unsigned char>(command.size()),
                                   reply.data(), &reply_size));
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
