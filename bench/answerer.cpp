// answerer.cpp - the pseudo-terminal pair and the answering thread.
#include "answerer.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace corvex::bench {
namespace {

constexpr std::uint8_t kStart = 0x02;
constexpr std::uint8_t kEnd = 0x03;
constexpr std::uint8_t kEscape = 0x10;

bool needs_escape(std::uint8_t b) {
    return b == kStart || b == kEnd || b == kEscape;
}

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

std::size_t encode_reply(std::uint8_t code, std::uint8_t count,
                         std::uint8_t *out) {
    std::size_t at = 0;
    std::uint8_t sum = 0;
    auto put = [&](std::uint8_t b) {
        if (needs_escape(b)) {
            out[at++] = kEscape;
        }
        out[at++] = b;
        sum = static_cast<std::uint8_t>(sum + b);
    };
    out[at++] = kStart;
    put(0x00);
    put(0x00);
    put(static_cast<std::uint8_t>(count + 3));
    put(code);
    put(0x00); // status: success
    for (std::uint8_t i = 0; i < count; ++i) {
        put(static_cast<std::uint8_t>(0xA0 + i));
    }
    put(sum);
    out[at++] = kEnd;
    return at;
}

Answerer::Answerer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        fail("pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        fail("ptsname");
    }
    slave_path_ = name;
    spare_slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (spare_slave_ < 0 || tcgetattr(spare_slave_, &tio) != 0) {
        fail("slave");
    }
    cfmakeraw(&tio);
    if (tcsetattr(spare_slave_, TCSANOW, &tio) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        fail("slave settings");
    }
    thread_ = std::thread([this] { run(); });
}

Answerer::~Answerer() {
    vanish();
    close(wake_[0]);
    close(wake_[1]);
}

void Answerer::vanish() {
    if (thread_.joinable()) {
        stop_.store(true);
        const char wake = 1;
        (void)!write(wake_[1], &wake, 1);
        thread_.join();
    }
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    if (spare_slave_ >= 0) {
        close(spare_slave_);
        spare_slave_ = -1;
    }
}

void Answerer::answer(std::uint8_t code) {
    requests_.fetch_add(1);
    if (mode_.load() == Mode::silent) {
        return;
    }
    std::uint8_t reply[600];
    std::size_t length = encode_reply(code, data_count_.load(), reply);
    for (std::uint8_t n = trailing_.exchange(0); n > 0; --n) {
        reply[length++] = 0x55; // noise a good reader never sends
    }
    write_all(master_, reply, length);
}

void Answerer::run() {
    std::uint8_t body[300];
    std::size_t count = 0;
    bool open = false;
    bool escaped = false;
    std::uint8_t chunk[512];
    while (!stop_.load()) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) {
            continue;
        }
        const ssize_t got = read(master_, chunk, sizeof chunk);
        for (ssize_t i = 0; i < got; ++i) {
            const std::uint8_t c = chunk[i];
            if (!escaped && c == kStart) {
                open = true;
                count = 0;
            } else if (!escaped && c == kEnd && open) {
                open = false;
                if (count >= 4) {
                    answer(body[3]);
                }
            } else if (!escaped && c == kEscape && open) {
                escaped = true;
            } else if (open) {
                escaped = false;
                if (count < sizeof body) {
                    body[count++] = c;
                }
            }
        }
    }
}

} // namespace corvex::bench
