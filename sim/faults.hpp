// faults.hpp - misbehaviour the server applies to a reader model's replies:
// late, trickled, noisy, corrupt, missing, repeated or failing answers, and
// a device that vanishes, idle or mid-reply. Each fault applies to every
// request or only to those it selects: one command code, the Nth request,
// or the Nth request with that code. Line-level behaviour (wire time per
// byte, slow reading) travels along in `Faults::line`.
#pragma once

#include "line.hpp"

#include <array>
#include <string>
#include <string_view>

namespace corvex::sim {

// Which requests a fault applies to. `nth` counts from 1, over all
// requests, or over the requests with `code` when both are set.
struct Selector {
    std::optional<std::uint8_t> code;
    std::optional<std::size_t> nth;
};

struct Fault {
    enum class Kind {
        delay,        // wait `time` before the reply
        trickle,      // `count` bytes per write, `time` between writes
        noise,        // `bytes` before the frame
        bad_checksum, // checksum off by one
        bad_length,   // length byte `status` instead of the right one
        no_reply,     // no frame at all
        duplicate,    // the frame twice in a row
        late_copy,    // the frame again `time` later, a stale reply
        status,       // answer with status `status` and no data
        vanish,       // the device vanishes `time` after the reply
        vanish_mid,   // the device vanishes after `count` frame bytes
    };
    Kind kind = Kind::delay;
    Selector when{};
    Millis time{0};
    std::size_t count = 0;
    Bytes bytes{};
    std::uint8_t status = 0;

    static Fault delay(Millis time);
    static Fault trickle(std::size_t bytes, Millis gap);
    static Fault noise(Bytes bytes);
    static Fault bad_checksum();
    static Fault bad_length(std::uint8_t value);
    static Fault no_reply();
    static Fault duplicate();
    static Fault late_copy(Millis time);
    static Fault fail(std::uint8_t status);
    static Fault vanish(Millis after = Millis(0));
    static Fault vanish_mid_reply(std::size_t bytes);

    // Narrow the fault to one command code / to the Nth request.
    Fault on(std::uint8_t code) const;
    Fault nth(std::size_t n) const;
};

struct Faults {
    std::vector<Fault> rules;
    LineOptions line;
    ReplyEncoding encoding;

    Faults &add(Fault fault) {
        rules.push_back(std::move(fault));
        return *this;
    }
};

// Applies Faults to a model's replies; counts requests per code for `nth`.
class FaultInjector {
  public:
    explicit FaultInjector(Faults faults) : faults_(std::move(faults)) {}

    // The plan for the `index`-th request (from 1) answered by `reply`.
    Plan plan(const Request &request, std::size_t index,
              std::optional<Reply> reply);

    // A fault added while the reader serves: it applies once, to the first
    // request from now on that it selects (`nth` counting from now), and is
    // then dropped.
    void once(Fault fault);

  private:
    // Whether `f` selects this request, given its place among all requests
    // and among those with its code.
    static bool selects(const Fault &f, const Request &request,
                        std::size_t index, std::size_t of_code);
    static void shape_by(const Fault &f, Shape &shape,
                         std::optional<Reply> &reply, bool &silent);

    Faults faults_;
    std::array<std::size_t, 256> per_code_{};
    // One-shot faults, each with the counts (all, its code) when added.
    struct Once {
        Fault fault;
        std::size_t index_at;
        std::size_t code_at;
    };
    std::vector<Once> once_;
    std::size_t index_ = 0;
};

// Applies one command-line option (e.g. "--delay=500@4b#2") to `faults`.
// Returns false when `arg` is not a fault option; sets `error` (and returns
// true) when it is one but its value is malformed.
bool apply_fault_option(Faults &faults, std::string_view arg,
                        std::string &error);

// The help text of the fault options, one option per line or two.
std::string_view fault_options_help();

} // namespace corvex::sim
