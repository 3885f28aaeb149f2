// wire_host.hpp - a bare host for the simulator's tests: plain open, termios,
// write, poll and read on the slave side, so that the reader side is checked
// without the library in between.
#pragma once

#include "wire.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace corvex::sim::test {

class Host {
  public:
    explicit Host(const std::string &path, speed_t speed = B19200) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            cfsetispeed(&tio, speed);
            cfsetospeed(&tio, speed);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Host() { close(); }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool write(const Bytes &bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool request(std::uint8_t code, const Bytes &payload = {}) {
        return write(encode_request(code, payload));
    }

    // What one read_for() saw.
    struct Input {
        Bytes bytes;
        std::size_t reads = 0; // reads that returned data
        bool hung_up = false;  // the device went away
    };

    // Reads until `frames` complete reply frames arrived (0: until the line
    // is quiet for `quiet`), the device hangs up, or `limit` passed.
    Input
    read_for(std::size_t frames,
             std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        Input in;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (frames > 0 && count_frames(in.bytes) >= frames) {
                return in;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return in;
            }
            int wait = static_cast<int>(
                frames > 0 ? left.count() : std::min(left, quiet).count());
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, wait);
            if (r == 0) {
                if (frames == 0) {
                    return in;
                }
                continue;
            }
            std::uint8_t buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                in.bytes.insert(in.bytes.end(), buf, buf + n);
                ++in.reads;
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            in.hung_up = true; // EOF or EIO: the master is gone
            return in;
        }
    }

    // Every complete reply frame in `bytes`, decoded.
    static std::vector<DecodedReply> replies(const Bytes &bytes) {
        std::vector<DecodedReply> out;
        each_frame(bytes, [&](const std::optional<DecodedReply> &reply) {
            if (reply) {
                out.push_back(*reply);
            }
        });
        return out;
    }

  private:
    // Calls `f` with the decoding of every complete frame in `bytes`, the
    // ones too short to be a reply included (as nothing).
    template <typename F> static void each_frame(const Bytes &bytes, F &&f) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t used = 0;
            auto reply = decode_reply(
                std::span<const std::uint8_t>(bytes).subspan(at), &used);
            if (used == 0) {
                break;
            }
            f(reply);
            at += used;
        }
    }

    static std::size_t count_frames(const Bytes &bytes) {
        std::size_t n = 0;
        each_frame(bytes, [&](const std::optional<DecodedReply> &) { ++n; });
        return n;
    }

    int fd_ = -1;
};

} // namespace corvex::sim::test
