// wire_floor.cpp - the floor under a demo program on an emulated line:
// replays the demo's request frames with one write each and reads until each
// reply frame has ended, doing nothing else. Timed next to the demo against
// the same simulated reader, it tells the line's and the machine's share of
// the demo's wall time from the library's. The port gets the library's own
// settings (8N1 at BAUD) and its request for low latency, so only the
// exchanges differ.
//
//   wire_floor DEVICE BAUD HEXFRAME...
#include "low_latency.hpp"
#include "serial_settings.hpp"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::size_t parse_hex(const char *text, unsigned char *out, std::size_t room) {
    std::size_t n = 0;
    while (text[0] != '\0' && text[1] != '\0' && n < room) {
        const int hi = hex_digit(text[0]);
        const int lo = hex_digit(text[1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        out[n++] = static_cast<unsigned char>(hi * 16 + lo);
        text += 2;
    }
    return n;
}

// Reads until an unescaped end byte closes a frame that a start byte
// opened.
int read_reply(int port) {
    unsigned char chunk[250];
    int open = 0;
    int escaped = 0;
    for (;;) {
        pollfd p{port, POLLIN, 0};
        if (poll(&p, 1, 3001) <= 0) {
            return -1;
        }
        const ssize_t got = read(port, chunk, sizeof chunk);
        if (got <= 0) {
            return -1;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const unsigned char c = chunk[i];
            if (escaped) {
                escaped = 0;
            } else if (c == 0x10) {
                escaped = open;
            } else if (c == 0x02) {
                open = 1;
            } else if (c == 0x03 && open) {
                return 0;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    termios tio{};
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DEVICE BAUD HEXFRAME...\n", argv[0]);
        return 2;
    }
    const int port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0 || tcgetattr(port, &tio) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (corvex::build_line_settings(tio, std::atoi(argv[2]), 8, 1, 'N', &tio) !=
            0 ||
        tcsetattr(port, TCSANOW, &tio) != 0) {
        std::perror("tcsetattr");
        return 1;
    }
    corvex::ask_for_low_latency(port, nullptr);
    for (int i = 3; i < argc; ++i) {
        unsigned char frame[600];
        const std::size_t n = parse_hex(argv[i], frame, sizeof frame);
        if (n == 0 || write(port, frame, n) != static_cast<ssize_t>(n) ||
            read_reply(port) != 0) {
            std::fprintf(stderr, "exchange %d failed\n", i - 2);
            return 1;
        }
    }
    std::printf("%d exchanges\n", argc - 3);
    return 0;
}
