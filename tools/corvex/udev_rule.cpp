// udev_rule.cpp - /sys/dev/char and the USB device's attributes; the rule
// text itself is the template's, compiled in from the file that is
// installed.
#include "udev_rule.hpp"

#include "udev_rule_template.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace corvex::tool {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBySerial = "ATTRS{serial}==\"SERIAL\"";
constexpr std::string_view kByPlace = "KERNELS==\"PORT\"";

std::string attribute(const fs::path &dir, const char *name) {
    std::ifstream in(dir / name);
    std::string line;
    std::getline(in, line);
    return line;
}

// What a quoted udev match value may hold as it is: anything else would
// end the quotes, start a pattern or carry a control character to the
// terminal.
bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':' || c == '+' || c == '/' || c == ' ';
}

std::string match_value(std::string value) {
    for (char &c : value)
        if (!plain(c))
            c = '?';
    return value;
}

// The text with each quoted placeholder ("VENDOR", ...) replaced by its
// value, in one pass: a value that reads like a placeholder stays as it is.
std::string filled(std::string_view text,
                   const std::map<std::string_view, std::string> &values) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find('"', at);
        const std::size_t close =
            open == std::string_view::npos ? open : text.find('"', open + 1);
        if (close == std::string_view::npos)
            return out.append(text.substr(at));
        const std::string_view word = text.substr(open + 1, close - open - 1);
        const auto value = values.find(word);
        out.append(text.substr(at, open + 1 - at))
            .append(value == values.end() ? word : value->second)
            .append(1, '"');
        at = close + 1;
    }
}

} // namespace

std::optional<UsbAdapter> usb_adapter(dev_t device) {
    std::error_code ec;
    const fs::path node = "/sys/dev/char/" + std::to_string(major(device)) +
                          ":" + std::to_string(minor(device));
    const fs::path tty = fs::canonical(node, ec);
    if (ec)
        return std::nullopt;
    for (fs::path p = tty.parent_path(); p.has_relative_path();
         p = p.parent_path())
        if (fs::exists(p / "idVendor", ec))
            return UsbAdapter{attribute(p, "idVendor"),
                              attribute(p, "idProduct"), attribute(p, "serial"),
                              p.filename().string()};
    return std::nullopt;
}

std::string udev_rule(const UsbAdapter &adapter) {
    std::string rule(kUdevRuleTemplate);
    // As the template's comment says: an adapter without a serial number
    // is known by its place on the bus.
    if (adapter.serial.empty())
        for (std::size_t at; (at = rule.find(kBySerial)) != std::string::npos;)
            rule.replace(at, kBySerial.size(), kByPlace);
    return filled(rule, {{"VENDOR", match_value(adapter.vendor)},
                         {"PRODUCT", match_value(adapter.product)},
                         {"SERIAL", match_value(adapter.serial)},
                         {"PORT", match_value(adapter.place)}});
}

void print_udev_rule(const std::string &port) {
    struct stat st {};
    if (stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return;
    const auto adapter = usb_adapter(st.st_rdev);
    if (!adapter) {
        std::printf("udev rule: none, %s is not on a USB adapter\n",
                    port.c_str());
        return;
    }
    std::printf("udev rule for %s, as /etc/udev/rules.d/"
                "70-corvex-reader.rules (then `sudo udevadm control --reload "
                "&& sudo udevadm trigger`, and plug the reader in again):\n",
                port.c_str());
    if (adapter->serial.empty())
        std::printf("(the adapter has no serial number: the rule knows it by "
                    "the USB port it is in, %s; keep it there)\n",
                    match_value(adapter->place).c_str());
    std::printf("%s\n", udev_rule(*adapter).c_str());
}

} // namespace corvex::tool
