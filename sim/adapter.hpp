// adapter.hpp - a USB-serial adapter between the reader and the host, as an
// FTDI chip with ftdi_sio behaves: the bytes the reader sends reach the
// host in packets, each when 62 bytes are waiting or when the adapter's
// latency timer runs out after the packet's first byte came in. The timer
// is the port's latency_timer (16 ms unless told otherwise), or 1 ms while
// the host has the port in low-latency mode (ASYNC_LOW_LATENCY). A real
// chip runs its timer on from its last packet, so a reply there waits
// anywhere from nothing to the whole timer; the model waits the whole.
//
// The driver's side is a directory shared with the host's process (its
// layout below). `corvex-sim run` hands it to the preload shim as
// $CORVEX_SIM_ADAPTER: the shim answers the host's TIOCGSERIAL and
// TIOCSSERIAL from `serial_flags` and sends its opens of the port's sysfs
// entries (/sys/dev/char/MAJOR:MINOR/device/...) to `usb/interface/port/`,
// so the host's requests for low latency (the flag, or a write to
// latency_timer) reach the model.
//
//   serial_flags                     the driver's flags word, decimal
//   usb/idVendor, idProduct, manufacturer, product
//   usb/interface/port/latency_timer milliseconds, decimal
//   usb/interface/port/uevent        DRIVER=ftdi_sio
//   fixed                            present with AdapterOptions::fixed
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace corvex::sim {

// The adapter model's options: --adapter=ftdi[,TIMER_MS[,fixed]].
struct AdapterOptions {
    std::chrono::milliseconds timer{16};
    // The driver refuses the host's low latency (TIOCSSERIAL fails with
    // EPERM, latency_timer opens read-only), as for a user who may not
    // change it: the timer stays.
    bool fixed = false;
};

// Data bytes in one packet of the chip's (64 less two status bytes).
inline constexpr std::size_t kAdapterPacket = 62;

// One packet: the bytes before `end` (from the previous packet's end)
// reach the host at `at`.
struct AdapterPacket {
    std::size_t end;
    std::chrono::steady_clock::time_point at;
};

// The packets of `count` bytes whose last bit reaches the adapter at
// `first` + `per_byte` * (i + 1) for byte i, with the timer at `latency`.
std::vector<AdapterPacket>
adapter_packets(std::size_t count, std::chrono::steady_clock::time_point first,
                std::chrono::nanoseconds per_byte,
                std::chrono::nanoseconds latency);

// The shared directory, made in $TMPDIR (else /tmp) and removed with the
// object. Throws std::system_error when it cannot be made.
class AdapterState {
  public:
    explicit AdapterState(const AdapterOptions &options);
    ~AdapterState();
    AdapterState(const AdapterState &) = delete;
    AdapterState &operator=(const AdapterState &) = delete;

    const std::string &dir() const { return dir_; }

    // The timer now: 1 ms in low-latency mode, else latency_timer.
    std::chrono::milliseconds latency() const;

    // What the shim does for the host's TIOCSSERIAL, for a host that is
    // not run under it (a test in the simulator's own process).
    void set_low_latency(bool on);

  private:
    std::string dir_;
};

} // namespace corvex::sim
