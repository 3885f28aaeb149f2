// adapter.cpp - the adapter's packets and its shared directory.
#include "adapter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <linux/serial.h>

namespace corvex::sim {

namespace {

namespace fs = std::filesystem;

constexpr const char *kPort = "usb/interface/port";
constexpr long kLowLatency = ASYNC_LOW_LATENCY;

// Replaces the whole file. A failed open or write leaves the stream in a failed state, and the
// explicit flush brings that out here; the destructor would swallow it.
void write_file(const fs::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot write " + file.string());
    }
}

// A file that is missing or does not start with a number reads as 0: no flags set, or a timer that
// latency() raises to 1 ms.
long read_number(const fs::path &file) {
    std::ifstream in(file);
    long value = 0;
    in >> value;
    return in ? value : 0;
}

} // namespace

// With 100 bytes at 0.1 ms each and a 16 ms timer, the first 62 bytes leave at 6.2 ms. Byte 62
// comes in at 6.3 ms and starts the timer again, so the other 38 leave at 22.3 ms.
std::vector<AdapterPacket>
adapter_packets(std::size_t count, std::chrono::steady_clock::time_point first,
                std::chrono::nanoseconds per_byte,
                std::chrono::nanoseconds latency) {
    auto arrival = [&](std::size_t i) {
        return first + per_byte * static_cast<long long>(i + 1);
    };
    std::vector<AdapterPacket> packets;
    for (std::size_t i = 0; i < count;) {
        const auto deadline = arrival(i) + latency;
        std::size_t end = i;
        // A byte that arrives exactly at the deadline still joins the packet. With a latency of
        // zero or more the first byte passes this test, so each round takes at least one byte and
        // the outer loop ends.
        while (end < count && end - i < kAdapterPacket &&
               arrival(end) <= deadline) {
            ++end;
        }
        const bool full = end - i == kAdapterPacket;
        packets.push_back({end, full ? arrival(end - 1) : deadline});
        i = end;
    }
    return packets;
}

AdapterState::AdapterState(const AdapterOptions &options) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") /
         "corvex-sim-adapter-XXXXXX")
            .string();
    // mkdtemp writes the real name over the six X's, so dir_ can be set only after it succeeds.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    dir_ = pattern;
    const fs::path dir(dir_);
    fs::create_directories(dir / kPort);
    write_file(dir / "serial_flags", "0");
    write_file(dir / "usb/idVendor", "0403");
    write_file(dir / "usb/idProduct", "6001");
    write_file(dir / "usb/manufacturer", "FTDI");
    write_file(dir / "usb/product", "FT232R USB UART (corvex-sim)");
    write_file(dir / kPort / "latency_timer",
               std::to_string(options.timer.count()));
    write_file(dir / kPort / "uevent", "DRIVER=ftdi_sio");
    if (options.fixed) {
        write_file(dir / "fixed", "the host's low latency is refused");
    }
}

// The error_code form is used because a destructor must not throw; a directory that cannot be
// removed is left behind.
AdapterState::~AdapterState() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Both files are read again on each call, since another process may have changed them since the
// last one.
std::chrono::milliseconds AdapterState::latency() const {
    const fs::path dir(dir_);
    if ((read_number(dir / "serial_flags") & kLowLatency) != 0) {
        return std::chrono::milliseconds(1);
    }
    // A chip's timer runs from 1 to 255 ms; the model takes longer ones
    // too (a test's "never").
    return std::chrono::milliseconds(
        std::max(read_number(dir / kPort / "latency_timer"), 1L));
}

// Reads the word and changes one bit, so the other flags the host has set survive.
void AdapterState::set_low_latency(bool on) {
    const fs::path file = fs::path(dir_) / "serial_flags";
    const long flags = read_number(file);
    write_file(file, std::to_string(on ? (flags | kLowLatency)
                                       : (flags & ~kLowLatency)));
}

} // namespace corvex::sim
