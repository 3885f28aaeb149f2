// fuzz_support.hpp - what the fuzz targets share: how an input is cut into
// the chunks the line delivers, a reference model of the reply frame written
// apart from the library's decoder (the targets compare the two), and the
// exact-size copies that let the sanitizer see any access past a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The entry point each target defines, called by libFuzzer or by the replay
// driver of the test suite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size);

namespace corvex::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Aborts with a message, so that libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

// A heap block of exactly `n` bytes (at least one, so that even an empty
// block has an address the sanitizer guards).
inline std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t *p,
                                                  std::size_t n) {
    auto block = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    if (n > 0) {
        std::memcpy(block.get(), p, n);
    }
    return block;
}

// One read's worth of line input never exceeds what the link reads at once.
inline constexpr std::size_t kLineChunk = 250;

// Cuts `n` bytes into chunks. `k` 0 sends everything in chunks of the read
// size; any other `k` gives pseudo-random chunk sizes from 1 to k (at most
// the read size), so k = 1 delivers one byte per read.
inline std::vector<Bytes> split(const std::uint8_t *p, std::size_t n,
                                std::uint8_t k, std::size_t max_chunks) {
    std::vector<Bytes> chunks;
    std::uint32_t state = 0x9E3779B9u ^ k;
    std::size_t at = 0;
    while (at < n && chunks.size() < max_chunks) {
        std::size_t size = kLineChunk;
        if (k != 0) {
            state = state * 1664525u + 1013904223u;
            size = 1 + (state >> 16) % k;
        }
        // A packet longer than one read would lose its tail on the socket.
        size = std::min({size, kLineChunk, n - at});
        chunks.emplace_back(p + at, p + at + size);
        at += size;
    }
    return chunks;
}

enum class Outcome { more, accepted, rejected, quiet };

// The reply frame as the protocol defines it, restated without the library's
// counters: 02 opens (or reopens) a frame, 03 closes an open one, 10 inside
// a frame makes the next byte data; anything outside a frame is dropped. A
// frame refuses its 256th data byte at once: no reply is that long. It is
// still a frame, followed to its end (escapes and all) with nothing kept.
class ReferenceDecoder {
  public:
    Outcome feed(std::uint8_t c) {
        if (escaped_) {
            escaped_ = false;
            return outgrown_ ? Outcome::more : push(c);
        }
        if (c == 0x02) {
            open_ = true;
            outgrown_ = false;
            frame_.clear();
            return Outcome::more;
        }
        if (!open_) {
            return Outcome::more;
        }
        if (c == 0x03) {
            open_ = false;
            if (outgrown_) {
                outgrown_ = false;
                return Outcome::more; // refused already
            }
            return good() ? Outcome::accepted : Outcome::rejected;
        }
        if (c == 0x10) {
            escaped_ = true;
            return Outcome::more;
        }
        return outgrown_ ? Outcome::more : push(c);
    }

    bool open() const { return open_; }
    bool outgrown() const { return outgrown_; }
    const Bytes &frame() const { return frame_; }

  private:
    Outcome push(std::uint8_t c) {
        if (frame_.size() == 255) {
            outgrown_ = true;
            frame_.clear();
            return Outcome::rejected;
        }
        frame_.push_back(c);
        return Outcome::more;
    }

    // a1 a2 L code status data.. sum: at least a status byte, L counting
    // everything after itself, sum over all bytes before it, 255 at most.
    bool good() const {
        const std::size_t n = frame_.size();
        if (n < 6) {
            return false;
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            sum += frame_[i];
        }
        return frame_[2] == n - 3 && frame_[n - 1] == (sum & 0xFF);
    }

    bool open_ = false;
    bool escaped_ = false;
    bool outgrown_ = false;
    Bytes frame_;
};

// The line as the link sees it, through one decoder for the whole line:
// one exchange decodes chunks until the reply to its own command code ends
// (frames of other codes are skipped); the rest of that chunk goes through
// the decoder too, later chunks wait for the next exchange. After a failed
// exchange, or with a frame left open, the next one first lets the line
// settle, reading it to the silence (end of file) behind the last chunk,
// where it fails. Nothing is queued when a request goes out: the fuzz
// targets' lines answer requests (quiet_queue.cpp).
class ReferenceLine {
  public:
    explicit ReferenceLine(const std::vector<Bytes> &chunks)
        : chunks_(chunks) {}

    Outcome exchange(Bytes &frame, std::uint8_t code) {
        if (failed_ || decoder_.open()) {
            next_ = chunks_.size();
            failed_ = true;
            return Outcome::quiet;
        }
        while (next_ < chunks_.size()) {
            const Bytes &chunk = chunks_[next_++];
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const Outcome o = decoder_.feed(chunk[i]);
                if (o == Outcome::more ||
                    (o == Outcome::accepted && decoder_.frame()[3] != code)) {
                    continue;
                }
                frame = decoder_.frame();
                for (std::size_t j = i + 1; j < chunk.size(); ++j) {
                    (void)decoder_.feed(chunk[j]);
                }
                failed_ = o == Outcome::rejected;
                return o;
            }
        }
        failed_ = true;
        return Outcome::quiet;
    }

  private:
    const std::vector<Bytes> &chunks_;
    std::size_t next_ = 0;
    ReferenceDecoder decoder_;
    bool failed_ = false;
};

// The reply frame on the line for a decoded body: 02, body with 02, 03 and
// 10 escaped, 03.
inline Bytes frame_body(const Bytes &body) {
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

} // namespace corvex::fuzz
