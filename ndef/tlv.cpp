// tlv.cpp - walking and laying out TLV areas.
#include "tlv.hpp"

namespace corvex::ndef {

namespace {

std::string at_text(std::size_t address) {
    return "byte " + std::to_string(address);
}

// Reads the area as the TLVs see it: reserved bytes are stepped over.
class Cursor {
  public:
    Cursor(View area, const TlvLayout &layout) : area_(area), layout_(layout) {}

    bool done() {
        skip_reserved();
        return at_ >= area_.size();
    }
    std::size_t address() {
        skip_reserved();
        return layout_.base + at_;
    }
    std::optional<std::uint8_t> next() {
        if (done())
            return std::nullopt;
        return area_[at_++];
    }
    // Appends the next `n` bytes to `out` (when given); false when the area
    // ends first.
    bool take(std::size_t n, Bytes *out) {
        for (std::size_t i = 0; i < n; ++i) {
            auto b = next();
            if (!b)
                return false;
            if (out)
                out->push_back(*b);
        }
        return true;
    }

  private:
    void skip_reserved() {
        while (at_ < area_.size() && layout_.reserved_at(layout_.base + at_))
            ++at_;
    }

    View area_;
    const TlvLayout &layout_;
    std::size_t at_ = 0;
};

// The reserved bytes a lock or memory control TLV names: position nibbles
// (page, byte in page), size (bits of lock, bytes of memory; 0 is 256),
// and the page size as a power of two in the low nibble of the third byte.
Reserved reserved_of(std::uint8_t tag, const Bytes &v) {
    const std::size_t page = v[0] >> 4;
    const std::size_t offset = v[0] & 0x0F;
    const std::size_t page_size = std::size_t{1} << (v[2] & 0x0F);
    std::size_t size = v[1] == 0 ? 256 : v[1];
    if (tag == tlv_tag::lock_control)
        size = (size + 7) / 8;
    return {page * page_size + offset, size};
}

// A lock control TLV's bits: where (as reserved_of), how many, and the
// bytes each locks as a power of two in the high nibble of the third byte.
LockBits lock_bits_of(const Bytes &v) {
    return {reserved_of(tlv_tag::lock_control, v).start,
            v[1] == 0 ? std::size_t{256} : v[1], std::size_t{1} << (v[2] >> 4)};
}

} // namespace

bool TlvLayout::reserved_at(std::size_t address) const {
    for (const Reserved &r : reserved)
        if (address >= r.start && address - r.start < r.size)
            return true;
    return false;
}

std::vector<std::size_t> TlvLayout::free_from(std::size_t from) const {
    std::vector<std::size_t> out;
    for (std::size_t a = std::max(from, base); a < base + size; ++a)
        if (!reserved_at(a))
            out.push_back(a);
    return out;
}

TlvLayout walk_tlvs(View area, std::size_t base, bool controls) {
    TlvLayout layout;
    layout.base = base;
    layout.size = area.size();
    layout.append_at = base;
    Cursor in(area, layout);
    std::size_t control_count = 0;
    while (!in.done()) {
        const std::size_t at = in.address();
        const std::uint8_t tag = *in.next();
        if (tag == tlv_tag::terminator) {
            if (!layout.ndef_at)
                layout.append_at = at;
            return layout;
        }
        if (tag == tlv_tag::null)
            continue;
        auto first = in.next();
        if (!first) {
            layout.problem = "the TLV " + byte_hex(tag) + " at " + at_text(at) +
                             " has no length byte before the " +
                             "end of the area";
            return layout;
        }
        std::size_t length = *first;
        if (length == 0xFF) {
            auto hi = in.next();
            auto lo = in.next();
            if (!hi || !lo) {
                layout.problem = "the TLV " + byte_hex(tag) + " at " +
                                 at_text(at) +
                                 " has its three-byte length cut off by the "
                                 "end of the area";
                return layout;
            }
            length = (std::size_t{*hi} << 8) | *lo;
        }
        // Control TLVs count only ahead of the NDEF TLV, where they belong.
        const bool control =
            controls && !layout.ndef_at &&
            (tag == tlv_tag::lock_control || tag == tlv_tag::memory_control);
        const bool keep = tag == tlv_tag::ndef && !layout.ndef_at;
        Bytes value;
        if (!in.take(length, (control || keep) ? &value : nullptr)) {
            layout.problem = "the TLV " + byte_hex(tag) + " at " + at_text(at) +
                             " claims " + counted(length, "byte") +
                             ", more than the area holds after it";
            return layout;
        }
        if (control) {
            if (length != 3) {
                layout.problem = "the control TLV at " + at_text(at) + " has " +
                                 std::to_string(length) + " value bytes, not 3";
                return layout;
            }
            if (++control_count > max_control_tlvs) {
                layout.problem = "more than " +
                                 std::to_string(max_control_tlvs) +
                                 " lock and memory control TLVs";
                return layout;
            }
            layout.reserved.push_back(reserved_of(tag, value));
            if (tag == tlv_tag::lock_control)
                layout.lock_bits.push_back(lock_bits_of(value));
        }
        if (keep) {
            layout.ndef_at = at;
            layout.message = std::move(value);
            layout.ndef_end = in.address();
        }
        if (!layout.ndef_at)
            layout.append_at = in.address();
    }
    return layout;
}

std::size_t tlv_capacity(std::size_t room) {
    // The one-byte length reaches 254; from 255 on the length takes three.
    if (room >= 4 + 255)
        return std::min<std::size_t>(room - 4, 0xFFFF);
    return room >= 2 ? std::min<std::size_t>(room - 2, 254) : 0;
}

std::optional<Bytes> ndef_tlv(View message, std::size_t room) {
    if (room < 2 || message.size() > tlv_capacity(room))
        return std::nullopt;
    Bytes out{tlv_tag::ndef};
    if (message.size() < 255) {
        out.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(message.size()));
    }
    out.insert(out.end(), message.begin(), message.end());
    if (out.size() < room)
        out.push_back(tlv_tag::terminator);
    return out;
}

} // namespace corvex::ndef
