// network_listener.hpp - the simulated reader on a TCP port, the way a
// serial server (ser2net) puts a reader's port on the network, so that a
// host reaches it as tcp://HOST:PORT or rfc2217://HOST:PORT with no server
// in between:
//
//   raw      the line's bytes unchanged both ways (ser2net's `tcp`)
//   rfc2217  Telnet with the COM-PORT option (RFC 2217): data bytes 255
//            doubled both ways, and the client's SET-BAUDRATE, SET-DATASIZE,
//            SET-PARITY and SET-STOPSIZE applied to the port with tcsetattr
//            and answered with the value now in use, as ser2net does
//
// The listener holds the pseudo-terminal's host end (its slave) as a
// serial server holds the device: one client at a time, a new connection
// taking over from the one before (ser2net's kickolduser). Each connection
// starts as a fresh open of the device would: what the reader sent while no
// client was connected is dropped, and the port is back at 19200 8N1.
//
// The Telnet side is written here on its own: the simulator shares no code
// with the library it tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvex::sim {

struct ListenOptions {
    enum class Protocol { raw, rfc2217 };
    Protocol protocol = Protocol::raw;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
};

// "tcp:PORT", "tcp:HOST:PORT", "rfc2217:PORT", "rfc2217:HOST:PORT" (HOST a
// numeric IPv4 address); false with `error` for anything else.
bool parse_listen(std::string_view text, ListenOptions &out,
                  std::string &error);

class NetworkListener {
  public:
    // Listens on options.host and options.port and serves the terminal
    // `device` (a pseudo-terminal's slave path). Throws std::system_error
    // when the socket or the device cannot be had.
    NetworkListener(const std::string &device, ListenOptions options);
    ~NetworkListener();
    NetworkListener(const NetworkListener &) = delete;
    NetworkListener &operator=(const NetworkListener &) = delete;

    // tcp://HOST:PORT or rfc2217://HOST:PORT, with the port in use.
    const std::string &url() const { return url_; }

    // Ends the connection of the client now, as a server that goes away
    // does (the listener stays). Any thread.
    void drop();
    // Connections accepted so far.
    std::size_t connections() const;
    // Waits until `n` connections were accepted; false after 10 s.
    bool wait_connections(std::size_t n) const;

  private:
    struct Client;
    void run();

    ListenOptions options_;
    std::string url_;
    int listener_ = -1;
    int device_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> drop_asked_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

} // namespace corvex::sim
