// network_listener.cpp - accept, relay, and the server's side of Telnet
// and the COM-PORT option.
#include "network_listener.hpp"

#include "exact_baud.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvex::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Telnet (RFC 854) and COM-PORT (RFC 2217) bytes.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;
constexpr std::uint8_t kServerAnswer = 100; // added to the command
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kSetLineStateMask = 10;
constexpr std::uint8_t kSetModemStateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
// Longest subnegotiation the Telnet reader keeps. Bytes past it are discarded, so a client that
// never ends one cannot make `sub` grow without limit.
constexpr std::size_t kMaxSubnegotiation = 64;

// Reads errno at the moment of the throw, so a caller that cleans up first has to save errno and
// put it back before calling.
[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// 19200 8N1, raw, as each connection finds the port.
void reset_port(int device) {
    termios t{};
    if (tcgetattr(device, &t) != 0) {
        return;
    }
    // cfmakeraw turns off echo, line editing and character translation and selects 8 data bits
    // without parity. CLOCAL then ignores modem lines and CREAD keeps the receiver on. When the
    // attributes cannot be read, the function has already returned without flushing.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    (void)tcsetattr(device, TCSANOW, &t);
    (void)tcflush(device, TCIOFLUSH);
}

} // namespace

bool parse_listen(std::string_view text, ListenOptions &out,
                  std::string &error) {
    // Everything is collected in `parsed` and copied to `out` only at the end, so a failed parse
    // leaves the caller's options as they were.
    ListenOptions parsed;
    std::string_view rest;
    if (text.starts_with("tcp:")) {
        parsed.protocol = ListenOptions::Protocol::raw;
        rest = text.substr(4);
    } else if (text.starts_with("rfc2217:")) {
        parsed.protocol = ListenOptions::Protocol::rfc2217;
        rest = text.substr(8);
    } else {
        error = "expected tcp:[HOST:]PORT or rfc2217:[HOST:]PORT";
        return false;
    }
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        parsed.host = std::string(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
        in_addr address{};
        if (inet_pton(AF_INET, parsed.host.c_str(), &address) != 1) {
            error = "expected a numeric IPv4 address before the port";
            return false;
        }
    }
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // from_chars takes no sign or leading space, and `end` must reach the end of the text, so
    // "-1", "+80" and "80x" are refused. 70000 fits in `unsigned` and is caught by the range test,
    // before the cast to 16 bits could wrap it to 4464.
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() ||
        port > 65535) {
        error = "expected a port number from 0 (any free port) to 65535";
        return false;
    }
    parsed.port = static_cast<std::uint16_t>(port);
    out = parsed;
    return true;
}

// One client's connection and what is on its way in each direction.
struct NetworkListener::Client {
    // -1 means no client; run() tests this to decide whether to poll and relay.
    int socket = -1;
    Bytes to_device;
    Bytes to_client;
    // The Telnet reader's place in the client's bytes.
    enum class State {
        data,
        command,
        option,
        sub,
        sub_command
    } state = State::data;
    // The WILL, WONT, DO or DONT byte, kept until the option byte that follows it arrives.
    std::uint8_t verb = 0;
    Bytes sub;
    // Options in force: the server's own (WILL) and the client's (DO).
    bool ours[256] = {};
    // Both tables have 256 entries, so an option byte taken straight from the client is a valid
    // index whatever its value.
    bool theirs[256] = {};

    void command(std::uint8_t verb_, std::uint8_t option) {
        to_client.insert(to_client.end(), {kIac, verb_, option});
    }
    void answer(std::uint8_t what, const Bytes &value) {
        to_client.insert(to_client.end(),
                         {kIac, kSb, kComPort,
                          static_cast<std::uint8_t>(what + kServerAnswer)});
        // A 255 inside the value is doubled, otherwise the client would read it as the start of a
        // command. A baud answer of 9600 (0x2580) goes out as 255 250 44 101 0 0 37 128 255 240.
        for (const std::uint8_t b : value) {
            to_client.push_back(b);
            if (b == kIac) {
                to_client.push_back(kIac);
            }
        }
        to_client.insert(to_client.end(), {kIac, kSe});
    }
};

namespace {

bool supported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead ||
           option == kComPort;
}

// The client asked (verb) about `option`: agree to the options a serial
// server has, refuse the others, and answer only a change (RFC 854).
template <class C> void negotiate(C &c, std::uint8_t verb, std::uint8_t opt) {
    // The client type is a template parameter because NetworkListener::Client is private and a
    // free function cannot name it. Agreements are sent only when the stored state flips, which
    // keeps two ends from acknowledging each other forever. Refusals store nothing, so a repeated
    // request for a refused option is refused again.
    switch (verb) {
    case kDo:
        if (opt == kComPort || !supported(opt)) {
            // The server side of COM-PORT is agreed by DO from the
            // server; a client's DO asks the server to be a client.
            c.command(kWont, opt);
        } else if (!c.ours[opt]) {
            c.ours[opt] = true;
            c.command(kWill, opt);
        }
        break;
    case kDont:
        // An option that is already off needs no reply, and this also covers options that were
        // never supported.
        if (c.ours[opt]) {
            c.ours[opt] = false;
            c.command(kWont, opt);
        }
        break;
    case kWill:
        if (!supported(opt)) {
            c.command(kDont, opt);
        } else if (!c.theirs[opt]) {
            c.theirs[opt] = true;
            c.command(kDo, opt);
        }
        break;
    case kWont:
        if (c.theirs[opt]) {
            c.theirs[opt] = false;
            c.command(kDont, opt);
        }
        break;
    default:
        break;
    }
}

// Most significant byte first, the order COM-PORT uses for a baud rate: 115200 is 0x0001C200 and
// becomes 0, 1, 194, 0.
Bytes be32(unsigned value) {
    return {static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// A COM-PORT request: carried out on the port, answered with the value in
// use afterwards.
template <class C> void com_port(C &c, int device, const Bytes &sub) {
    // A request needs at least the option byte and the command byte, and is ignored until the
    // client has announced COM-PORT with WILL. The first test also guards the `sub.begin() + 2`
    // below.
    if (sub.size() < 2 || sub[0] != kComPort || !c.theirs[kComPort]) {
        return;
    }
    const std::uint8_t what = sub[1];
    const Bytes value(sub.begin() + 2, sub.end());
    termios t{};
    if (tcgetattr(device, &t) != 0) {
        return;
    }
    const auto apply = [&] { (void)tcsetattr(device, TCSANOW, &t); };
    switch (what) {
    case kSignature:
        if (value.empty()) {
            const std::string_view name = "corvex-sim";
            c.answer(what, Bytes(name.begin(), name.end()));
        }
        return;
    case kSetBaudRate: {
        if (value.size() != 4) {
            return;
        }
        // The bytes are widened to unsigned before shifting, since a byte of 128 or more shifted
        // by 24 would not fit in a signed int.
        const unsigned asked = (unsigned{value[0]} << 24) |
                               (unsigned{value[1]} << 16) |
                               (unsigned{value[2]} << 8) | value[3];
        // Zero is a query: the rate is left alone and only reported. The answer comes from reading
        // the device back, so it shows the rate in force even if the change did not take.
        if (asked != 0) {
            (void)set_baud(device, asked);
        }
        c.answer(what, be32(read_baud(device)));
        return;
    }
    case kSetDataSize: {
        constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        // Sizes 5 to 8 index the table at value - 5, so 7 picks kSizes[2], CS7. Any other value
        // changes nothing but still gets the current size as its answer. The attributes are read
        // again afterwards because tcsetattr reports success even when only part of a change was
        // made.
        if (value.size() == 1 && value[0] >= 5 && value[0] <= 8) {
            t.c_cflag = (t.c_cflag & ~tcflag_t{CSIZE}) | kSizes[value[0] - 5];
            apply();
        }
        (void)tcgetattr(device, &t);
        std::uint8_t size = 8;
        for (std::uint8_t i = 0; i < 4; ++i) {
            if ((t.c_cflag & CSIZE) == kSizes[i]) {
                size = static_cast<std::uint8_t>(5 + i);
            }
        }
        c.answer(what, {size});
        return;
    }
    case kSetParity:
        // 1 is none, 2 odd and 3 even; both bits are cleared first so that going from odd to even
        // does not leave PARODD set. Other values act as a query, and the answer maps the bits
        // read back to the same three numbers.
        if (value.size() == 1 && value[0] >= 1 && value[0] <= 3) {
            t.c_cflag &= ~tcflag_t{PARENB | PARODD};
            t.c_cflag |= value[0] == 2   ? (PARENB | PARODD)
                         : value[0] == 3 ? PARENB
                                         : 0;
            apply();
        }
        (void)tcgetattr(device, &t);
        c.answer(what,
                 {static_cast<std::uint8_t>((t.c_cflag & PARENB) == 0   ? 1
                                            : (t.c_cflag & PARODD) != 0 ? 2
                                                                        : 3)});
        return;
    case kSetStopSize:
        // 1 and 2 stop bits are applied; another value only asks for the current setting.
        if (value.size() == 1 && (value[0] == 1 || value[0] == 2)) {
            t.c_cflag = value[0] == 2 ? (t.c_cflag | CSTOPB)
                                      : (t.c_cflag & ~tcflag_t{CSTOPB});
            apply();
        }
        (void)tcgetattr(device, &t);
        c.answer(what,
                 {static_cast<std::uint8_t>((t.c_cflag & CSTOPB) ? 2 : 1)});
        return;
    case kSetControl:
    case kSetLineStateMask:
    case kSetModemStateMask:
        // These are acknowledged by echoing the value; nothing on the port changes.
        if (value.size() == 1) {
            c.answer(what, value);
        }
        return;
    case kPurgeData:
        // 1 empties the direction from device to client, 2 the direction from client to device, 3
        // both. The answer is queued after the clearing, otherwise it would be thrown away with
        // the rest.
        if (value.size() == 1 && value[0] >= 1 && value[0] <= 3) {
            if (value[0] != 2) {
                (void)tcflush(device, TCIFLUSH);
                c.to_client.clear();
            }
            if (value[0] != 1) {
                c.to_device.clear();
            }
            c.answer(what, value);
        }
        return;
    default:
        return;
    }
}

// The client's bytes through the Telnet reader: data to the device,
// commands carried out.
template <class C>
void from_client(C &c, int device, const std::uint8_t *bytes, std::size_t n) {
    using State = typename std::remove_reference_t<C>::State;
    // The state lives in the client, not in this call, so a sequence may be split between two
    // receives: a 255 ending one chunk and a 255 starting the next still give one data byte 255.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        switch (c.state) {
        case State::data:
            if (b == kIac) {
                c.state = State::command;
            } else {
                c.to_device.push_back(b);
            }
            break;
        case State::command:
            // Data is the default next state, so a two-byte command such as 255 241 is swallowed
            // and reading carries on. The 255 case is tested first, which leaves `b >= kWill` to
            // mean exactly 251 to 254.
            c.state = State::data;
            if (b == kIac) {
                c.to_device.push_back(kIac);
            } else if (b == kSb) {
                c.sub.clear();
                c.state = State::sub;
            } else if (b >= kWill) {
                c.verb = b;
                c.state = State::option;
            }
            break; // any other command is a no-op here
        case State::option:
            negotiate(c, c.verb, b);
            c.state = State::data;
            break;
        case State::sub:
            if (b == kIac) {
                // A 255 here is either the end marker's first half or a doubled data byte; the
                // next byte decides.
                c.state = State::sub_command;
            } else if (c.sub.size() < kMaxSubnegotiation) {
                c.sub.push_back(b);
            }
            break;
        case State::sub_command:
            // An overlong request arrives here cut to 64 bytes. Its value is then 62 bytes, a
            // length no command in com_port accepts, so it is ignored and not acted on in part.
            if (b == kSe) {
                com_port(c, device, c.sub);
                c.state = State::data;
            } else {
                if (b == kIac && c.sub.size() < kMaxSubnegotiation) {
                    c.sub.push_back(kIac);
                }
                c.state = State::sub;
            }
            break;
        }
    }
}

// Writes what it can of `pending` without waiting; false when the peer is
// gone.
bool flush(int fd, Bytes &pending, bool socket) {
    // A short write removes only what was taken and tries again. When the descriptor is full the
    // remainder stays queued in order, and run() asks poll for POLLOUT until it is gone.
    while (!pending.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
        // default end the whole process.
        const ssize_t n = socket ? send(fd, pending.data(), pending.size(),
                                        MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : write(fd, pending.data(), pending.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        pending.erase(pending.begin(), pending.begin() + n);
    }
    return true;
}

} // namespace

NetworkListener::NetworkListener(const std::string &device,
                                 ListenOptions options)
    : options_(std::move(options)) {
    // The destructor does not run when a constructor throws, so each failure path below closes by
    // hand what was opened before it.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        fail("socket");
    }
    const int on = 1;
    (void)setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
        errno = EINVAL;
        ::close(listener_);
        fail("listen address");
    }
    socklen_t length = sizeof address;
    // getsockname overwrites `address` with what was really bound, which is how port 0 becomes the
    // actual port shown in the URL.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address),
                    &length) != 0) {
        const int saved = errno;
        ::close(listener_);
        errno = saved;
        fail("bind");
    }
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the relay thread from stalling on it. The pipe is non-blocking too: draining it ends
    // with an error instead of a wait, and a full pipe does not block drop().
    device_ =
        ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(listener_);
        if (device_ >= 0) {
            ::close(device_);
        }
        errno = saved;
        fail("open device");
    }
    url_ = std::string(options_.protocol == ListenOptions::Protocol::raw
                           ? "tcp://"
                           : "rfc2217://") +
           options_.host + ":" + std::to_string(ntohs(address.sin_port));
    // Started last, because run() uses the descriptors and options at once.
    thread_ = std::thread([this] { run(); });
}

NetworkListener::~NetworkListener() {
    // The flag is set before the byte is written, so the thread woken by the byte sees it. The
    // descriptors are closed only after the join, as run() uses them until it returns.
    stopping_.store(true);
    const char byte = 's';
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(device_);
    ::close(listener_);
}

void NetworkListener::drop() {
    // Only a request: the relay thread does the closing, so the client's state needs no lock. The
    // call may return before the connection has ended.
    drop_asked_.store(true);
    const char byte = 'd';
    (void)!write(wake_[1], &byte, 1);
}

std::size_t NetworkListener::connections() const {
    return connections_.load();
}

bool NetworkListener::wait_connections(std::size_t n) const {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count covers connections since construction and does not fall when one ends, so `n` is a
    // running total and not the number now open.
    while (connections_.load() < n) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void NetworkListener::run() {
    const bool telnet = options_.protocol == ListenOptions::Protocol::rfc2217;
    // Owned by this thread alone; other threads reach it only through the atomics and the wake
    // pipe.
    Client client;
    // Assigning a fresh Client also discards queued bytes, agreed options and a half-read Telnet
    // command, so nothing carries over to the next client. Calling it with nobody connected does
    // no harm.
    const auto hang_up = [&] {
        if (client.socket >= 0) {
            ::close(client.socket);
        }
        client = Client{};
    };
    std::uint8_t chunk[4096];
    while (!stopping_.load()) {
        const bool connected = client.socket >= 0;
        // poll skips entries whose descriptor is -1 and reports no events for them. POLLOUT is
        // requested only while bytes are queued; an idle writable descriptor would otherwise make
        // poll return at once and the loop spin.
        pollfd set[4] = {
            {wake_[0], POLLIN, 0},
            {listener_, POLLIN, 0},
            {connected ? client.socket : -1,
             static_cast<short>(POLLIN |
                                (client.to_client.empty() ? 0 : POLLOUT)),
             0},
            // While nobody is connected, what the reader sends waits in the
            // terminal and is dropped by the next connection.
            {connected ? device_ : -1,
             static_cast<short>(POLLIN |
                                (client.to_device.empty() ? 0 : POLLOUT)),
             0}};
        if (poll(set, 4, -1) < 0) {
            continue;
        }
        if (set[0].revents != 0) {
            char drained[16];
            // The pipe is emptied before the flag is taken. A drop() arriving in between is either
            // seen by the exchange or leaves its byte for the next poll; the reverse order could
            // swallow the byte and miss the flag.
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
            if (drop_asked_.exchange(false)) {
                hang_up();
                continue;
            }
        }
        if (set[1].revents != 0) {
            const int accepted =
                accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // The old client goes first, then the port is reset, and only then is the count
                // raised, so a thread released by wait_connections finds the port already reset.
                // The `continue` is needed because the remaining poll results belong to the
                // previous client.
                hang_up();
                const int on = 1;
                (void)setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on,
                                 sizeof on);
                reset_port(device_);
                client.socket = accepted;
                connections_.fetch_add(1);
                continue;
            }
        }
        if (!connected) {
            continue;
        }
        // Hang-up and error are read as well, since recv is what tells an ended connection from
        // one that still has bytes to deliver.
        if ((set[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n =
                recv(client.socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                hang_up();
                continue;
            }
            if (n > 0 && telnet) {
                from_client(client, device_, chunk,
                            static_cast<std::size_t>(n));
            } else if (n > 0) {
                client.to_device.insert(client.to_device.end(), chunk,
                                        chunk + n);
            }
        }
        if ((set[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(device_, chunk, sizeof chunk);
            // Bytes still readable after a hang-up are relayed first; the connection ends once a
            // read brings nothing. A failed read without hang-up falls through, and the loop below
            // does nothing for a negative `n`.
            if (n <= 0 && (set[3].revents & (POLLHUP | POLLERR)) != 0) {
                hang_up(); // the device went away: so does the connection
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                client.to_client.push_back(chunk[i]);
                if (telnet && chunk[i] == kIac) {
                    client.to_client.push_back(kIac);
                }
            }
        }
        (void)flush(device_, client.to_device, false);
        // Tried on every pass and not only on POLLOUT, so bytes and Telnet answers queued above
        // leave without another trip through poll.
        if (!flush(client.socket, client.to_client, true)) {
            hang_up();
        }
    }
    hang_up();
}

} // namespace corvex::sim
