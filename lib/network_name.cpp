// network_name.cpp - splitting tcp:// and rfc2217:// names.
#include "network_name.hpp"

#include <cstring>

namespace corvex {
namespace {

constexpr const char kTcp[] = "tcp://";
constexpr const char kRfc2217[] = "rfc2217://";

bool starts_with(const char *name, const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// No colon here: that is what refuses an IPv6 address without brackets, as "::1:80" splits at its
// last colon into the host "::1".
bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Checks characters only, not how the groups are arranged; a zone such as "%eth0" is refused.
bool ipv6_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// "1".."65535", no sign, no leading zero.
bool port_number(const char *text, std::size_t length) {
    // Five digits at most keep the value within 99999, so the sum below cannot overflow, and the
    // text fits NetworkName::port with its NUL.
    if (length == 0 || length > 5 || text[0] == '0') {
        return false;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value <= 65535;
}

} // namespace

Scheme scheme_of(const char *name) {
    if (starts_with(name, kTcp)) {
        return Scheme::tcp;
    }
    if (starts_with(name, kRfc2217)) {
        return Scheme::rfc2217;
    }
    return Scheme::none;
}

bool parse_network_name(const char *name, NetworkName &out) {
    const Scheme scheme = scheme_of(name);
    if (scheme == Scheme::none) {
        return false;
    }
    const char *rest =
        name + std::strlen(scheme == Scheme::tcp ? kTcp : kRfc2217);
    const char *host = rest;
    const char *host_end = nullptr;
    const char *colon = nullptr;
    if (*rest == '[') {
        host = rest + 1;
        host_end = std::strchr(host, ']');
        // With "[::1]" and no port, host_end[1] is the terminating NUL, so the name is refused
        // here.
        if (host_end == nullptr || host_end == host || host_end[1] != ':') {
            return false;
        }
        for (const char *c = host; c != host_end; ++c) {
            if (!ipv6_character(*c)) {
                return false;
            }
        }
        colon = host_end + 1;
    } else {
        colon = std::strrchr(rest, ':');
        if (colon == nullptr || colon == rest) {
            return false;
        }
        host_end = colon;
        for (const char *c = host; c != host_end; ++c) {
            if (!host_character(*c)) {
                return false;
            }
        }
    }
    const auto host_length = static_cast<std::size_t>(host_end - host);
    const char *port = colon + 1;
    const std::size_t port_length = std::strlen(port);
    // Both lengths are checked before the copies, and `out` is written only once nothing can fail:
    // a refused name leaves it as it was.
    if (host_length > kMaxHostName || !port_number(port, port_length)) {
        return false;
    }
    out.scheme = scheme;
    std::memcpy(out.host, host, host_length);
    out.host[host_length] = '\0';
    std::memcpy(out.port, port, port_length);
    out.port[port_length] = '\0';
    return true;
}

bool malformed_network_name(const char *name) {
    NetworkName parsed;
    return scheme_of(name) != Scheme::none && !parse_network_name(name, parsed);
}

std::uint64_t name_digest(const char *name) {
    std::uint64_t digest = 14695981039346656037ULL;
    for (const char *c = name; *c != '\0'; ++c) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // change the digest's high bits.
        digest ^= static_cast<unsigned char>(*c);
        digest *= 1099511628211ULL;
    }
    // open_port gives terminals the digest 0, so a network name must not have it.
    return digest != 0 ? digest : 1;
}

} // namespace corvex
