// network_connect.cpp - numeric addresses, getaddrinfo for names, and a
// non-blocking connect waited for with the reader's wake-ups.
#include "network_connect.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fork.hpp"
#include "port_io.hpp"

namespace corvex {
namespace {

// One address to try.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Tries the host as IPv4 first, then as IPv6, and fills `out` without any name lookup. False means
// the host is neither, and the caller goes on to getaddrinfo.
bool numeric_address(const NetworkName &name, Address &out) {
    const auto port =
        static_cast<std::uint16_t>(std::strtoul(name.port, nullptr, 10));
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.storage);
    if (inet_pton(AF_INET, name.host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof *v4;
        out.family = AF_INET;
        return true;
    }
    out.storage = {};
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
    if (inet_pton(AF_INET6, name.host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof *v6;
        out.family = AF_INET6;
        return true;
    }
    return false;
}

// The outcome of one attempt: connected, or not and whether to go on with
// the next address.
struct Attempt {
    // 0 stands for no connection, so a connected socket must have a number above 0.
    int socket = 0;
    bool go_on = true;
};

Attempt try_address(Reader &r, const Address &a, std::int64_t until) {
    int s = -1;
    {
        // Held only while the socket is made and recorded: a fork waits for this lock, and must
        // not have to wait out the connect as well.
        const DescriptorChange change;
        s = off_descriptor_zero(
            socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s < 0) {
            return {};
        }
        // A child forked during the connect finds its copy of the socket here and closes it.
        r.opening = s;
    }
    const auto give_up = [&](bool go_on) {
        close_opening(r, s);
        return Attempt{0, go_on};
    };
    if (connect(s, reinterpret_cast<const sockaddr *>(&a.storage), a.length) !=
        0) {
        if (errno != EINPROGRESS) {
            return give_up(true);
        }
        short revents = 0;
        const Woke woke = wait_for(r, s, POLLOUT, until, revents);
        // The deadline is common to all addresses and a cancel is meant for the whole open, so the
        // next address is not tried.
        if (woke != Woke::ready) {
            r.reason = reason_for(woke);
            return give_up(false);
        }
        // A socket turns writable when its connect fails, too; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0) {
            return give_up(true);
        }
    }
    // Each request is one small write that waits for its reply: nothing
    // gains from holding it back.
    const int on = 1;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {s, false};
}

} // namespace

// Record and descriptor go under one lock. Otherwise a fork in between could leave the child an
// open socket it has no record of.
void close_opening(Reader &r, int socket) {
    const DescriptorChange change;
    r.opening = -1;
    close(socket);
}

int connect_network(Reader &r, const NetworkName &name) {
    {
        // Its wake-up lets a cancel end the waits of the open.
        const DescriptorChange change;
        if (!make_wait_set(r)) {
            return 0;
        }
    }
    Address numeric;
    if (numeric_address(name, numeric)) {
        return try_address(r, numeric, now() + kConnectTimeout).socket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.host, name.port, &hints, &found) != 0) {
        return 0;
    }
    // Taken after the lookup, whose time does not count, and shared: if the first address uses up
    // most of kConnectTimeout, the second gets only the rest.
    const std::int64_t until = now() + kConnectTimeout;
    int connected = 0;
    for (const addrinfo *at = found; at != nullptr; at = at->ai_next) {
        Address a;
        if (at->ai_addrlen > sizeof a.storage) {
            continue;
        }
        std::memcpy(&a.storage, at->ai_addr, at->ai_addrlen);
        a.length = at->ai_addrlen;
        a.family = at->ai_family;
        const Attempt attempt = try_address(r, a, until);
        connected = attempt.socket;
        if (connected > 0 || !attempt.go_on) {
            break;
        }
    }
    freeaddrinfo(found);
    return connected;
}

} // namespace corvex
