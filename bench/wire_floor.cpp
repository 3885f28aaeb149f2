/*
 * wire_floor.c - the floor under a demo program on an emulated line: replays
 * the demo's request frames with one write each and reads until each reply
 * frame has ended, doing nothing else. Timed next to the demo against the
 * same simulated reader, it tells the line's and the machine's share of the
 * demo's wall time from the library's.
 *
 *   wire_floor DEVICE BAUD HEXFRAME...
 */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int hex_digit(char c) {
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

static size_t parse_hex(const char *text, unsigned char *out, size_t room) {
    size_t n = 0;
    while (text[0] != '\0' && text[1] != '\0' && n < room) {
        const int hi = hex_digit(text[0]);
        const int lo = hex_digit(text[1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        out[n++] = (unsigned char)(hi * 16 + lo);
        text += 2;
    }
    return n;
}

static speed_t speed_of(long baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B19200;
    }
}

/* Reads until an unescaped end byte closes a frame that a start byte
 * opened. */
static int read_reply(int port) {
    unsigned char chunk[250];
    int open = 0;
    int escaped = 0;
    for (;;) {
        struct pollfd p;
        ssize_t got;
        ssize_t i;
        p.fd = port;
        p.events = POLLIN;
        p.revents = 0;
        if (poll(&p, 1, 3001) <= 0) {
            return -1;
        }
        got = read(port, chunk, sizeof chunk);
        if (got <= 0) {
            return -1;
        }
        for (i = 0; i < got; ++i) {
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

int main(int argc, char **argv) {
    struct termios tio;
    int port;
    int i;
    if (argc < 4) {
        fprintf(stderr, "usage: %s DEVICE BAUD HEXFRAME...\n", argv[0]);
        return 2;
    }
    port = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0 || tcgetattr(port, &tio) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed_of(atol(argv[2])));
    cfsetospeed(&tio, speed_of(atol(argv[2])));
    if (tcsetattr(port, TCSANOW, &tio) != 0) {
        perror("tcsetattr");
        return 1;
    }
    for (i = 3; i < argc; ++i) {
        unsigned char frame[600];
        const size_t n = parse_hex(argv[i], frame, sizeof frame);
        if (n == 0 || write(port, frame, n) != (ssize_t)n ||
            read_reply(port) != 0) {
            fprintf(stderr, "exchange %d failed\n", i - 2);
            return 1;
        }
    }
    printf("%d exchanges\n", argc - 3);
    return 0;
}
