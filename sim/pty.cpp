// pty.cpp - opening and configuring the pseudo-terminal pair.
#include "pty.hpp"

#include "exact_baud.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace corvex::sim {

namespace {

// Reads errno at the moment of the throw, so it must directly follow the failed call, before
// anything else can overwrite the error.
[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    try {
        if (grantpt(master_) != 0) {
            fail("grantpt");
        }
        if (unlockpt(master_) != 0) {
            fail("unlockpt");
        }
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) {
            fail("ptsname");
        }
        slave_path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            fail("open slave");
        }
        termios tio{};
        if (tcgetattr(slave_, &tio) != 0) {
            fail("tcgetattr");
        }
        cfmakeraw(&tio);
        // CLOCAL makes the line ignore modem control signals, which a pseudo-terminal does not
        // have; CREAD enables receiving.
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
            fail("tcsetattr");
        }
        // The flags are read first so that O_NONBLOCK is added to them instead of replacing them.
        int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
            fail("fcntl");
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the descriptors opened so
        // far are released here.
        close();
        throw;
    }
}

PtyPair::~PtyPair() {
    close();
}

// Each descriptor becomes -1 once closed, so a second call does nothing and the destructor may
// follow an explicit close().
void PtyPair::close() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

int PtyPair::unread() const {
    int n = 0;
    // What the master writes waits in the slave's input queue until a host reads it; a closed pair
    // or a failed ioctl counts as 0.
    if (slave_ < 0 || ioctl(slave_, TIOCINQ, &n) != 0) {
        return 0;
    }
    return n;
}

unsigned PtyPair::slave_baud() const {
    return master_ < 0 ? 0 : read_baud(master_);
}

// The constants need not equal the rates they name, so a table translates them.
unsigned baud_of(unsigned speed_constant) {
    switch (static_cast<speed_t>(speed_constant)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

} // namespace corvex::sim
