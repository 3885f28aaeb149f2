// answerer.hpp - the cheapest reader there can be: a thread on the master of
// a pseudo-terminal that answers every request frame at once with one write
// of a ready-made reply. The benchmarks put it behind the library so that
// what they time is the library and the kernel, not a reader model. Frames
// are read and written with the simulator's codec; whatever it allocates
// does so on the answering thread, which the heap counter does not count.
#pragma once

#include "pty.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace corvex::bench {

class Answerer {
  public:
    // What the next requests get.
    enum class Mode : std::uint8_t {
        answer,  // status 0 and data_count() data bytes, echoing the code
        silent,  // nothing: the host waits out its time-out
        bad_sum, // the answer with its checksum one off: the host rejects it
    };

    Answerer();
    ~Answerer();
    Answerer(const Answerer &) = delete;
    Answerer &operator=(const Answerer &) = delete;

    // The serial device a host opens.
    const std::string &port() const { return pty_.slave_path(); }

    void set_mode(Mode mode) { mode_.store(mode); }
    void set_data_count(std::uint8_t count) { data_count_.store(count); }
    // The next reply carries this many stray bytes behind its end byte.
    void add_trailing_bytes(std::uint8_t count) { trailing_.store(count); }

    // Requests seen so far.
    std::size_t requests() const { return requests_.load(); }
    // When the last request was in whole (steady_clock).
    std::chrono::steady_clock::time_point last_request_at() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_request_at_.load()));
    }

    // The device goes away: both ends the answerer holds are closed, so the
    // host's descriptor hangs up.
    void vanish();

    // The reply to `code` once more, `delay` from now: a late reply.
    void send_late(std::uint8_t code, std::chrono::milliseconds delay);

  private:
    void run();
    void answer(std::uint8_t code);

    sim::PtyPair pty_;
    int wake_[2] = {-1, -1};
    std::atomic<Mode> mode_{Mode::answer};
    std::atomic<std::uint8_t> data_count_{16};
    std::atomic<std::uint8_t> trailing_{0};
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::chrono::steady_clock::rep> last_request_at_{0};
    // The last reply built, for the code and count it was built for; the
    // answering thread's alone.
    std::vector<std::uint8_t> reply_;
    std::uint8_t reply_code_ = 0;
    std::uint8_t reply_count_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::thread late_;
};

// The reply frame on the line for `code` with status 0 and `count` data
// bytes A0, A1, ...: what the answerer sends in Mode::answer.
std::vector<std::uint8_t> reply_frame(std::uint8_t code, std::uint8_t count);

} // namespace corvex::bench
