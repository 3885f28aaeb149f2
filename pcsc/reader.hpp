// reader.hpp - one reader opened through libcorvex on its serial device,
// with its two slots, across the device going away and coming back.
//
// The device is the one the configured path names: its device number
// (st_rdev), looked up through any stable link, and the descriptor the
// library holds. A change of its node's times or mode (udev's change
// events, a chmod, a touch) is not a new device. Once the device is gone
// (the path names nothing, or another device, or the line keeps failing)
// the reader lets its descriptor go at once; every later poll tries the
// path again, cheaply (a stat that fails fast while nothing is there), by
// corvex_reopen under the same reader number, and when a reader answers
// on it the slots start over, each reporting no card before any card.
#pragma once

#include "contactless_slot.hpp"
#include "device_name.hpp"
#include "sam_slot.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace corvex::pcsc {

enum class Slot : std::uint8_t { field = 0, sam = 1 };

class Reader {
  public:
    // nullptr when the port cannot be opened or the reader does not
    // answer; a reader whose port another process holds is made all the
    // same, its slots empty until it can take the port (pcscd adds no
    // reader whose first poll fails).
    static std::unique_ptr<Reader> open(const DeviceName &name);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Whether the reader can be used now: its device is still the one it
    // opened (else it is closed at once), or it went away and its path
    // names a device again, which is opened.
    bool connect();
    // After a call that failed on the line: whether the device has gone
    // away, in which case the reader is closed at once.
    bool device_gone();
    // After a poll that failed on the line: device_gone(), or the reader
    // failed `failures_before_reopen` polls in a row, and is closed too so
    // that the next poll opens the path afresh (a device that came back
    // under the same device number, a reader that lost its settings).
    bool poll_failed();
    // A poll that went through: the count of failed ones starts again.
    void answered() { failed_polls_ = 0; }
    bool closed() const { return !held_; }
    // The port was never had: another program held it from the start.
    bool never_opened() const { return icdev_ <= 0; }

    CardSlot &slot(Slot s) {
        return s == Slot::field ? static_cast<CardSlot &>(field_) : sam_;
    }
    ContactlessSlot &field() { return field_; }
    int icdev() const { return icdev_; }
    const DeviceName &name() const { return name_; }
    // Held around every use of the slots: pcscd serialises the calls for
    // one reader already, this keeps the driver right without relying on
    // it. Never shared with another reader.
    std::mutex &lock() { return lock_; }

    static constexpr int failures_before_reopen = 3;

  private:
    explicit Reader(DeviceName name);
    // Opens the path (corvex_open) and switches the field on; false
    // (nothing held) when either fails.
    bool open_line();
    // The port on `device` is open: the field on; false (the port left to
    // the next reopen) when it does not switch on.
    bool line_ready(dev_t device);
    // Opens the path again under the reader's number (corvex_reopen) when
    // it names a device; the slots then start over.
    bool reopen_line();
    // The device is gone: its descriptor is let go at once.
    void lose_line(const char *why);
    void close_line();
    // Logs the process that holds the port; false when none but this
    // process does.
    bool log_holder() const;
    // The device number the path names now; 0 when it names no device;
    // network_device for a network name.
    dev_t device_now() const;
    static constexpr dev_t network_device = 1;

    DeviceName name_;
    int icdev_ = 0; // corvex_open's number, kept across reopens
    bool held_ = false;
    dev_t device_ = 0;
    int failed_polls_ = 0;
    ContactlessSlot field_;
    SamSlot sam_;
    std::mutex lock_;
};

} // namespace corvex::pcsc
