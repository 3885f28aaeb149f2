// protocol.hpp - what the simulated reader's wire side and its reader model
// share: one decoded request, one reply, and the reader's behaviour between
// them. The wire side (framing, pseudo-terminal, faults) never looks inside a
// request; the reader model never sees a byte of framing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvex::sim {

using Bytes = std::vector<std::uint8_t>;

// A request as the reader decoded it off the line.
struct Request {
    std::uint8_t code = 0;
    Bytes payload;
};

// The reader's answer: status 0 is success, any other value a failure.
struct Reply {
    std::uint8_t status = 0;
    Bytes data;
};

// The reader's behaviour: one reply per request, or none at all (the reader
// stays silent and the host times out).
class Handler {
  public:
    virtual ~Handler() = default;
    virtual std::optional<Reply> handle(const Request &request) = 0;
};

} // namespace corvex::sim
