// fuzz_ndef_mad.cpp - NDEF on a MIFARE Classic card whose memory is the
// input (the first byte picks 1K or 4K): the directory parser and CRC, the
// NDEF sectors it lists, their access bits and TLV area. A card in memory
// opens a sector with the key its trailer holds and refuses data writes its
// access bits refuse, as the chip does. Whatever the card holds: a write is
// either done, and reads back, or refused with the card unchanged.
#include "fuzz_support.hpp"

#include "mad.hpp"
#include "tags.hpp"

namespace {

using namespace corvex::ndef;

class Card : public ClassicAccess {
  public:
    Card(bool four_k, Bytes bytes) : memory(std::move(bytes)), k4_(four_k) {}

    bool four_k() const override { return k4_; }
    Failure authenticate(std::uint8_t block, bool key_b, View key) override {
        const std::size_t t = trailer(sector_of(block)) * 16 + (key_b ? 10 : 0);
        open_ = -1;
        if (!std::equal(key.begin(), key.end(), memory.begin() + long(t)))
            return "refused";
        open_ = static_cast<long>(sector_of(block));
        key_b_ = key_b;
        return {};
    }
    Failure read_block(std::uint8_t block, Bytes &out) override {
        if (block >= memory.size() / 16 || open_ != long(sector_of(block)))
            return "denied";
        out.insert(out.end(), memory.begin() + block * 16,
                   memory.begin() + block * 16 + 16);
        return {};
    }
    Failure write_block(std::uint8_t block, View data) override {
        if (block == 0 || block >= memory.size() / 16 ||
            open_ != long(sector_of(block)) || !may_write(block))
            return "denied";
        std::copy(data.begin(), data.end(), memory.begin() + block * 16);
        return {};
    }

    Bytes memory;

  private:
    static std::size_t sector_of(std::size_t b) {
        return b < 128 ? b / 4 : 32 + (b - 128) / 16;
    }
    static std::size_t trailer(std::size_t s) {
        return s < 32 ? s * 4 + 3 : 128 + (s - 32) * 16 + 15;
    }
    // Data writes as the access bits allow them; a trailer with key A under
    // 001, with key B under 011 or 101; inconsistent bits allow anything.
    bool may_write(std::size_t block) const {
        const std::size_t s = sector_of(block);
        const std::uint8_t *t = memory.data() + trailer(s) * 16;
        const std::size_t in = block - (s < 32 ? s * 4 : 128 + (s - 32) * 16);
        const std::size_t g = block == trailer(s) ? 3 : (s < 32 ? in : in / 5);
        const unsigned c1 = (t[7] >> (4 + g)) & 1, c2 = (t[8] >> g) & 1,
                       c3 = (t[8] >> (4 + g)) & 1;
        if (c1 == ((t[6] >> g) & 1u) || c2 == ((t[6] >> (4 + g)) & 1u) ||
            c3 == ((t[7] >> g) & 1u))
            return true;
        const unsigned c = (c1 << 2) | (c2 << 1) | c3;
        if (g == 3)
            return key_b_ ? c == 3 || c == 5 : c == 1;
        return c == 0 || (key_b_ && (c == 4 || c == 6 || c == 3));
    }

    bool k4_;
    long open_ = -1;
    bool key_b_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1)
        return 0;
    const bool four_k = (data[0] & 1) != 0;
    Bytes memory(four_k ? 4096 : 1024, 0);
    std::copy(data + 1, data + std::min(size, memory.size() + 1),
              memory.begin());
    // The directory parser on its own, from the same bytes.
    try {
        // Blocks 1-2, and on a 4K card blocks 64-66.
        const auto mad1 = corvex::fuzz::exact_copy(memory.data() + 16, 32);
        const auto mad2 = corvex::fuzz::exact_copy(
            memory.data() + (four_k ? 64 * 16 : 0), four_k ? 48 : 0);
        const Directory d = parse_mad(
            View(mad1.get(), 32),
            four_k ? std::optional<View>(View(mad2.get(), 48)) : std::nullopt);
        corvex::fuzz::check(d.entries.size() == (four_k ? 40u : 16u),
                            "a directory has an entry per sector");
    } catch (const FormatError &) {
    }
    Card card(four_k, memory);
    auto tag = classic_tag(card);
    try {
        const TagInfo &info = tag->info();
        if (info.state != TagState::ndef || !info.writable)
            return 0;
        tag->read();
        const Bytes message(std::min<std::size_t>(info.capacity, data[0] * 7u),
                            0xD0);
        const Bytes before = card.memory;
        try {
            tag->write(message);
        } catch (const TagError &) {
            corvex::fuzz::check(card.memory == before,
                                "a refused write leaves the card as it was");
            return 0;
        }
        corvex::fuzz::check(classic_tag(card)->read() == message,
                            "the written message reads back");
    } catch (const TagError &) {
    }
    return 0;
}
