// tqrfidUartCLAPI.cpp - the link module: opening and configuring the serial
// port, encoding one request into cSendBuf, and one transceive (write the
// frame, wait, read, decode). It owns the frame buffers and the receive
// state. It never prints and never allocates.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "corvex.h"
#include "frame_codec.hpp"
#include "serial_settings.hpp"

unsigned char cSendBuf[CORVEX_SEND_BUF_SIZE];
unsigned char cReceBuf[CORVEX_RECE_BUF_SIZE];
unsigned char cReceDataBuf[CORVEX_RECE_BUF_SIZE];

namespace {

corvex::ReceiveState g_receive;

// The reader's reply must start, and every gap inside it end, within this.
constexpr timespec kGapTimeout = {3, 500 * 1000};
constexpr std::size_t kReadChunk = 250;

void ask_for_low_latency(int port) {
    // USB-to-serial adapters otherwise hold a short reply back for their
    // latency timer. Drivers without the setting (a pseudo-terminal) refuse
    // with ENOTTY, which changes nothing.
    constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
    serial_struct serial{};
    if (ioctl(port, TIOCGSERIAL, &serial) == 0 &&
        (serial.flags & kLowLatency) == 0) {
        serial.flags |= kLowLatency;
        (void)ioctl(port, TIOCSSERIAL, &serial);
    }
}

// Asking costs less than a flush, which on some drivers also wakes the far
// side; the queue is nearly always empty.
void discard_queued_input(int port) {
    int queued = 0;
    if (ioctl(port, FIONREAD, &queued) != 0 || queued > 0) {
        (void)tcflush(port, TCIFLUSH);
    }
}

// A descriptor 0 is never a port: move it out of the way.
int off_descriptor_zero(int port) {
    if (port != 0) {
        return port;
    }
    const int moved = fcntl(port, F_DUPFD_CLOEXEC, 1);
    close(port);
    return moved;
}

// Writes the whole frame. A port that pushes back is waited for, as long as
// it drains within the gap time-out; any other failure ends the exchange
// before a truncated frame can confuse the reader further.
bool write_whole(int port, const unsigned char *bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(port, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{port, POLLOUT, 0};
            if (ppoll(&p, 1, &kGapTimeout, nullptr) <= 0 ||
                (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int closePort(int nFd) {
    return close(nFd) == 0 ? 0 : 1;
}

int serial_set_parity(int nFd, int nBaudRate, int nDataBits, int nStopBits,
                      int nParity) {
    termios current{};
    if (tcgetattr(nFd, &current) != 0) {
        return CORVEX_ERR_OPEN;
    }
    termios wanted{};
    const int built = corvex::build_line_settings(current, nBaudRate, nDataBits,
                                                  nStopBits, nParity, &wanted);
    if (built != CORVEX_OK) {
        return built;
    }
    (void)tcflush(nFd, TCIFLUSH);
    ask_for_low_latency(nFd);
    if (tcsetattr(nFd, TCSANOW, &wanted) != 0) {
        return CORVEX_ERR_OPEN;
    }
    return CORVEX_OK;
}

int openCom(const char *pPortName, int nBaudRate, int nDataBits, int nStopBits,
            int nParity) {
    int port = open(pPortName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) {
        return 0;
    }
    port = off_descriptor_zero(port);
    if (port <= 0) {
        return 0;
    }
    // Two processes on one reader would take each other's replies.
    if (flock(port, LOCK_EX | LOCK_NB) != 0 ||
        serial_set_parity(port, nBaudRate, nDataBits, nStopBits, nParity) !=
            CORVEX_OK) {
        close(port);
        return 0;
    }
    return port;
}

int SendDataGroup(int icdev, unsigned char cCmd, const unsigned char *pData,
                  int nLen) {
    (void)icdev;
    if (nLen < 0 || (nLen > 0 && pData == nullptr)) {
        return 0;
    }
    // The encoder refuses, writing nothing, what does not fit; the buffers
    // are cleared behind a frame that does.
    const std::size_t length = corvex::encode_request(
        cCmd, pData, static_cast<std::size_t>(nLen), cSendBuf, sizeof cSendBuf);
    if (length == 0) {
        return 0;
    }
    std::memset(cSendBuf + length, 0, sizeof cSendBuf - length);
    std::memset(cReceDataBuf, 0, sizeof cReceDataBuf);
    return static_cast<int>(length);
}

int SendReceData(int nFd, int icdev, unsigned char cCmd,
                 const unsigned char *pSendData, int nSendLen,
                 unsigned char *pReceData, int *pReceLen) {
    (void)icdev;
    (void)cCmd; // replies are not matched to requests by code
    if (pSendData == nullptr || nSendLen <= 0) {
        return CORVEX_ERR_LINK;
    }
    // Input queued before the request goes out answers no request of ours: a
    // late reply to an earlier one, or its tail. Taken as this request's
    // reply, it would shift every later reply by one, silently.
    discard_queued_input(nFd);
    if (!write_whole(nFd, pSendData, static_cast<std::size_t>(nSendLen))) {
        return CORVEX_ERR_LINK;
    }
    corvex::reset_for_exchange(g_receive);

    unsigned char chunk[kReadChunk];
    for (;;) {
        // The wait is per gap, not per exchange: a reply may trickle in for
        // as long as no gap exceeds the time-out.
        pollfd p{nFd, POLLIN, 0};
        if (ppoll(&p, 1, &kGapTimeout, nullptr) <= 0) {
            return CORVEX_ERR_LINK; // time-out, signal or error
        }
        if ((p.revents & POLLIN) == 0) {
            return CORVEX_ERR_LINK; // hang-up or error without input
        }
        const ssize_t got = read(nFd, chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            // Readable yet nothing to read: the device has gone away.
            return CORVEX_ERR_LINK;
        }
        for (ssize_t i = 0; i < got; ++i) {
            std::size_t length = 0;
            const corvex::Verdict v =
                corvex::decode_byte(g_receive, cReceDataBuf, chunk[i], length);
            if (v == corvex::Verdict::more) {
                continue;
            }
            if (v == corvex::Verdict::rejected) {
                if (pReceLen != nullptr) {
                    *pReceLen = 0;
                }
                return CORVEX_ERR_LINK;
            }
            std::memcpy(pReceData, cReceDataBuf, length);
            if (pReceLen != nullptr) {
                *pReceLen = static_cast<int>(length);
            }
            // Bytes behind the frame in this chunk are dropped.
            return CORVEX_OK;
        }
    }
}

} // extern "C"
