// uid_card.hpp - the cards the reader only reads an identifier from: a
// FeliCa card (its 8-byte IDm, 0x81) and a name card (its UID, 0x82).
#pragma once

#include "../protocol.hpp"
#include "status.hpp"

namespace corvex::sim {

class UidCard {
  public:
    // `request_size`: the payload the command carries (0 for FeliCa, one
    // parameter byte the reader ignores for the name card).
    UidCard(Bytes uid, std::size_t request_size)
        : uid_(std::move(uid)), request_size_(request_size) {}

    Reply handle(const Request &request) const {
        if (request.payload.size() != request_size_) {
            return fail(status::bad_param);
        }
        return ok(uid_);
    }
    const Bytes &uid() const { return uid_; }

  private:
    Bytes uid_;
    std::size_t request_size_;
};

} // namespace corvex::sim
