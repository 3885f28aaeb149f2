// fuzz_ndef_tlv.cpp - the TLV walker over an exact-size copy of a tag's
// area (the first input byte picks Type 2 rules, with lock and memory
// control TLVs, or Type 5 rules), and the write planned onto that area:
// whatever the area holds, a message the plan accepts reads back.
#include "fuzz_support.hpp"

#include "tag.hpp"
#include "tlv.hpp"
#include "tlv_area.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    using namespace corvex::ndef;
    if (size < 1)
        return 0;
    const bool controls = (data[0] & 1) != 0;
    const std::size_t n = size - 1;
    const auto area = corvex::fuzz::exact_copy(data + 1, n);
    constexpr std::size_t base = 16;
    const TlvLayout layout = walk_tlvs(View(area.get(), n), base, controls);
    corvex::fuzz::check(layout.message.size() <= n,
                        "the message comes out of the area");
    corvex::fuzz::check(layout.append_at >= base &&
                            layout.append_at <= base + n,
                        "a new NDEF TLV starts inside the area");
    // A write onto the area, in pages of 4 bytes.
    Bytes memory((base + n + 3) / 4 * 4, 0);
    std::copy(area.get(), area.get() + n,
              memory.begin() + std::ptrdiff_t{base});
    const Bytes message(std::min<std::size_t>(n / 2, 300), 0xD0);
    std::vector<UnitWrite> plan;
    try {
        plan = plan_area_write(memory, layout, message, 4);
    } catch (const TagError &) {
        // An empty message needs the two bytes of its TLV header.
        corvex::fuzz::check(message.empty() ||
                                message.size() > area_capacity(layout),
                            "only a message past the capacity is refused");
        return 0;
    }
    for (const UnitWrite &w : plan) {
        corvex::fuzz::check(w.bytes.size() == 4 &&
                                (w.unit + 1) * 4 <= memory.size(),
                            "every write is one page of the area");
        std::copy(w.bytes.begin(), w.bytes.end(),
                  memory.begin() + static_cast<std::ptrdiff_t>(4 * w.unit));
    }
    const TlvLayout after =
        walk_tlvs(View(memory).subspan(base, n), base, controls);
    corvex::fuzz::check(after.ndef_at.has_value() && after.message == message,
                        "the written message reads back");
    return 0;
}
