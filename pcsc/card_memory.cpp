// card_memory.cpp - reads and writes per memory kind. Reads that the reader
// can do for several units at once (FAST_READ, ISO 15693 read multiple) go in
// chunks whose reply fits one frame.
#include "card_memory.hpp"

#include "corvex.h"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

namespace {

using Reply = std::array<unsigned char, CORVEX_MAX_REPLY_DATA>;

// ISO 15693 request flags: addressed (the UID follows), high data rate.
constexpr unsigned char vicinity_addressed = 0x22;
// Units of 4 bytes one reply frame carries, with room to spare.
constexpr std::size_t units_per_frame = 60;

unsigned char byte(std::size_t v) {
    return static_cast<unsigned char>(v);
}

Outcome append(Response &out, const Reply &r, std::size_t size) {
    if (!out.append(std::span(r).first(size))) {
        return {Outcome::link, 0};
    }
    return {Outcome::done, 0};
}

// Reads one chunk of `count` (1..units_per_frame) units; checks that the
// reader delivered exactly what was asked for.
Outcome read_chunk(int icdev, const FoundCard &card, std::size_t first,
                   std::size_t count, Response &out) {
    Reply r{};
    unsigned char size = 0;
    int result = CORVEX_OK;
    switch (info(card.kind).memory) {
    case Memory::classic:
        result = rfM1read(icdev, byte(first), r.data(), &size);
        break;
    case Memory::pages:
        result = rfNtagFastRead(icdev, byte(first), byte(first + count - 1),
                                r.data(), &size);
        break;
    case Memory::vicinity:
        result = ISO15693Read(icdev, vicinity_addressed, card.uid.bytes.data(),
                              byte(first), byte(count - 1), r.data(), &size);
        break;
    case Memory::sri:
        result = rfSrix4kReadBlock(icdev, byte(first), r.data(), &size);
        break;
    case Memory::none:
        return {Outcome::refused, CORVEX_STATUS_BAD_PARAM};
    }
    const Outcome o = outcome_of(icdev, result);
    if (!o.ok()) {
        return o;
    }
    if (size != count * info(card.kind).unit) {
        return {Outcome::link, 0};
    }
    return append(out, r, size);
}

// How many units one read command fetches.
std::size_t units_per_read(Memory memory) {
    return memory == Memory::pages || memory == Memory::vicinity
               ? units_per_frame
               : 1;
}

} // namespace

Outcome read_units(int icdev, const FoundCard &card, std::size_t first,
                   std::size_t count, Response &out) {
    const std::size_t step = units_per_read(info(card.kind).memory);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(step, count - done);
        const Outcome o = read_chunk(icdev, card, first + done, n, out);
        if (!o.ok()) {
            return o;
        }
        done += n;
    }
    return {Outcome::done, 0};
}

Outcome write_units(int icdev, const FoundCard &card, std::size_t first,
                    std::span<const std::uint8_t> data) {
    const std::size_t unit = info(card.kind).unit;
    for (std::size_t at = 0; at < data.size(); at += unit) {
        const unsigned char n = byte(first + at / unit);
        const unsigned char *d = data.data() + at;
        int result = CORVEX_OK;
        switch (info(card.kind).memory) {
        case Memory::classic:
            result = rfM1Write(icdev, n, d);
            break;
        case Memory::pages:
            result = rfULWrite(icdev, n, d);
            break;
        case Memory::vicinity:
            result = ISO15693Write(icdev, vicinity_addressed,
                                   card.uid.bytes.data(), n, d);
            break;
        case Memory::sri:
            result = rfSrix4kWriteBlock(icdev, n, d);
            break;
        case Memory::none:
            return {Outcome::refused, CORVEX_STATUS_BAD_PARAM};
        }
        const Outcome o = outcome_of(icdev, result);
        if (!o.ok()) {
            return o;
        }
    }
    return {Outcome::done, 0};
}

} // namespace corvex::pcsc
