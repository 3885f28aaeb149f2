// low_latency.hpp - a USB-serial adapter's latency, lowered while the
// library holds a port and put back as it was when it lets the port go.
//
// ftdi_sio and its kind hold a short reply back until their latency timer
// runs out (16 ms by default) unless the port is in low-latency mode, which
// makes it 1 ms. Low latency is asked for with TIOCSSERIAL (no privilege
// needed); where the driver refuses that, a writable sysfs latency_timer
// of the port (/sys/dev/char/MAJOR:MINOR/device/latency_timer) is set to 1.
// Drivers with neither (a pseudo-terminal) are left as they are.
#pragma once

#include <sys/types.h>

namespace corvex {

// What asking for low latency changed on one port.
struct LatencyChange {
    bool flag_set = false; // ASYNC_LOW_LATENCY was off and was set
    int timer_was = 0;     // latency_timer (ms) replaced with 1; 0: untouched
    dev_t device = 0;      // the port's device number, for its sysfs entry
};

// Asks the driver of the open terminal `port` for low latency. With
// `change`, falls back to the sysfs timer and records in `*change` what it
// changed; without, asks for the flag alone (a descriptor the library does
// not close itself gets no change that would outlive it).
void ask_for_low_latency(int port, LatencyChange *change);

// Puts back what `change` records on `port`, each setting only while it is
// still as the library left it (a timer someone has set since is theirs),
// and empties `change`.
void put_latency_back(int port, LatencyChange &change);

} // namespace corvex
