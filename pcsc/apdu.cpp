// apdu.cpp - the short-APDU cases, and the response buffer.
#include "apdu.hpp"

#include <algorithm>

namespace corvex::pcsc {

std::optional<Apdu> Apdu::parse(std::span<const std::uint8_t> b) {
    if (b.size() < 4) {
        return std::nullopt;
    }
    Apdu a;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (b.size() == 4) {
        return a;
    }
    const auto length_byte = [](std::uint8_t v) -> std::size_t {
        return v == 0 ? 256 : v;
    };
    // With exactly five bytes the fifth is Le, not Lc, so this case must be settled before b[4] is
    // read as a length.
    if (b.size() == 5) {
        a.le = length_byte(b[4]);
        return a;
    }
    const std::size_t lc = b[4];
    if (lc == 0) {
        return std::nullopt; // the extended form, not carried
    }
    // The data is a view into the caller's buffer, which must outlive the Apdu. With Lc 02, seven
    // bytes in all are case 3 and eight are case 4.
    if (b.size() == 5 + lc) {
        a.data = b.subspan(5, lc);
        return a;
    }
    if (b.size() == 6 + lc) {
        a.data = b.subspan(5, lc);
        a.le = length_byte(b[5 + lc]);
        return a;
    }
    return std::nullopt;
}

bool Response::append(std::span<const std::uint8_t> bytes) {
    // Compared by subtraction so that the sum cannot overflow; length_ never exceeds max_data, so
    // the difference cannot wrap either.
    if (bytes.size() > max_data - length_) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), data_.begin() + length_);
    length_ += bytes.size();
    return true;
}

void Response::set_status(Sw sw, std::uint8_t low) {
    // The low byte is ORed in, so it only adds cleanly to a status ending in 00: wrong_le with 10
    // hex gives 6C10.
    status_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(sw) | low);
}

bool Response::copy_to(std::span<std::uint8_t> out) const {
    if (out.size() < size()) {
        return false;
    }
    std::copy_n(data_.begin(), length_, out.begin());
    out[length_] = static_cast<std::uint8_t>(status_ >> 8);
    out[length_ + 1] = static_cast<std::uint8_t>(status_ & 0xFF);
    return true;
}

} // namespace corvex::pcsc
