// doctor_network.cpp - getaddrinfo, a connect with a time-out, and the
// library's own Telnet codec on the far side's answers.
#include "doctor_network.hpp"

#include "corvex.h"
#include "network_name.hpp"
#include "telnet.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvex::tool {

namespace {

using Clock = std::chrono::steady_clock;
using Level = NetworkCheck::Level;

// As long as the library gives each step.
constexpr auto kConnectTime = std::chrono::seconds(5);
// Applies to each wait in ask_com_port separately, so a slow far side can take twice this. The
// messages there spell out 3.5 s and have to change with it.
constexpr auto kAnswerTime = std::chrono::milliseconds(3500);
// How long a raw port is watched for a Telnet greeting.
constexpr auto kGreetingTime = std::chrono::milliseconds(300);

// Holds a copy of one getaddrinfo result, so it stays valid after the list is freed.
// sockaddr_storage has room for either family; `length` is the part in use, which connect needs.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
    std::string text; // "127.0.0.1", "::1"
};

// Expects an IPv4 or IPv6 address: whatever is not AF_INET is read as IPv6. The buffer fits the
// longest IPv6 text and starts zeroed, so a failed inet_ntop leaves an empty string.
std::string address_text(const sockaddr *a) {
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw =
        a->sa_family == AF_INET
            ? static_cast<const void *>(
                  &reinterpret_cast<const sockaddr_in *>(a)->sin_addr)
            : static_cast<const void *>(
                  &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr);
    inet_ntop(a->sa_family, raw, text, sizeof text);
    return text;
}

// getaddrinfo, as the library resolves (numeric addresses need no
// resolver there; getaddrinfo gives them back as they are).
std::vector<Address> resolve(const NetworkName &name, std::string &error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type, and each would then
    // be tried more than once.
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out families for which this machine has no address, and AI_NUMERICSERV
    // takes the port as a number only, without a look at the services database.
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(name.host, name.port, &hints, &found);
    std::vector<Address> addresses;
    // On failure there is no list to free; the empty result together with `error` tells the caller
    // why.
    if (status != 0) {
        error = gai_strerror(status);
        return addresses;
    }
    for (const addrinfo *at = found; at != nullptr; at = at->ai_next) {
        Address a;
        std::memcpy(&a.storage, at->ai_addr, at->ai_addrlen);
        a.length = at->ai_addrlen;
        a.family = at->ai_family;
        a.text = address_text(at->ai_addr);
        addresses.push_back(a);
    }
    freeaddrinfo(found);
    return addresses;
}

bool loopback(const Address &a) {
    if (a.family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a.storage);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a.storage);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
}

// A connected socket, or -1 with why not.
int connect_to(const Address &a, std::string &error) {
    // Non-blocking, so that connect returns at once and poll can set the limit; a blocking connect
    // could wait for minutes. The socket stays non-blocking for the caller.
    const int s =
        socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. One that succeeds at once is
    // also fine, as poll then finds the socket writable immediately.
    if (connect(s, reinterpret_cast<const sockaddr *>(&a.storage), a.length) !=
            0 &&
        errno != EINPROGRESS) {
        error = std::strerror(errno);
        close(s);
        return -1;
    }
    pollfd p{s, POLLOUT, 0};
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTime)
            .count());
    int failure = 0;
    socklen_t size = sizeof failure;
    // Writable means only that the attempt is over, not that it succeeded; SO_ERROR below holds
    // its result. The 5 s in the text is kConnectTime and has to change with it.
    if (poll(&p, 1, ms) != 1) {
        error = "no answer within 5 s";
    } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 ||
               failure != 0) {
        // `failure` is the connection's own error, such as a refusal. It stays 0 when getsockopt
        // itself failed, and then errno has the reason.
        error = std::strerror(failure != 0 ? failure : errno);
    } else {
        // From here the caller owns the socket and must close it; the failing paths close it
        // themselves.
        return s;
    }
    close(s);
    return -1;
}

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// connection closed by the far side into an error return instead of a SIGPIPE that would end the
// program.
bool send_all(int s, const std::uint8_t *bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = send(s, bytes, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the far side's bytes into `session` until `done` or the time is
// up; false when the connection ended. Data bytes are counted.
template <class Done>
bool read_until(int s, telnet::Session &session, Clock::duration time,
                std::size_t &data, Done &&done) {
    // One deadline for the whole wait: a far side that sends a byte now and then cannot stretch
    // it. `done` is tested before each read, so a condition already met reads nothing.
    const auto until = Clock::now() + time;
    while (!done(session)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - Clock::now());
        if (left.count() <= 0) {
            // Running out of time also gives true, so a caller must look at the session to learn
            // whether `done` was reached.
            return true;
        }
        pollfd p{s, POLLIN, 0};
        // A time-out or an interrupting signal goes back to the top, where the time left is worked
        // out anew.
        if (poll(&p, 1, static_cast<int>(left.count())) != 1) {
            continue;
        }
        std::uint8_t chunk[512];
        const ssize_t n = recv(s, chunk, sizeof chunk, MSG_DONTWAIT);
        // A count of 0 is the far side's orderly close. EAGAIN and EINTR only mean nothing to read
        // this time, and the loop goes on.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n > 0) {
            data +=
                telnet::receive(session, chunk, static_cast<std::size_t>(n));
            // What the codec owes the far side goes out before the next read, since the far side
            // may be waiting for it before it says more. The length is set to zero only once all
            // of it has gone.
            if (session.owed_length > 0 &&
                !send_all(s, session.owed, session.owed_length)) {
                return false;
            }
            session.owed_length = 0;
        }
    }
    return true;
}

// The values are those RFC 2217 uses for SET-PARITY. This one comes from the far side, so a number
// outside 1 to 5 can arrive and needs the default.
const char *parity_name(std::uint8_t value) {
    switch (value) {
    case 1:
        return "no parity";
    case 2:
        return "odd parity";
    case 3:
        return "even parity";
    case 4:
        return "mark parity";
    case 5:
        return "space parity";
    default:
        return "an unknown parity";
    }
}

// The Telnet side of rfc2217://: agreement, signature, settings.
void ask_com_port(int s, int baud, std::vector<NetworkCheck> &checks) {
    telnet::Session session;
    std::uint8_t out[128];
    std::size_t length = telnet::opening(session, out);
    // Counts bytes that are not part of Telnet, over the whole exchange; it later tells a silent
    // far side from one that talks without Telnet.
    std::size_t data = 0;
    // The outcomes are told apart in a fixed order: connection lost, option refused, and then
    // neither flag set, which can only mean that the time ran out. Each of them ends the checks,
    // since the settings can be asked for only after agreement.
    if (!send_all(s, out, length) ||
        !read_until(s, session, kAnswerTime, data, [](const auto &t) {
            return t.com_port_agreed || t.com_port_refused;
        })) {
        checks.push_back({Level::fail, "the far side closed the connection "
                                       "during the Telnet negotiation"});
        return;
    }
    if (session.com_port_refused) {
        checks.push_back({Level::fail,
                          "the far side refused the COM-PORT option: a "
                          "Telnet port without RFC 2217 (ser2net's "
                          "telnet accepter wants telnet(rfc2217))"});
        return;
    }
    if (!session.com_port_agreed) {
        checks.push_back(
            {Level::fail,
             data > 0 ? "the far side sent data but no Telnet answer: a raw "
                        "port? open it as tcp://"
                      : "no Telnet answer within 3.5 s: a raw port? open it "
                        "as tcp://"});
        return;
    }
    checks.push_back({Level::ok, "the far side agreed to the COM-PORT option "
                                 "(RFC 2217)"});
    // The signature request and the line settings share one buffer and go out in one send, the
    // settings starting where the request ends.
    length = telnet::com_port_request(telnet::kSignature, 0, 0, out);
    length +=
        telnet::line_settings(static_cast<std::uint32_t>(baud), out + length);
    // Waits for every settings bit and for bit 0, the signature. The masked value is compared with
    // the mask itself, as a plain nonzero test would be content with a single setting answered.
    const auto all = [](const auto &t) {
        constexpr unsigned settings = telnet::kLineSettings;
        return (t.answers.answered & settings) == settings &&
               (t.answers.answered & 1u) != 0;
    };
    if (!send_all(s, out, length) ||
        !read_until(s, session, kAnswerTime, data, all)) {
        checks.push_back({Level::fail, "the far side closed the connection "
                                       "after the COM-PORT requests"});
        return;
    }
    const telnet::ComPortAnswers &a = session.answers;
    // The signature is optional: a far side that never sends one costs the full wait but fails
    // nothing. The settings tested next are required.
    if ((a.answered & 1u) != 0) {
        checks.push_back(
            {Level::ok, std::string("it signs as \"") + a.signature + "\""});
    }
    if ((a.answered & telnet::kLineSettings) != telnet::kLineSettings) {
        checks.push_back({Level::fail,
                          "it did not answer every setting within 3.5 s: "
                          "the library would refuse it"});
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "asked for %d baud 8N1, it set its port to %u baud, %u "
                  "data bits, %s, %u stop bit%s",
                  baud, a.baud, a.data_size, parity_name(a.parity), a.stop_size,
                  a.stop_size == 1 ? "" : "s");
    // An answer reports what the far port was really set to, which need not be what was asked:
    // 115200 asked and 9600 answered is a complete reply and still a failure. All four values must
    // match.
    const bool same = a.baud == static_cast<std::uint32_t>(baud) &&
                      a.data_size == 8 && a.parity == telnet::kParityNone &&
                      a.stop_size == telnet::kOneStopBit;
    checks.push_back({same ? Level::ok : Level::fail,
                      std::string(text) +
                          (same ? ""
                                : ": its port cannot run so, and the library "
                                  "refuses it")});
}

// A raw port: its speed is the far side's, and a Telnet greeting says it is
// not raw.
void look_at_raw(int s, int baud, std::vector<NetworkCheck> &checks) {
    // No opening is sent here, unlike in ask_com_port; the far side is given kGreetingTime to
    // speak first. Silence is what a raw port is expected to give, so running out of time is no
    // fault.
    telnet::Session session;
    std::size_t data = 0;
    (void)read_until(s, session, kGreetingTime, data, [](const auto &t) {
        return t.com_port_agreed || t.owed_length > 0 ||
               t.state != telnet::Session::State::data;
    });
    if (session.com_port_agreed || session.owed_length > 0) {
        checks.push_back({Level::warn,
                          "the far side greets with Telnet: a Telnet port; "
                          "open it as rfc2217:// (raw bytes would reach the "
                          "reader with Telnet's in between)"});
        return;
    }
    checks.push_back(
        {Level::ok, "raw TCP: nothing sets the far port's speed from here; "
                    "it must run at " +
                        std::to_string(baud) + " baud 8N1 already"});
}

// The marks and the layout are those of the Report in doctor.cpp, so network and local checks read
// alike.
void print(const NetworkCheck &check) {
    const char *mark = check.level == Level::ok     ? "ok  "
                       : check.level == Level::warn ? "warn"
                                                    : "FAIL";
    std::printf("  %s  %s\n", mark, check.text.c_str());
}

} // namespace

// Goes by the scheme alone. Whether host and port are well formed is for network_checks to say, so
// a misspelt URL gets its own message there.
bool network_port(const std::string &port) {
    return scheme_of(port.c_str()) != Scheme::none;
}

// Each step needs the one before it: parse, resolve, connect, then talk to the port. The first
// failure ends the list, so there is at most one Level::fail and it is the last entry. This opens
// a real connection, which may disturb whoever is using the port.
std::vector<NetworkCheck> network_checks(const std::string &url, int baud) {
    std::vector<NetworkCheck> checks;
    NetworkName name;
    if (!parse_network_name(url.c_str(), name)) {
        checks.push_back({Level::fail, url + " is not a name corvex opens: "
                                             "tcp://HOST:PORT or "
                                             "rfc2217://HOST:PORT, nothing "
                                             "after the port"});
        return checks;
    }
    std::string error;
    const std::vector<Address> addresses = resolve(name, error);
    if (addresses.empty()) {
        checks.push_back({Level::fail, std::string(name.host) +
                                           " does not resolve: " + error});
        return checks;
    }
    std::string listed;
    for (const Address &a : addresses) {
        listed += (listed.empty() ? "" : ", ") + a.text;
    }
    checks.push_back(
        {Level::ok, std::string(name.host) + " resolves to " + listed});
    int s = -1;
    const Address *reached = nullptr;
    for (const Address &a : addresses) {
        s = connect_to(a, error);
        if (s >= 0) {
            // Points into `addresses`, which is const and lives to the end of the function, so the
            // pointer stays good.
            reached = &a;
            break;
        }
        checks.push_back(
            {Level::warn, a.text + " port " + name.port + ": " + error});
    }
    if (s < 0) {
        checks.push_back(
            {Level::fail, std::string("no connection to port ") + name.port +
                              ": is the serial server running, and listening "
                              "on that interface?"});
        return checks;
    }
    checks.push_back(
        {Level::ok, "connected to " + reached->text + " port " + name.port});
    // Judged by the address actually reached, not by the name, since one name may have both local
    // and remote addresses.
    checks.push_back(
        loopback(*reached)
            ? NetworkCheck{Level::ok, "on this machine: nothing crosses a "
                                      "network"}
            : NetworkCheck{Level::warn,
                           "keys and data cross the network in clear: run "
                           "it through a tunnel where the network is not "
                           "trusted (README: stunnel or socat OPENSSL)"});
    if (name.scheme == Scheme::rfc2217) {
        ask_com_port(s, baud, checks);
    } else {
        look_at_raw(s, baud, checks);
    }
    // The single close for both branches; neither helper closes the socket. It must happen before
    // the list is returned, because run_network_doctor then opens the port again, and a serial
    // server may take only one client at a time.
    close(s);
    return checks;
}

// Runs all the checks anew, connection included, so it can take several seconds, and it must not
// be called while the port is held on a server that takes one client. Warnings are passed over;
// nothing is returned when no check failed.
std::optional<std::string> network_failure_hint(const std::string &url,
                                                int baud) {
    for (const NetworkCheck &check : network_checks(url, baud)) {
        if (check.level == Level::fail) {
            return check.text;
        }
    }
    return std::nullopt;
}

int run_network_doctor(const Options &options, bool probe) {
    std::printf("port %s:\n", options.port.c_str());
    bool failed = false;
    // The list is complete before the loop starts, so nothing is printed until all the checks are
    // over, waits included.
    for (const NetworkCheck &check :
         network_checks(options.port, options.baud)) {
        print(check);
        failed = failed || check.level == Level::fail;
    }
    // The library is asked only when all went well, so a failure below is about the reader and not
    // about the way to it.
    if (probe && !failed) {
        const int reader = corvex_open(options.port.c_str(), options.baud);
        // A positive value is the reader's handle; anything else is an error code, which
        // result_text puts into words.
        const bool answered = reader > 0;
        print({answered ? Level::ok : Level::fail,
               answered ? "a reader answered the line-speed command at " +
                              std::to_string(options.baud) + " baud"
                        : "no reader answered the line-speed command at " +
                              std::to_string(options.baud) +
                              " baud: " + result_text(reader) +
                              "; is it powered, and is the far port wired "
                              "to it?"});
        // Overwriting is right here because this branch is entered only with `failed` still false.
        failed = !answered;
        // Only a handle that was really given may be closed.
        if (answered) {
            corvex_close(reader);
        }
    } else if (probe) {
        print({Level::fail, "not probed: the port cannot be used as it is"});
    }
    std::printf("%s\n", failed ? "something needed is missing"
                               : "everything needed is in place");
    return failed ? kExitFailure : 0;
}

} // namespace corvex::tool
