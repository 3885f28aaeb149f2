// command.hpp - the one pattern every command function follows:
//
//   0. find the reader `icdev` names and hold its lock for the whole call
//      (run), or go on under a lock held already (run_held)
//   1. no open port             -> CORVEX_ERR_NO_PORT, nothing read or sent
//   2. build the payload        (after the port test: caller memory is read
//                                only when a request will really go out)
//   3. encode into its frame    -> CORVEX_ERR_PARAM when it cannot be framed
//   4. transceive               -> the link's CORVEX_ERR_LINK unchanged
//   5. status byte not 0        -> CORVEX_ERR_STATUS, nothing copied
//   6. the reply's shape        -> status-only, data, or fixed-length
//
// A catalogue entry (command_table.hpp) names the command code and the reply
// shape; the function body only lays out the payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_table.hpp"
#include "corvex.h"
#include "frame_codec.hpp"
#include "reader.hpp"

namespace corvex {

// The request payload, laid out field by field, in a local buffer or, where a
// command sends the caller's bytes as they are, pointing at them.
class Request {
  public:
    Request() = default;
    Request(const Request &) = delete; // data_ may point into itself
    Request &operator=(const Request &) = delete;

    Request &byte(std::uint8_t b);
    Request &bytes(const std::uint8_t *p, std::size_t n);
    // The payload is exactly the caller's n bytes, sent without a copy.
    void borrow(const std::uint8_t *p, std::size_t n);

    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    // Longer than one frame's length byte can describe.
    bool too_long() const { return too_long_; }
    void wipe();

  private:
    std::uint8_t local_[kMaxRequestPayload];
    const std::uint8_t *data_ = local_; // local_, or the caller's bytes
    std::size_t size_ = 0;
    bool too_long_ = false;
};

// Where a data or fixed-length reply goes; `length` may be null for the
// commands that report no count.
struct Out {
    std::uint8_t *data = nullptr;
    std::uint8_t *length = nullptr;
};

// Steps 3 to 6 for a payload already built, the reader's lock held.
int exchange(Reader &reader, const Command &command, Request &request, Out out);

// Tells the reader on `reader`'s freshly opened port its line speed (the
// lock held). Returns the command's result.
int tell_line_speed(Reader &reader, int baud);

inline constexpr auto no_payload = [](Request &) {};

// Steps 1 to 6 on a reader whose lock the caller holds already: the card
// layer makes several exchanges under one lock. `build(request)` lays out
// the payload once the port test has passed.
template <class Build>
int run_held(Reader &reader, const Command &command, Build &&build,
             Out out = {}) {
    if (port_of(reader) <= 0) {
        return CORVEX_ERR_NO_PORT;
    }
    Request request;
    build(request);
    return exchange(reader, command, request, out);
}

// The whole pattern, the lock taken for the one exchange.
template <class Build>
int run(int icdev, const Command &command, Build &&build, Out out = {}) {
    return with_reader(icdev, [&](Reader &reader) -> int {
        return run_held(reader, command, build, out);
    });
}

} // namespace corvex
