// reader_table.cpp - the table of open readers behind one lock, which is
// never held across serial I/O: a reader being opened has its entry
// reserved, and is opened outside the lock, so that the other readers'
// calls go on meanwhile.
#include "reader_table.hpp"

#include "log.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace corvex::pcsc {

namespace {

struct Entry {
    bool taken = false;             // reserved, or holding an open reader
    unsigned long number = 0;       // the Lun's reader number
    std::string device;             // DEVICENAME as pcscd passed it
    std::shared_ptr<Reader> reader; // null while being opened
    std::array<bool, slots_per_reader> channels{};
};

std::mutex table_lock;
std::array<Entry, max_readers> table;

unsigned long reader_number(unsigned long lun) {
    return lun >> 16;
}

std::size_t slot_number(unsigned long lun) {
    return lun & 0xFFFF;
}

Entry *find(unsigned long number) {
    const auto e =
        std::find_if(table.begin(), table.end(), [&](const Entry &x) {
            return x.taken && x.number == number;
        });
    return e == table.end() ? nullptr : &*e;
}

} // namespace

bool open_channel(unsigned long lun, const char *device_name) {
    const std::size_t slot = slot_number(lun);
    if (slot >= slots_per_reader || device_name == nullptr) {
        return false;
    }
    const std::optional<DeviceName> name = parse_device_name(device_name);
    std::unique_lock guard(table_lock);
    if (Entry *e = find(reader_number(lun))) {
        if (e->device != device_name || !e->reader) {
            ifd_log(log_error, "reader %lu is already open on %s",
                    reader_number(lun), e->device.c_str());
            return false;
        }
        e->channels[slot] = true;
        return true;
    }
    if (!name) {
        ifd_log(log_error,
                "DEVICENAME %s: expected PATH or PATH:SPEED (9600, 14400, "
                "19200, 28800, 38400, 57600 or 115200)",
                device_name);
        return false;
    }
    const auto free = std::find_if(table.begin(), table.end(),
                                   [](const Entry &x) { return !x.taken; });
    if (free == table.end()) {
        ifd_log(log_error, "at most %zu readers", max_readers);
        return false;
    }
    *free = Entry{true, reader_number(lun), device_name, nullptr, {}};
    guard.unlock();
    std::shared_ptr<Reader> reader = Reader::open(*name);
    guard.lock();
    if (!reader) {
        *free = Entry{};
        return false;
    }
    free->reader = std::move(reader);
    free->channels[slot] = true;
    return true;
}

void close_channel(unsigned long lun) {
    std::shared_ptr<Reader> closing; // closed after the lock is let go
    const std::lock_guard guard(table_lock);
    Entry *e = find(reader_number(lun));
    const std::size_t slot = slot_number(lun);
    if (e == nullptr || !e->reader || slot >= slots_per_reader) {
        return;
    }
    e->channels[slot] = false;
    if (std::none_of(e->channels.begin(), e->channels.end(),
                     [](bool open) { return open; })) {
        closing = std::move(e->reader);
        *e = Entry{};
    }
}

std::optional<Channel> channel(unsigned long lun) {
    const std::size_t slot = slot_number(lun);
    const std::lock_guard guard(table_lock);
    const Entry *e = find(reader_number(lun));
    if (e == nullptr || !e->reader || slot >= slots_per_reader ||
        !e->channels[slot]) {
        return std::nullopt;
    }
    return Channel{e->reader, static_cast<Slot>(slot)};
}

} // namespace corvex::pcsc
