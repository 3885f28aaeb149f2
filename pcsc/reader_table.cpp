// reader_table.cpp - the table of open readers behind one lock.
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
    unsigned long number = 0; // the Lun's reader number
    std::string device;       // DEVICENAME as pcscd passed it
    std::shared_ptr<Reader> reader;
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
            return x.reader && x.number == number;
        });
    return e == table.end() ? nullptr : &*e;
}

} // namespace

bool open_channel(unsigned long lun, const char *device_name) {
    const std::size_t slot = slot_number(lun);
    if (slot >= slots_per_reader || device_name == nullptr) {
        return false;
    }
    const std::lock_guard guard(table_lock);
    if (Entry *e = find(reader_number(lun))) {
        if (e->device != device_name) {
            ifd_log(log_error, "reader %lu is already open on %s",
                    reader_number(lun), e->device.c_str());
            return false;
        }
        e->channels[slot] = true;
        return true;
    }
    const std::optional<DeviceName> name = parse_device_name(device_name);
    if (!name) {
        ifd_log(log_error,
                "DEVICENAME %s: expected PATH or PATH:SPEED (9600, 14400, "
                "19200, 28800, 38400, 57600 or 115200)",
                device_name);
        return false;
    }
    const auto free = std::find_if(table.begin(), table.end(),
                                   [](const Entry &x) { return !x.reader; });
    if (free == table.end()) {
        ifd_log(log_error, "at most %zu readers", max_readers);
        return false;
    }
    std::unique_ptr<Reader> reader = Reader::open(*name);
    if (!reader) {
        return false;
    }
    *free = Entry{reader_number(lun), device_name, std::move(reader), {}};
    free->channels[slot] = true;
    return true;
}

void close_channel(unsigned long lun) {
    const std::lock_guard guard(table_lock);
    Entry *e = find(reader_number(lun));
    const std::size_t slot = slot_number(lun);
    if (e == nullptr || slot >= slots_per_reader) {
        return;
    }
    e->channels[slot] = false;
    if (std::none_of(e->channels.begin(), e->channels.end(),
                     [](bool open) { return open; })) {
        *e = Entry{};
    }
}

std::optional<Channel> channel(unsigned long lun) {
    const std::size_t slot = slot_number(lun);
    const std::lock_guard guard(table_lock);
    const Entry *e = find(reader_number(lun));
    if (e == nullptr || slot >= slots_per_reader || !e->channels[slot]) {
        return std::nullopt;
    }
    return Channel{e->reader, static_cast<Slot>(slot)};
}

} // namespace corvex::pcsc
