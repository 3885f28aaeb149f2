// type4.cpp - the NDEF application's files and their three commands.
#include "type4.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {

// Answers the APDUs sent to the NDEF application from two files held as byte vectors. respond
// picks a handler by the instruction byte; select points file_ at one of the files, and read and
// update work on whatever it points at, so both answer 69 86 until a SELECT has succeeded.
// Refusals come back as status words, while nullopt leaves the APDU to the caller.
constexpr std::size_t mle = 0x3B;
constexpr std::size_t mlc = 0x34;
constexpr std::size_t ndef_file_size = 0x800;

std::size_t offset_of(std::span<const std::uint8_t> c) {
    return std::size_t{c[2]} << 8 | c[3];
}

} // namespace

const Bytes &NdefApplication::aid() {
    static const Bytes name{0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
    return name;
}

// CCLEN, mapping version 2.0, MLe, MLc, then the NDEF file control TLV:
// file E104, its size, read access 00, write access 00 (FF: read-only).
NdefApplication::NdefApplication(NdefContent content, bool read_only)
    : cc_file_{0x00,
               0x0F,
               0x20,
               0x00,
               static_cast<std::uint8_t>(mle),
               0x00,
               static_cast<std::uint8_t>(mlc),
               0x04,
               0x06,
               0xE1,
               0x04,
               static_cast<std::uint8_t>(ndef_file_size >> 8),
               static_cast<std::uint8_t>(ndef_file_size),
               0x00,
               static_cast<std::uint8_t>(read_only ? 0xFF : 0x00)},
      ndef_file_(ndef_file_size, 0), read_only_(read_only) {
    const Bytes message = ndef_message(content);
    // The file opens with the message length, high byte first: 300 bytes give 01 2C. The message
    // itself starts at offset 2.
    ndef_file_[0] = static_cast<std::uint8_t>(message.size() >> 8);
    ndef_file_[1] = static_cast<std::uint8_t>(message.size());
    std::copy(message.begin(), message.end(), ndef_file_.begin() + 2);
}

std::optional<Bytes> NdefApplication::respond(std::span<const std::uint8_t> c) {
    switch (c[1]) {
    case 0xA4:
        if (c[2] != 0x00)
            return std::nullopt; // SELECT by name: the card's own business
        return select(c);
    case 0xB0:
        return read(c);
    case 0xD6:
        return update(c);
    default:
        return std::nullopt;
    }
}

// 00 A4 00 0C 02 id [Le]
Bytes NdefApplication::select(std::span<const std::uint8_t> c) {
    if (c.size() < 7 || c[4] != 2 || c.size() > 8)
        return sw(0x67, 0x00);
    const unsigned id = unsigned{c[5]} << 8 | c[6];
    // An unknown identifier leaves file_ as it was, so the file selected before stays open.
    if (id == 0xE103)
        file_ = &cc_file_;
    else if (id == 0xE104)
        file_ = &ndef_file_;
    else
        return sw(0x6A, 0x82);
    return sw(0x90, 0x00);
}

// 00 B0 offset(2) Le
Bytes NdefApplication::read(std::span<const std::uint8_t> c) const {
    if (!file_)
        return sw(0x69, 0x86);
    // Le 0 stands for 256 and is thus refused, which leaves 1 to 59 bytes per read.
    if (c.size() != 5 || (c[4] == 0 ? 256 : c[4]) > mle)
        return sw(0x67, 0x00);
    const std::size_t offset = offset_of(c);
    if (offset >= file_->size())
        return sw(0x6B, 0x00);
    // A read across the end is cut short: offset 7FE with Le 10 returns the last two bytes and 62
    // 82.
    const std::size_t end = std::min(file_->size(), offset + c[4]);
    Bytes r(file_->begin() + static_cast<std::ptrdiff_t>(offset),
            file_->begin() + static_cast<std::ptrdiff_t>(end));
    const bool short_read = end - offset < c[4];
    r.push_back(short_read ? 0x62 : 0x90);
    r.push_back(short_read ? 0x82 : 0x00);
    return r;
}

// 00 D6 offset(2) Lc data
Bytes NdefApplication::update(std::span<const std::uint8_t> c) {
    if (!file_)
        return sw(0x69, 0x86);
    if (c.size() < 6 || c.size() != 5u + c[4] || c[4] > mlc)
        return sw(0x67, 0x00);
    if (file_ != &ndef_file_ || read_only_)
        return sw(0x69, 0x82);
    const std::size_t offset = offset_of(c);
    // Unlike a read, a write across the end is refused whole: 7F0 plus 34 makes 824, beyond 800.
    if (offset + c[4] > file_->size())
        return sw(0x6A, 0x84);
    std::copy(c.begin() + 5, c.end(),
              file_->begin() + static_cast<std::ptrdiff_t>(offset));
    return sw(0x90, 0x00);
}

} // namespace corvex::sim
