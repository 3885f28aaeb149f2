// ser2net.hpp - a real ser2net (Debian's package) started privately by a
// test on 127.0.0.1, on a free port, serving one serial device: raw bytes
// (`tcp` accepter) or Telnet with the COM-PORT option (`telnet(rfc2217)`),
// the device at 19200n81 with the options of the README's configuration
// (kickolduser, chardelay off).
//
//   corvex::testing::Ser2net server(reader.port(), Ser2net::Accepter::rfc2217);
//   corvex_open(server.url().c_str(), 19200);
//   server.stop(); server.start();   // a restart on the same port
#pragma once

#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace corvex::testing {

// A TCP port of 127.0.0.1 that nobody listens on right now.
int free_tcp_port();
// Whether something listens on 127.0.0.1:port, from the kernel's table,
// without connecting.
bool listening_on(int port);

class Ser2net {
  public:
    enum class Accepter { raw, rfc2217 };

    // What keeps a test from running one: ser2net is not installed, or it
    // does not come up here.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Starts it; throws Unavailable.
    Ser2net(std::string device, Accepter accepter);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    std::string url() const;
    int port() const { return port_; }

    // SIGTERM and reaped: its connections close. Idempotent.
    void stop();
    // Started again on the same port (after stop); throws Unavailable.
    void start();

    // Where ser2net is installed; empty when it is not.
    static std::string program();

  private:
    bool launch();
    std::string device_;
    Accepter accepter_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace corvex::testing
