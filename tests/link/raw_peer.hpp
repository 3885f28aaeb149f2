// raw_peer.hpp - a reader written from the frame rules alone, sharing no
// code with the simulator or the library: the master of a pseudo-terminal
// whose thread decodes the request frames the library writes, answers each
// as the test's responder says, and writes whatever else the test tells it
// to, when it tells it to.
//
// Frames, as the rules give them: a request is 02, 00 00, L = n + 3, code,
// n payload bytes, sum = (L + code + payload) mod 256, 03; a reply is 02,
// 00 00, L = d + 3, code, status, d data bytes, sum = (00 + 00 + L + code +
// status + data) mod 256, 03. Between 02 and 03 every 02, 03 and 10 goes
// behind an escape 10.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace linktest {

using Bytes = std::vector<std::uint8_t>;
using PeerClock = std::chrono::steady_clock;

// The escaped form of `body` between a start and an end byte.
Bytes framed(const Bytes &body);
// A reply frame on the line; `sum_off` spoils its checksum.
Bytes reply_line(std::uint8_t code, std::uint8_t status, const Bytes &data,
                 std::uint8_t sum_off = 0);
// A request frame on the line.
Bytes request_line(std::uint8_t code, const Bytes &payload);

struct PeerRequest {
    std::uint8_t code = 0;
    Bytes payload;
    PeerClock::time_point at; // when its end byte came in
};

class RawPeer {
  public:
    // What the peer writes back for a request (nothing: stays silent).
    using Responder = std::function<Bytes(const PeerRequest &)>;

    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // The device a host opens.
    const std::string &port() const { return port_; }

    // Called on the peer's thread for every request from now on.
    void respond(Responder responder);
    // Answers every line-speed request (0x15) with status 0 and every
    // other request as `responder` says.
    void respond_after_line_speed(Responder responder);

    // The n-th request (counting from 0) once it is in, or nothing within
    // ten seconds.
    std::optional<PeerRequest> request(std::size_t n);
    std::size_t requests() const;
    // Request frames that broke the rules.
    std::size_t bad_requests() const;

    // Writes `line` now, or at `when` from a thread of the peer's own. As
    // on a real line, lines sent at a time go out whole and in the order
    // of their times: one late to wake never lets a later one overtake it.
    void send(const Bytes &line);
    void send_at(PeerClock::time_point when, Bytes line);

    // The device goes away: the master is closed.
    void hang_up();

    // Whether process or thread `id` sits in a wait for input (ppoll, or
    // epoll_pwait2); waits up to ten seconds for it to get there.
    static bool waits(pid_t id);

  private:
    void run();
    void take(std::uint8_t c);
    void close_ends();

    std::string port_;
    int master_ = -1;
    int held_ = -1; // the terminal's far end, held open
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PeerRequest> requests_;
    std::size_t bad_ = 0;
    Responder responder_;
    // The request decoder's state.
    bool open_ = false;
    bool escaped_ = false;
    Bytes body_;
    std::mutex senders_mutex_;
    std::condition_variable senders_woken_;
    bool stopping_ = false;
    std::multiset<PeerClock::time_point> due_; // times of lines not yet out
    std::vector<std::thread> senders_;
    std::thread thread_;
};

} // namespace linktest
