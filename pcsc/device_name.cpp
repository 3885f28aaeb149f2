// device_name.cpp - splitting DEVICENAME into path or URL, and line speed.
#include "device_name.hpp"

#include "corvex.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvex::pcsc {

namespace {

// The speeds the reader's line-speed command has a code for and the
// library runs the port at exactly: the header's table.
constexpr std::array line_speeds = {
#define CORVEX_PCSC_SPEED_(baud, code) baud,
    CORVEX_LINE_SPEEDS(CORVEX_PCSC_SPEED_)
#undef CORVEX_PCSC_SPEED_
};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// The speed `digits` names, when the reader has a code for it.
std::optional<int> line_speed(std::string_view digits) {
    int speed = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), speed);
    if (!all_digits(digits) || ec != std::errc{} ||
        end != digits.data() + digits.size() ||
        std::find(line_speeds.begin(), line_speeds.end(), speed) ==
            line_speeds.end()) {
        return std::nullopt;
    }
    return speed;
}

bool network_name(std::string_view text) {
    return text.starts_with("tcp://") || text.starts_with("rfc2217://");
}

} // namespace

std::optional<DeviceName> parse_device_name(std::string_view text) {
    DeviceName name;
    if (network_name(text)) {
        // The URL itself is the library's to judge when it opens it.
        name.network = true;
        const std::size_t host = text.find("://") + 3;
        if (const std::size_t rest = text.find('/', host);
            rest != std::string_view::npos) {
            constexpr std::string_view key = "/baud=";
            const std::string_view value = text.substr(rest);
            const std::optional<int> speed =
                value.starts_with(key) ? line_speed(value.substr(key.size()))
                                       : std::nullopt;
            if (!speed) {
                return std::nullopt;
            }
            name.speed = *speed;
            text = text.substr(0, rest);
        }
        name.path = std::string(text);
        return name;
    }
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && all_digits(text.substr(colon + 1))) {
        const std::optional<int> speed = line_speed(text.substr(colon + 1));
        if (!speed) {
            return std::nullopt;
        }
        name.speed = *speed;
        text = text.substr(0, colon);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    name.path = std::string(text);
    return name;
}

} // namespace corvex::pcsc
