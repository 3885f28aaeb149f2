// reader.hpp - one reader opened through libcorvex on its serial device,
// with its two slots. Also tells when the device has gone away: its node
// vanished (a USB adapter unplugged, a pseudo-terminal whose far side
// closed) or a new device took its path.
#pragma once

#include "contactless_slot.hpp"
#include "device_name.hpp"
#include "sam_slot.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace corvex::pcsc {

enum class Slot : std::uint8_t { field = 0, sam = 1 };

class Reader {
  public:
    // nullptr when the port cannot be opened or the reader does not answer.
    static std::unique_ptr<Reader> open(const DeviceName &name);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool vanished() const;
    CardSlot &slot(Slot s) {
        return s == Slot::field ? static_cast<CardSlot &>(field_) : sam_;
    }
    // Held around every use of the slots: pcscd serialises the calls for
    // one reader already, this keeps the driver right without relying on it.
    std::mutex &lock() { return lock_; }

  private:
    Reader(int icdev, std::string path, const struct stat &identity);

    int icdev_;
    std::string path_;
    // Device number, inode and change time of the node when it was opened:
    // a pseudo-terminal opened later under the same path has the same device
    // number and inode, but not the same change time.
    struct stat identity_;
    ContactlessSlot field_;
    SamSlot sam_;
    std::mutex lock_;
};

} // namespace corvex::pcsc
