// raw_peer.cpp - the peer's pseudo-terminal, decoder and writers.
#include "raw_peer.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/syscall.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace linktest {

// Builds escaped frames with checksums and plays the device at the master end of a
// pseudo-terminal. One thread polls the master and a control pipe, feeds each incoming byte to the
// decoder, and sends what the current responder returns for a good request. Timed lines wait in
// threads of their own and go out through the same send. One mutex guards the master, the recorded
// requests and the responder; a second guards the timed lines. Only the polling thread closes the
// terminal, told to by a byte in the pipe.
Bytes framed(const Bytes &body) {
    Bytes line{0x02};
    for (const std::uint8_t b : body) {
        if (b == 0x02 || b == 0x03 || b == 0x10) {
            line.push_back(0x10);
        }
        line.push_back(b);
    }
    line.push_back(0x03);
    return line;
}

Bytes reply_line(std::uint8_t code, std::uint8_t status, const Bytes &data,
                 std::uint8_t sum_off) {
    Bytes body = {0x00, 0x00, static_cast<std::uint8_t>(data.size() + 3), code,
                  status};
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : body) {
        sum += b;
    }
    body.push_back(static_cast<std::uint8_t>(sum + sum_off));
    return framed(body);
}

Bytes request_line(std::uint8_t code, const Bytes &payload) {
    const auto length = static_cast<std::uint8_t>(payload.size() + 3);
    Bytes body = {0x00, 0x00, length, code};
    body.insert(body.end(), payload.begin(), payload.end());
    // The two leading zeros add nothing, so the sum can start at the length.
    unsigned sum = length + code;
    for (const std::uint8_t b : payload) {
        sum += b;
    }
    body.push_back(static_cast<std::uint8_t>(sum));
    return framed(body);
}

RawPeer::RawPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    port_ = ptsname(master_);
    // Held open, raw, so that the terminal keeps its settings and its far
    // end stays up while the host closes and opens it again.
    held_ = open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (held_ < 0 || tcgetattr(held_, &raw) != 0) {
        throw std::runtime_error("cannot open the terminal's far end");
    }
    cfmakeraw(&raw);
    tcsetattr(held_, TCSANOW, &raw);
    // Started last: the thread uses both terminal ends and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

RawPeer::~RawPeer() {
    const char stop = 's';
    (void)!write(stop_[1], &stop, 1);
    // Joined before the senders: a responder runs on this thread and may call send_at, which would
    // grow senders_ during the loop below.
    thread_.join();
    {
        // Sends still to come are dropped.
        const std::lock_guard lock(senders_mutex_);
        stopping_ = true;
    }
    senders_woken_.notify_all();
    for (std::thread &t : senders_) {
        t.join();
    }
    close(stop_[0]);
    close(stop_[1]);
}

void RawPeer::respond(Responder responder) {
    const std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void RawPeer::respond_after_line_speed(Responder responder) {
    respond([responder = std::move(responder)](const PeerRequest &r) {
        return r.code == 0x15 ? reply_line(0x15, 0x00, {}) : responder(r);
    });
}

std::optional<PeerRequest> RawPeer::request(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The wait is for more than n requests, since n counts from 0.
    if (!arrived_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return requests_.size() > n; })) {
        return std::nullopt;
    }
    return requests_[n];
}

std::size_t RawPeer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t RawPeer::bad_requests() const {
    const std::lock_guard lock(mutex_);
    return bad_;
}

void RawPeer::send(const Bytes &line) {
    // Held for the whole line, so two lines never mix and the master cannot be closed between
    // partial writes.
    const std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (master_ >= 0 && done < line.size()) {
        const ssize_t n =
            write(master_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void RawPeer::send_at(PeerClock::time_point when, Bytes line) {
    const std::lock_guard lock(senders_mutex_);
    due_.insert(when);
    senders_.emplace_back([this, when, line = std::move(line)] {
        std::unique_lock wait(senders_mutex_);
        // False means the time came without a stop; on a stop the line is skipped and only its
        // entry removed.
        if (!senders_woken_.wait_until(wait, when,
                                       [this] { return stopping_; })) {
            senders_woken_.wait(wait, [this, when] {
                return stopping_ || *due_.begin() == when;
            });
            if (!stopping_) {
                // Unlocked so that other lines can be scheduled during the write; the entry stays
                // in due_ until afterwards, which holds later lines back.
                wait.unlock();
                send(line);
                wait.lock();
            }
        }
        // Erases one entry by iterator: erasing by value would also drop other lines due at the
        // same time.
        due_.erase(due_.find(when));
        senders_woken_.notify_all();
    });
}

// Must not be called from a responder: it waits for the very thread that responder runs on.
void RawPeer::hang_up() {
    // The peer's thread closes the ends itself: while it waits in poll on
    // the master, a close from here would not let the terminal go.
    std::unique_lock lock(mutex_);
    if (master_ < 0) {
        return;
    }
    const char hang = 'h';
    (void)!write(stop_[1], &hang, 1);
    arrived_.wait(lock, [this] { return master_ < 0; });
}

void RawPeer::close_ends() {
    const std::lock_guard lock(mutex_);
    if (master_ >= 0) {
        close(master_);
        close(held_);
        master_ = -1;
        held_ = -1;
    }
    // Wakes hang_up, which waits for master_ to turn negative.
    arrived_.notify_all();
}

bool RawPeer::waits(pid_t id) {
    const std::string path = "/proc/" + std::to_string(id) + "/syscall";
    const auto give_up = PeerClock::now() + std::chrono::seconds(10);
    while (PeerClock::now() < give_up) {
        long number = -1;
        // The file starts with the system call's number; for a running thread it holds a word
        // instead, the extraction fails and neither number matches.
        std::ifstream(path) >> number;
        if (number == SYS_ppoll || number == SYS_epoll_pwait2) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void RawPeer::run() {
    std::uint8_t chunk[512];
    for (;;) {
        int master = -1;
        {
            const std::lock_guard lock(mutex_);
            master = master_;
        }
        // After a hang-up master is -1, which poll ignores, so only the pipe can wake the thread.
        pollfd p[2] = {{master, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (p[1].revents != 0) {
            char what = 's';
            (void)!read(stop_[0], &what, 1);
            close_ends();
            if (what == 's') {
                return;
            }
            // After 'h' the thread lives on, so the destructor can still stop and join it.
            continue;
        }
        const ssize_t got = read(master, chunk, sizeof chunk);
        for (ssize_t i = 0; i < got; ++i) {
            take(chunk[i]);
        }
    }
}

void RawPeer::take(std::uint8_t c) {
    // An unescaped start byte begins afresh even inside a frame, dropping the unfinished body.
    if (!escaped_ && c == 0x02) {
        open_ = true;
        body_.clear();
        return;
    }
    if (!open_) {
        return;
    }
    if (!escaped_ && c == 0x10) {
        escaped_ = true;
        return;
    }
    // A byte behind an escape is data whatever its value, so an escaped 03 does not end the frame.
    if (escaped_ || c != 0x03) {
        escaped_ = false;
        body_.push_back(c);
        return;
    }
    open_ = false;
    unsigned sum = 0;
    for (std::size_t i = 2; i + 1 < body_.size(); ++i) {
        sum += body_[i];
    }
    // The smallest good body is five bytes: 00 00 03 15 18 has L = 5 - 2 and sum 03 + 15. The size
    // test comes first because the others index into the body.
    const bool good = body_.size() >= 5 && body_[0] == 0 && body_[1] == 0 &&
                      body_[2] == body_.size() - 2 &&
                      body_.back() == static_cast<std::uint8_t>(sum);
    Responder responder;
    PeerRequest request;
    {
        const std::lock_guard lock(mutex_);
        if (!good) {
            ++bad_;
            return;
        }
        request.code = body_[3];
        request.payload.assign(body_.begin() + 4, body_.end() - 1);
        request.at = PeerClock::now();
        requests_.push_back(request);
        responder = responder_;
    }
    arrived_.notify_all();
    if (responder) {
        // Called with the mutex released, since send locks it again and a responder may use the
        // peer too.
        send(responder(request));
    }
}

} // namespace linktest
