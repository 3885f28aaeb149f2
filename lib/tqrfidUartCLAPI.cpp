// tqrfidUartCLAPI.cpp - the link module's exported face: opening and
// configuring a serial port, and the frame encoder and transceive of the
// default port. The exchange itself lives in transceive.cpp, shared with
// every reader; this file owns the default port's frame buffers. It never
// prints and never allocates.
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "corvex.h"
#include "fork.hpp"
#include "reader.hpp"
#include "serial_open.hpp"
#include "serial_settings.hpp"
#include "transceive.hpp"

unsigned char cSendBuf[CORVEX_SEND_BUF_SIZE];
unsigned char cReceBuf[CORVEX_RECE_BUF_SIZE];
unsigned char cReceDataBuf[CORVEX_RECE_BUF_SIZE];

namespace corvex {

int configure_serial(int port, int baud, int data_bits, int stop_bits,
                     int parity, LatencyChange *change) {
    termios current{};
    if (tcgetattr(port, &current) != 0) {
        return CORVEX_ERR_OPEN;
    }
    termios wanted{};
    const int built = build_line_settings(current, baud, data_bits, stop_bits,
                                          parity, &wanted);
    if (built != CORVEX_OK) {
        return built;
    }
    (void)tcflush(port, TCIFLUSH);
    if (tcsetattr(port, TCSANOW, &wanted) != 0) {
        return CORVEX_ERR_OPEN;
    }
    // USB-to-serial adapters otherwise hold a short reply back for their
    // latency timer. Last, so that a failure above has changed nothing.
    ask_for_low_latency(port, change);
    return CORVEX_OK;
}

int open_serial(const char *path, int baud, int data_bits, int stop_bits,
                int parity, LatencyChange *change) {
    if (path == nullptr) {
        return 0;
    }
    int port = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) {
        return 0;
    }
    port = off_descriptor_zero(port);
    if (port <= 0) {
        return 0;
    }
    // Two processes on one reader would take each other's replies.
    if (flock(port, LOCK_EX | LOCK_NB) != 0 ||
        configure_serial(port, baud, data_bits, stop_bits, parity, change) !=
            CORVEX_OK) {
        close(port);
        return 0;
    }
    return port;
}

} // namespace corvex

extern "C" {

int closePort(int nFd) {
    // The library's own port is closed the way rfClosePort closes it, so
    // that no reader keeps a descriptor number the application may reuse.
    // A number whose port was closed behind the library's back may already
    // be the application's again: the reader forgets it, and nFd is closed
    // like any other descriptor. Both are judged under the reader's lock,
    // which an open or a close of its port holds too.
    for (;;) {
        if (corvex::Reader *r = corvex::reader_holding(nFd)) {
            const corvex::PortChange change(*r);
            if (corvex::port_of(*r) != nFd) {
                continue; // replaced meanwhile: look again
            }
            if (corvex::holds_port(*r, nFd)) {
                return corvex::release_port(*r);
            }
            (void)corvex::release_port(*r); // forgets it, closes nothing
        }
        // Not the library's: closed as any other descriptor, but never
        // while the library opens a port, which may get this very number;
        // if one just got it, it is the library's port after all.
        const corvex::DescriptorChange change;
        if (corvex::reader_holding(nFd) == nullptr) {
            return close(nFd) == 0 ? 0 : 1;
        }
    }
}

int serial_set_parity(int nFd, int nBaudRate, int nDataBits, int nStopBits,
                      int nParity) {
    return corvex::configure_serial(nFd, nBaudRate, nDataBits, nStopBits,
                                    nParity, nullptr);
}

int openCom(const char *pPortName, int nBaudRate, int nDataBits, int nStopBits,
            int nParity) {
    return corvex::open_serial(pPortName, nBaudRate, nDataBits, nStopBits,
                               nParity, nullptr);
}

int SendDataGroup(int icdev, unsigned char cCmd, const unsigned char *pData,
                  int nLen) {
    (void)icdev; // the link functions are the default port's
    if (nLen < 0 || (nLen > 0 && pData == nullptr)) {
        return 0;
    }
    corvex::Reader &r = corvex::default_reader();
    const corvex::CallGuard guard(r, 0);
    return static_cast<int>(corvex::frame_request(
        r, cCmd, pData, static_cast<std::size_t>(nLen), CORVEX_SEND_BUF_SIZE));
}

int SendReceData(int nFd, int icdev, unsigned char cCmd,
                 const unsigned char *pSendData, int nSendLen,
                 unsigned char *pReceData, int *pReceLen) {
    (void)icdev;
    corvex::Reader &r = corvex::default_reader();
    const corvex::CallGuard guard(r, 0);
    int result = CORVEX_ERR_PARAM;
    if (pSendData != nullptr && nSendLen > 0 && pReceData != nullptr &&
        nFd >= 0) {
        // The descriptor is the caller's to name: waited on by itself, never
        // through the port's registration, which it may no longer match.
        (void)corvex::make_wait_set(r);
        corvex::Port port = corvex::port_for(r, nFd);
        port.in_wait_set = false;
        result = corvex::transceive(r, port, cCmd, pSendData,
                                    static_cast<std::size_t>(nSendLen),
                                    pReceData, pReceLen);
    }
    corvex::note_result(r, 0, result);
    return result;
}

} // extern "C"
