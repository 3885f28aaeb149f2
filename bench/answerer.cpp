// answerer.cpp - the answering thread.
#include "answerer.hpp"

#include "wire.hpp"

#include <cerrno>
#include <numeric>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvex::bench {
namespace {

[[noreturn]] void fail(const char *what) {
    throw std::runtime_error(what);
}

void write_all(int port, const std::uint8_t *bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(port, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{port, POLLOUT, 0};
            (void)poll(&p, 1, 100);
            continue;
        }
        return; // the host went away; nothing to answer
    }
}

} // namespace

std::vector<std::uint8_t> reply_frame(std::uint8_t code, std::uint8_t count) {
    sim::Bytes data(count);
    std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
    return sim::encode_reply(code, {0x00, std::move(data)});
}

Answerer::Answerer() {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    thread_ = std::thread([this] { run(); });
}

Answerer::~Answerer() {
    vanish();
    close(wake_[0]);
    close(wake_[1]);
}

void Answerer::send_late(std::uint8_t code, std::chrono::milliseconds delay) {
    if (late_.joinable()) {
        late_.join();
    }
    const std::vector<std::uint8_t> reply = reply_frame(code, data_count_);
    late_ = std::thread([this, reply, delay] {
        std::this_thread::sleep_for(delay);
        write_all(pty_.master(), reply.data(), reply.size());
    });
}

void Answerer::vanish() {
    if (late_.joinable()) {
        late_.join();
    }
    if (thread_.joinable()) {
        stop_.store(true);
        const char wake = 1;
        (void)!write(wake_[1], &wake, 1);
        thread_.join();
    }
    pty_.close();
}

void Answerer::answer(std::uint8_t code) {
    last_request_at_.store(
        std::chrono::steady_clock::now().time_since_epoch().count());
    requests_.fetch_add(1);
    const Mode mode = mode_.load();
    if (mode == Mode::silent) {
        return;
    }
    // Built again only when the code or the count changes: a run of equal
    // exchanges is answered with the same ready-made frame.
    const std::uint8_t count = data_count_.load();
    if (reply_.empty() || reply_code_ != code || reply_count_ != count) {
        reply_ = reply_frame(code, count);
        reply_code_ = code;
        reply_count_ = count;
    }
    // Trailing noise a good reader never sends, in the same write.
    const std::size_t length = reply_.size();
    reply_.insert(reply_.end(), trailing_.exchange(0), 0x55);
    // The checksum is the byte before the end byte; one of 02, 03 or 10
    // would be escaped, so the spoiled sum is chosen to stay plain.
    std::uint8_t &sum = reply_[length - 2];
    const std::uint8_t good_sum = sum;
    if (mode == Mode::bad_sum) {
        sum = static_cast<std::uint8_t>(good_sum == 0x40 ? 0x41 : 0x40);
    }
    write_all(pty_.master(), reply_.data(), reply_.size());
    sum = good_sum;
    reply_.resize(length);
}

void Answerer::run() {
    sim::RequestDecoder decoder;
    std::uint8_t chunk[512];
    while (!stop_.load()) {
        pollfd p[2] = {{pty_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) {
            continue;
        }
        const ssize_t got = read(pty_.master(), chunk, sizeof chunk);
        if (got <= 0) {
            continue;
        }
        for (const sim::DecodedFrame &frame :
             decoder.feed({chunk, static_cast<std::size_t>(got)})) {
            if (frame.request) {
                answer(frame.request->code);
            }
        }
    }
}

} // namespace corvex::bench
