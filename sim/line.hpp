// line.hpp - the reader's end of the serial line: a thread on the master of
// a pseudo-terminal that decodes requests, asks a subclass what to do for
// each one, and carries that out byte by byte (waits, writes, the device
// vanishing). It records everything it received so a test can check the
// host's traffic. ScriptedReader and Server are the two kinds of reader
// built on it.
#pragma once

#include "adapter.hpp"
#include "protocol.hpp"
#include "pty.hpp"
#include "wire.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvex::sim {

using Millis = std::chrono::milliseconds;

// One thing the reader does on the line.
struct Action {
    enum class Kind {
        wait,   // pause for `time`; the reader reads nothing meanwhile
        write,  // put `bytes` on the line
        later,  // put `bytes` on the line `time` from now, without waiting
        vanish, // close the master: the device goes away
    };
    Kind kind = Kind::write;
    Millis time{0};
    Bytes bytes;
};

// What the reader does for one request, in order.
using Plan = std::vector<Action>;

// How an answer is put on the line. The default is one correct frame sent
// at once; every field turns on one kind of misbehaviour.
struct Shape {
    Millis delay{0};                      // before the first byte
    Bytes noise;                          // sent just before the frame
    std::size_t chunk = 0;                // bytes per write; 0: all at once
    Millis gap{0};                        // pause between two chunks
    bool bad_checksum = false;            // checksum off by one
    std::optional<std::uint8_t> length;   // a length byte of this value
    ReplyEncoding encoding;               // address bytes, escape everything
    unsigned copies = 1;                  // 2: the frame twice in a row
    std::optional<Millis> late_copy;      // one more copy this much later
    std::optional<std::size_t> cut_after; // vanish after this many bytes
                                          // of the frame (noise excluded)
    bool vanish_after = false;            // vanish once the answer is out
    Millis vanish_delay{0};               // ... this long after it
};

// The plan for answering `code` with `reply` (nothing: no frame) shaped by
// `shape`.
Plan plan_reply(std::uint8_t code, const std::optional<Reply> &reply,
                const Shape &shape);

// The plan for putting `bytes` (any content) on the line shaped by `shape`;
// only the timing, noise, chunking, copies and vanishing fields apply.
Plan plan_bytes(const Bytes &bytes, const Shape &shape);

// Properties of the line itself rather than of one answer.
struct LineOptions {
    // Emulate the wire time of every byte (10 bits per byte, 8N1) in both
    // directions: at `baud` when set, else at the speed the host set on
    // the port. For the timing to hold on a busy machine the line thread
    // then spins for the last 100 us before the last byte of each write
    // and for up to 2 ms after each answer, waiting for the next request.
    bool line_speed = false;
    std::optional<unsigned> baud;
    // A USB-serial adapter between the reader and the host (adapter.hpp):
    // the reader's bytes reach the host in the adapter's packets.
    std::optional<AdapterOptions> adapter;
    // The reader's time to answer: each reply starts this long after its
    // request is in (after the request's wire time, with line_speed).
    Millis turnaround{0};
    // Read the host's bytes slowly, so that its writes meet back-pressure:
    // nothing for `read_stall` after start, then `read_chunk` bytes per
    // read (0: as many as there are) with `read_gap` between reads.
    Millis read_stall{0};
    std::size_t read_chunk = 0;
    Millis read_gap{0};
    // Keep every received byte, request and bad frame for received(),
    // requests() and bad_frames(). A long-running simulator turns this
    // off so that its memory stays flat; the counts are kept either way.
    bool record = true;
};

class Line {
  public:
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // The slave path: the serial device the host opens.
    const std::string &port() const { return pty_.slave_path(); }

    // The line speed the host set on its end, in bits per second.
    unsigned host_baud() const { return pty_.slave_baud(); }

    // The adapter's shared state, with LineOptions::adapter; else nullptr.
    AdapterState *adapter() const { return adapter_.get(); }

    // Every byte received from the host, in order.
    Bytes received() const;
    // Every request decoded, in order.
    std::vector<Request> requests() const;
    // Every frame that failed the request checks.
    std::vector<DecodedFrame> bad_frames() const;
    // Requests decoded so far (also when not recording).
    std::size_t request_count() const;
    // Requests whose plan has been carried out completely.
    std::size_t answered() const;

    // Waits until `n` requests were decoded; false on timeout.
    bool wait_requests(std::size_t n, Millis timeout = Millis(10000)) const;
    // Waits until the plans of `n` requests were carried out (the bytes
    // are on the line, late copies excepted); false on timeout.
    bool wait_answered(std::size_t n, Millis timeout = Millis(10000)) const;

    // Puts `bytes` on the line now, unprompted. Any thread.
    void send(Bytes bytes);
    // The device goes away now. Any thread.
    void vanish();
    bool vanished() const;
    // Waits until the device has vanished; false on timeout.
    bool wait_vanished(Millis timeout = Millis(10000)) const;

    // Stops the reader thread; the pair is closed. Idempotent.
    void stop();

  protected:
    explicit Line(LineOptions options);
    virtual ~Line();

    // Starts the thread. A subclass calls it last in its constructor and
    // calls stop() first in its destructor, as respond() is virtual.
    void start();

    // What to do for the `index`-th request (counted from 1). Runs on the
    // reader thread.
    virtual Plan respond(const Request &request, std::size_t index) = 0;

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    void serve(const DecodedFrame &frame, Clock::time_point arrived);
    bool execute(const Plan &plan);
    bool sleep_until(Clock::time_point deadline);
    bool arrive_at(Clock::time_point deadline);
    bool write_paced(const Bytes &bytes);
    bool write_through_adapter(const Bytes &bytes);
    bool write_all(const std::uint8_t *data, std::size_t size);
    void service();
    // The wake pipe interrupts the thread's waits from any thread.
    void wake();
    void drain_wake();
    // Brings `wake_at` in to the first pending write when that is due
    // sooner; false once the line is stopping.
    bool next_wake(Clock::time_point &wake_at) const;
    void close_line();
    std::chrono::nanoseconds byte_time() const;

    LineOptions options_;
    std::unique_ptr<AdapterState> adapter_;
    PtyPair pty_;
    RequestDecoder decoder_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    Clock::time_point started_;
    // When each side of the line is next free to start a byte.
    Clock::time_point line_free_;
    Clock::time_point host_free_;
    // Where the plan being carried out stands: the request's arrival (with
    // its wire time), moved on by each wait and write. Scheduling from it
    // rather than from the clock keeps a late wake-up from delaying
    // everything after it.
    Clock::time_point due_;
    // Until then the line thread polls the host's end without sleeping:
    // the next request usually follows a reply within microseconds, and
    // its arrival time is where the next reply's schedule starts.
    Clock::time_point watch_until_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes received_;
    std::vector<Request> requests_;
    std::vector<DecodedFrame> bad_;
    std::size_t request_count_ = 0;
    std::size_t answered_ = 0;
    std::vector<std::pair<Clock::time_point, Bytes>> pending_;
    bool stopping_ = false;
    bool vanish_asked_ = false;
    bool vanished_ = false;
};

} // namespace corvex::sim
