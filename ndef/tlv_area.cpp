// tlv_area.cpp - laying a new NDEF TLV into a TLV area.
#include "tlv_area.hpp"

#include "tag.hpp"

#include <algorithm>

namespace corvex::ndef {

namespace {

// An existing NDEF TLV is overwritten from its own tag byte on; only when there is none does the
// new one start at `append_at`, behind the TLVs that are kept.
std::size_t start_of(const TlvLayout &layout) {
    return layout.ndef_at.value_or(layout.append_at);
}

} // namespace

std::size_t area_capacity(const TlvLayout &layout) {
    return tlv_capacity(layout.free_from(start_of(layout)).size());
}

std::vector<UnitWrite> plan_area_write(const Bytes &memory,
                                       const TlvLayout &layout, View message,
                                       std::size_t unit_size, bool clear_old) {
    // `free[i]` is the address of byte i of the new TLV. With a start at 16 and bytes 18-19
    // reserved it begins 16, 17, 20, so the value of a short message starts at 20.
    const std::vector<std::size_t> free = layout.free_from(start_of(layout));
    const auto tlv = ndef_tlv(message, free.size());
    if (!tlv)
        throw TagError("the message of " + counted(message.size(), "byte") +
                       " does not fit: the tag takes at most " +
                       std::to_string(tlv_capacity(free.size())) +
                       "; nothing was written");
    // The length field: one byte after the tag byte, or FF and two more.
    const std::size_t length_bytes = message.size() < 255 ? 1 : 3;
    // Both images start as copies of the tag, so a unit written for the sake of one byte carries
    // its other bytes, reserved ones included, back as they were.
    Bytes final_image = memory;
    Bytes zero_length = memory;
    for (std::size_t i = 0; i < tlv->size(); ++i) {
        final_image[free[i]] = (*tlv)[i];
        // A short message gets the length 00, a long one FF 00 00: the three-byte form is kept,
        // with a length of zero.
        const bool length = i >= 1 && i <= length_bytes;
        zero_length[free[i]] = length
                                   ? (length_bytes == 3 && i == 1 ? 0xFF : 0x00)
                                   : memory[free[i]];
    }
    // The old TLV's bytes after the new one, where they are to go.
    std::size_t end = tlv->size();
    // `end` also decides the last unit planned below, so bytes cleared beyond the new TLV are
    // written too.
    if (clear_old && layout.ndef_at)
        for (; end < free.size() && free[end] < layout.ndef_end; ++end)
            final_image[free[end]] = 0x00;
    std::vector<std::size_t> length_units;
    for (std::size_t i = 1; i <= length_bytes; ++i)
        length_units.push_back(free[i] / unit_size);
    auto unit_bytes = [&](const Bytes &image, std::size_t unit) {
        return Bytes(image.begin() +
                         static_cast<std::ptrdiff_t>(unit * unit_size),
                     image.begin() +
                         static_cast<std::ptrdiff_t>((unit + 1) * unit_size));
    };
    Bytes current = memory;
    std::vector<UnitWrite> plan;
    // Compares with `current`, the tag as the plan so far leaves it. Three length bytes in one
    // unit thus give one write, and a unit may still return later with its final bytes.
    auto put = [&](std::size_t unit, const Bytes &image) {
        Bytes bytes = unit_bytes(image, unit);
        if (bytes == unit_bytes(current, unit))
            return;
        std::copy(bytes.begin(), bytes.end(),
                  current.begin() +
                      static_cast<std::ptrdiff_t>(unit * unit_size));
        plan.push_back({unit, std::move(bytes)});
    };
    auto is_length_unit = [&](std::size_t unit) {
        return std::find(length_units.begin(), length_units.end(), unit) !=
               length_units.end();
    };
    for (std::size_t unit : length_units)
        put(unit, zero_length);
    const std::size_t first = free.front() / unit_size;
    const std::size_t last = free[end - 1] / unit_size;
    for (std::size_t unit = first; unit <= last; ++unit)
        if (!is_length_unit(unit))
            put(unit, final_image);
    for (std::size_t unit : length_units)
        put(unit, final_image);
    return plan;
}

} // namespace corvex::ndef
