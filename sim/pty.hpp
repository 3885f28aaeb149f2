// pty.hpp - a pseudo-terminal pair standing in for the reader's serial line.
// The master is the reader's end; the slave path is what a host opens as
// its serial device. The pair keeps a slave descriptor of its own open, so
// the master never sees EIO while no host has the slave open (between two
// clients, or before the first one).
#pragma once

#include <string>

namespace corvex::sim {

class PtyPair {
  public:
    // Opens the pair in raw mode, master non-blocking and close-on-exec.
    // Throws std::system_error when the system refuses.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }

    // The line speed the host last set on the slave, in bits per second,
    // also one outside the termios B table (0 when it cannot be read). Read through the master, which on Linux
    // reports the slave's terminal settings.
    unsigned slave_baud() const;

    // Bytes written by the master that the host has not read yet.
    int unread() const;

    // Closes both ends the pair holds: the device vanishes, the host's
    // descriptor hangs up and the slave path goes away once the host lets
    // go of it.
    void close();
    bool closed() const { return master_ < 0; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// Bits per second of a termios speed constant (B19200 -> 19200; 0 if not
// a known constant).
unsigned baud_of(unsigned speed_constant);

} // namespace corvex::sim
