// tqrfidUartCLAPI.cpp - the link module's exported face: opening and
// configuring a serial port, and the frame encoder and transceive of the
// default port. The exchange itself lives in transceive.cpp, shared with
// every reader; this file owns the default port's frame buffers. It never
// prints and never allocates.
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "corvex.h"
#include "reader.hpp"
#include "serial_settings.hpp"
#include "transceive.hpp"

unsigned char cSendBuf[CORVEX_SEND_BUF_SIZE];
unsigned char cReceBuf[CORVEX_RECE_BUF_SIZE];
unsigned char cReceDataBuf[CORVEX_RECE_BUF_SIZE];

namespace {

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

// A descriptor 0 is never a port: move it out of the way.
int off_descriptor_zero(int port) {
    if (port != 0) {
        return port;
    }
    const int moved = fcntl(port, F_DUPFD_CLOEXEC, 1);
    close(port);
    return moved;
}

} // namespace

extern "C" {

int closePort(int nFd) {
    // The library's own port is closed the way rfClosePort closes it, so
    // that no reader keeps a descriptor number the application may reuse.
    // A number whose port was closed behind the library's back may already
    // be the application's again: the reader forgets it, and nFd is closed
    // like any other descriptor.
    if (corvex::Reader *r = corvex::reader_holding(nFd)) {
        const bool lost = !corvex::holds_port(*r, nFd);
        const int closed = corvex::close_reader_port(*r);
        if (!lost) {
            return closed;
        }
    }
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
    (void)icdev; // the link functions are the default port's
    if (nLen < 0 || (nLen > 0 && pData == nullptr)) {
        return 0;
    }
    corvex::Reader &r = corvex::default_reader();
    const corvex::CallGuard guard(r, 0);
    return static_cast<int>(
        corvex::frame_request(r, cCmd, pData, static_cast<std::size_t>(nLen)));
}

int SendReceData(int nFd, int icdev, unsigned char cCmd,
                 const unsigned char *pSendData, int nSendLen,
                 unsigned char *pReceData, int *pReceLen) {
    (void)icdev;
    if (pSendData == nullptr || nSendLen <= 0) {
        return CORVEX_ERR_LINK;
    }
    corvex::Reader &r = corvex::default_reader();
    const corvex::CallGuard guard(r, 0);
    return corvex::transceive(r, nFd, cCmd, pSendData,
                              static_cast<std::size_t>(nSendLen), pReceData,
                              pReceLen);
}

} // extern "C"
