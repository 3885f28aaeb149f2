// classic.cpp - NDEF on MIFARE Classic 1K and 4K cards, as NFC phones read
// them: the MIFARE Application Directory in sector 0 (and sector 16 on a
// 4K card) read with its public key A, the NDEF sectors it lists read with
// theirs, their data blocks one TLV area (NULL, NDEF, proprietary and
// terminator TLVs) in sector order, trailers and the directories stepped
// over.
//
//   NDEF sector trailer: key A d3f7d3f7d3f7, access bits 7f 07 88 (data
//   read and written with either key), general purpose byte 40: mapping
//   version 1.0 in its high nibble, read access (00) and write access (00,
//   or 11 never) in its low one
#include "mad.hpp"
#include "tag_base.hpp"
#include "tags.hpp"

#include <algorithm>

namespace corvex::ndef {

namespace {

constexpr std::size_t block_size = 16;
constexpr std::uint8_t ndef_gpb = 0x40;
constexpr std::uint8_t write_never = 0x03;
constexpr std::array<std::uint8_t, 3> mad_access = {0x78, 0x77, 0x88};
constexpr std::array<std::uint8_t, 3> ndef_access = {0x7F, 0x07, 0x88};

std::size_t sector_count(bool four_k) {
    return four_k ? 40 : 16;
}
std::size_t first_block(std::size_t sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
std::size_t data_blocks(std::size_t sector) {
    return sector < 32 ? 3 : 15;
}
std::size_t trailer_of(std::size_t sector) {
    return first_block(sector) + data_blocks(sector);
}

// The access conditions C1 C2 C3 of group `g` (0-2 data, 3 the trailer) as
// a number, or nothing when the bytes are not consistent.
std::optional<unsigned> condition_of(View t, std::size_t g) {
    const unsigned c1 = (t[7] >> (4 + g)) & 1;
    const unsigned c2 = (t[8] >> g) & 1;
    const unsigned c3 = (t[8] >> (4 + g)) & 1;
    if (c1 == ((t[6] >> g) & 1u) || c2 == ((t[6] >> (4 + g)) & 1u) ||
        c3 == ((t[7] >> g) & 1u))
        return std::nullopt;
    return (c1 << 2) | (c2 << 1) | c3;
}

// Whether key A (or key B) may write a data block under condition `c`.
bool writes_data(unsigned c, bool key_b) {
    return c == 0 || (key_b && (c == 4 || c == 6 || c == 3));
}
// Whether the key may write the trailer (its access bits, keys included).
bool writes_trailer(unsigned c, bool key_b) {
    return key_b ? c == 3 || c == 5 : c == 1;
}

struct Opener {
    bool key_b;
    ClassicKey key;
};

class ClassicTag : public TlvAreaTag {
  public:
    ClassicTag(ClassicAccess &access, std::vector<ClassicOpener> openers)
        : a_(access) {
        for (const ClassicOpener &o : openers) {
            Opener k{o.key_b, {}};
            std::copy_n(o.key.begin(), std::min<std::size_t>(o.key.size(), 6),
                        k.key.begin());
            openers_.push_back(k);
        }
        if (openers_.empty())
            openers_.push_back({false, transport_key});
    }
    ~ClassicTag() override {
        for (Opener &o : openers_)
            o.key.fill(0);
    }

    void format() override;

    bool lock() override {
        throw TagError("`corvex ndef lock` makes Type 2 and Type 5 tags "
                       "read-only; nothing was written");
    }
    std::vector<Detail> details() override {
        throw TagError("`corvex tag info` describes Type 2 and Type 5 tags");
    }

  private:
    std::size_t unit_size() const override { return block_size; }

    void write_unit(std::size_t unit, const Bytes &bytes) override {
        const std::size_t block = area_blocks_.at(unit);
        const std::size_t sector = sector_of(block);
        if (open_ != sector) {
            open(sector, false, ndef_key_a, "the NDEF key A");
            open_ = sector;
        }
        write_block(block, bytes);
    }

    void check_plan(const std::vector<UnitWrite> &plan) const override {
        for (const UnitWrite &w : plan) {
            const std::size_t block = area_blocks_.at(w.unit);
            const std::size_t sector = sector_of(block);
            if (!writable_.at(sector))
                throw TagError("block " + std::to_string(block) +
                               " is read-only (the access bits of sector " +
                               std::to_string(sector) +
                               " let key A only read it); nothing was "
                               "written");
        }
    }

    std::size_t sector_of(std::size_t block) const {
        return block < 128 ? block / 4 : 32 + (block - 128) / 16;
    }

    // Authenticates the sector; TagError naming the key on a refusal.
    void open(std::size_t sector, bool key_b, const ClassicKey &key,
              const char *name) {
        if (auto f = a_.authenticate(
                static_cast<std::uint8_t>(first_block(sector)), key_b, key))
            throw TagError("sector " + std::to_string(sector) +
                           " does not open with " + name + ": " + *f);
    }
    Bytes read_block(std::size_t block) {
        Bytes out;
        const Failure f = a_.read_block(static_cast<std::uint8_t>(block), out);
        check_read("block", block, block, f, out.size(), block_size);
        return out;
    }
    void write_block(std::size_t block, View bytes) {
        if (auto f = a_.write_block(static_cast<std::uint8_t>(block), bytes))
            throw TagError("writing block " + std::to_string(block) +
                           " failed: " + *f);
    }

    // A card whose sector 0 does not open with the MAD key: blank when one
    // of the keys given opens it and its directory's place is all zero.
    TagInfo blank_or_foreign(TagInfo i) {
        for (const Opener &o : openers_) {
            if (a_.authenticate(1, o.key_b, o.key))
                continue;
            const Bytes b1 = read_block(1), b2 = read_block(2);
            const auto zero = [](const Bytes &b) {
                return std::all_of(b.begin(), b.end(),
                                   [](std::uint8_t x) { return x == 0; });
            };
            if (zero(b1) && zero(b2))
                i.state = TagState::blank;
            return i;
        }
        return i;
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "MIFARE Classic";
        const bool four_k = a_.four_k();
        i.product = four_k ? "MIFARE Classic 4K" : "MIFARE Classic 1K";
        area_blocks_.clear();
        writable_.assign(sector_count(four_k), false);
        open_.reset();
        if (a_.authenticate(1, false, mad_key_a))
            return blank_or_foreign(i);
        Bytes mad1 = read_block(1);
        const Bytes b2 = read_block(2);
        mad1.insert(mad1.end(), b2.begin(), b2.end());
        const std::uint8_t gpb = read_block(3)[9];
        if (!(gpb & gpb_mad_present))
            return i;
        std::optional<Bytes> mad2;
        if (four_k && (gpb & 0x03) == 2) {
            open(16, false, mad_key_a, "the MAD key A");
            mad2 = Bytes();
            for (std::size_t b = 64; b < 67; ++b) {
                const Bytes block = read_block(b);
                mad2->insert(mad2->end(), block.begin(), block.end());
            }
        }
        Directory directory;
        try {
            directory = parse_mad(mad1, mad2);
        } catch (const FormatError &e) {
            throw TagError(e.what());
        }
        const std::vector<std::size_t> sectors = ndef_sectors(directory);
        if (sectors.empty())
            return i;
        i.state = TagState::ndef;
        std::optional<std::uint8_t> first_gpb;
        std::vector<std::size_t> read_only;
        for (std::size_t s : sectors) {
            if (s >= sector_count(four_k))
                break;
            open(s, false, ndef_key_a, "the NDEF key A");
            for (std::size_t b = first_block(s); b < trailer_of(s); ++b) {
                const Bytes block = read_block(b);
                memory_.insert(memory_.end(), block.begin(), block.end());
                area_blocks_.push_back(b);
            }
            const Bytes trailer = read_block(trailer_of(s));
            if (!first_gpb)
                first_gpb = trailer[9];
            bool writes = true;
            for (std::size_t g = 0; g < 3; ++g) {
                const auto c = condition_of(trailer, g);
                writes = writes && c && writes_data(*c, false);
            }
            writable_[s] = writes;
            if (!writes)
                read_only.push_back(s);
        }
        const std::uint8_t g = *first_gpb;
        i.version = std::to_string(g >> 6) + "." + std::to_string((g >> 4) & 3);
        if (g >> 6 != 1)
            throw TagError("the general purpose byte of sector " +
                           std::to_string(sectors.front()) + " (" +
                           byte_hex(g) + ") gives mapping version " +
                           i.version + "; this reader knows 1.x");
        const std::string field = "general purpose byte " + byte_hex(g);
        grant_access(i, (g >> 2) & 0x03, g & 0x03, write_never, field, field);
        walk_area(i, 0, memory_.size(), false);
        i.capacity = area_capacity(layout_);
        if (!read_only.empty()) {
            i.notes.push_back(numbered("sector", read_only) +
                              " let key A only read their data");
            if (i.writable && !writable_[sectors.front()]) {
                i.writable = false;
                i.read_only_reason = "read-only (the access bits of sector " +
                                     std::to_string(sectors.front()) + ")";
            }
        }
        return i;
    }

    ClassicAccess &a_;
    std::vector<Opener> openers_;
    std::vector<std::size_t> area_blocks_; // the block of each unit
    std::vector<bool> writable_;           // by sector, with key A
    std::optional<std::size_t> open_;
};

// Every sector opens with one of the keys given and lets it write its
// trailer before anything is written; then the NDEF sectors, the MAD2 and
// last the MAD, so that a format cut short leaves no directory pointing at
// sectors not made for it. Key B stays as each trailer has it.
void ClassicTag::format() {
    const TagInfo &i = info();
    if (i.state == TagState::ndef)
        throw TagError("the card holds NDEF already");
    if (i.state == TagState::foreign)
        throw TagError("sector 0 opens neither with the MAD key nor with a "
                       "key given that finds an empty directory there; "
                       "`corvex ndef format` only prepares a blank card");
    const bool four_k = a_.four_k();
    const std::size_t sectors = sector_count(four_k);
    struct Plan {
        Opener opener;
        Bytes key_b;
    };
    std::vector<Plan> plans;
    for (std::size_t s = 0; s < sectors; ++s) {
        std::optional<Plan> plan;
        for (const Opener &o : openers_) {
            if (a_.authenticate(static_cast<std::uint8_t>(first_block(s)),
                                o.key_b, o.key))
                continue;
            const Bytes trailer = read_block(trailer_of(s));
            const auto c = condition_of(trailer, 3);
            if (!c || !writes_trailer(*c, o.key_b))
                throw TagError("sector " + std::to_string(s) +
                               "'s trailer cannot be written with the key "
                               "that opens it (access bits " +
                               to_hex(View(trailer).subspan(6, 3)) +
                               "); nothing was written");
            Bytes key_b(trailer.begin() + 10, trailer.end());
            if (o.key_b)
                key_b.assign(o.key.begin(), o.key.end());
            plan = Plan{o, key_b};
            break;
        }
        if (!plan)
            throw TagError("sector " + std::to_string(s) +
                           " opens with none of the keys given; nothing was "
                           "written");
        plans.push_back(*plan);
    }
    forget();
    auto trailer = [&](std::size_t s, const ClassicKey &key_a,
                       const std::array<std::uint8_t, 3> &access,
                       std::uint8_t gpb) {
        Bytes t(key_a.begin(), key_a.end());
        t.insert(t.end(), access.begin(), access.end());
        t.push_back(gpb);
        t.insert(t.end(), plans[s].key_b.begin(), plans[s].key_b.end());
        write_block(trailer_of(s), t);
    };
    auto open_with_plan = [&](std::size_t s) {
        open(s, plans[s].opener.key_b, plans[s].opener.key, "the key given");
    };
    const std::uint8_t mad_gpb =
        gpb_mad_present | gpb_multi_application | (four_k ? 0x02 : 0x01);
    for (std::size_t s = 1; s < sectors; ++s) {
        if (four_k && s == 16)
            continue;
        open_with_plan(s);
        if (s == 1) {
            Bytes empty(block_size, 0x00);
            empty[0] = 0x03, empty[1] = 0x00, empty[2] = 0xFE;
            write_block(first_block(1), empty);
        }
        trailer(s, ndef_key_a, ndef_access, ndef_gpb);
    }
    if (four_k) {
        open_with_plan(16);
        const Bytes mad2 = ndef_directory(23, 0x00);
        for (std::size_t b = 0; b < 3; ++b)
            write_block(first_block(16) + b,
                        View(mad2).subspan(b * block_size, block_size));
        trailer(16, mad_key_a, mad_access, mad_gpb);
    }
    open_with_plan(0);
    // Info byte 01: sector 1 holds the card publisher's information.
    const Bytes mad1 = ndef_directory(15, 0x01);
    write_block(1, View(mad1).first(block_size));
    write_block(2, View(mad1).subspan(block_size, block_size));
    trailer(0, mad_key_a, mad_access, mad_gpb);
}

} // namespace

std::unique_ptr<Tag> classic_tag(ClassicAccess &access,
                                 std::vector<ClassicOpener> openers) {
    return std::make_unique<ClassicTag>(access, std::move(openers));
}

} // namespace corvex::ndef
