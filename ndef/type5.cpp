// type5.cpp - NFC Forum Type 5 tags (ISO 15693).
//
//   capability container at address 0, 4 bytes:  E1|E2, version and
//   access, data area size / 8, features (bit 0: read multiple blocks)
//   or 8 bytes when the size byte is 0:  E1|E2, version and access, 00,
//   features, 00, 00, data area size / 8 in two bytes
//   access byte: bits 7-6 major version (1), 3-2 read (00), 1-0 write
//   (00 granted, 11 never)
//   the TLV area follows the container
#include "tag_base.hpp"
#include "tags.hpp"
#include "tlv_area.hpp"

#include <algorithm>

namespace corvex::ndef {

namespace {

constexpr std::uint8_t info_dsfid = 0x01;
constexpr std::uint8_t info_afi = 0x02;
constexpr std::uint8_t info_memory = 0x04;
constexpr std::uint8_t feature_read_multiple = 0x01;
constexpr std::size_t max_blocks = 256; // one-byte block numbers

class Type5Tag : public TlvAreaTag {
  public:
    explicit Type5Tag(Type5Access &access) : a_(access) {}

    void format() override {
        const TagInfo &i = info();
        if (i.state == TagState::ndef)
            throw TagError("the tag is NDEF formatted already");
        if (i.state == TagState::foreign)
            throw TagError("block 0 holds " + to_hex(container()) +
                           ", not a capability container; `corvex ndef "
                           "format` only prepares a tag whose first bytes "
                           "are zero");
        if (block_count_ == 0)
            throw TagError("the tag did not give its size (system "
                           "information), so the container cannot say it");
        require_writable_blocks();
        const std::size_t memory = block_count_ * block_size_;
        // Two blocks read at once tell that the tag reads several.
        Bytes probe_bytes;
        const bool multiple =
            block_count_ >= 2 && !a_.read_blocks(0, 2, probe_bytes);
        const std::uint8_t features = multiple ? feature_read_multiple : 0;
        Bytes start;
        if (memory < 4 + 3)
            throw TagError("the tag's " + counted(memory, "byte") +
                           " leave no room for a message");
        if ((memory - 4) / 8 <= 255) {
            start = {0xE1, 0x40, static_cast<std::uint8_t>((memory - 4) / 8),
                     features};
        } else {
            const std::size_t mlen =
                std::min<std::size_t>((memory - 8) / 8, 0xFFFF);
            start = {0xE1,
                     0x40,
                     0x00,
                     features,
                     0x00,
                     0x00,
                     static_cast<std::uint8_t>(mlen >> 8),
                     static_cast<std::uint8_t>(mlen)};
        }
        start.insert(start.end(), {0x03, 0x00, 0xFE});
        start.resize(
            (start.size() + block_size_ - 1) / block_size_ * block_size_, 0x00);
        forget();
        // The empty message before the container: a tag cut off halfway
        // has no container pointing at garbage.
        for (std::size_t b = start.size() / block_size_; b-- > 0;)
            write_block(b, Bytes(start.begin() + static_cast<std::ptrdiff_t>(
                                                     b * block_size_),
                                 start.begin() + static_cast<std::ptrdiff_t>(
                                                     (b + 1) * block_size_)));
    }

  private:
    View container() const {
        return View(memory_).first(std::min<std::size_t>(memory_.size(), 4));
    }

    std::size_t unit_size() const override { return block_size_; }
    void write_unit(std::size_t block, const Bytes &bytes) override {
        write_block(block, bytes);
    }
    void check_unit_writes() const override { require_writable_blocks(); }

    void require_writable_blocks() const {
        const std::size_t size = a_.write_block_size();
        if (size != 0 && size != block_size_)
            throw TagError("the tag's blocks are " +
                           counted(block_size_, "byte") +
                           "; the reader writes blocks of " +
                           std::to_string(size) + "; nothing was written");
    }

    void write_block(std::size_t block, const Bytes &bytes) {
        if (auto failure =
                a_.write_block(static_cast<std::uint8_t>(block), bytes))
            throw TagError("writing block " + std::to_string(block) +
                           " failed: " + *failure);
    }

    // Reads blocks until memory_ holds at least `bytes` bytes.
    void read_to(std::size_t bytes) {
        while (memory_.size() < bytes) {
            const std::size_t first = memory_.size() / block_size_;
            const std::size_t wanted =
                (bytes - memory_.size() + block_size_ - 1) / block_size_;
            std::size_t n = read_multiple_
                                ? std::max<std::size_t>(
                                      a_.max_read_bytes() / block_size_, 1)
                                : 1;
            n = std::min({n, wanted, max_blocks - first});
            if (n == 0)
                throw TagError("the area runs past block 255");
            Bytes chunk;
            const Failure failure =
                a_.read_blocks(static_cast<std::uint8_t>(first),
                               static_cast<std::uint8_t>(n), chunk);
            check_read("blocks", first, first + n - 1, failure, chunk.size(),
                       n * block_size_);
            memory_.insert(memory_.end(), chunk.begin(), chunk.end());
        }
    }

    // Block size and count from the system information, where it has them.
    void read_system_information(TagInfo &i) {
        Bytes si;
        block_size_ = 4;
        block_count_ = 0;
        if (!a_.system_information(si) && !si.empty() &&
            (si[0] & info_memory)) {
            std::size_t at = 1 + 8;
            if (si[0] & info_dsfid)
                ++at;
            if (si[0] & info_afi)
                ++at;
            if (si.size() >= at + 2) {
                block_count_ = std::size_t{si[at]} + 1;
                block_size_ = static_cast<std::size_t>(si[at + 1] & 0x1F) + 1;
            }
        }
        i.product = block_count_
                        ? "ISO 15693, " + counted(block_count_, "block") +
                              " of " + counted(block_size_, "byte")
                        : "ISO 15693 (size not given)";
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "Type 5";
        read_multiple_ = false;
        read_system_information(i);
        read_to(4);
        const View c = container();
        if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
            i.state = TagState::blank;
            return i;
        }
        if (c[0] != 0xE1 && c[0] != 0xE2)
            return i;
        i.state = TagState::ndef;
        std::size_t cc_size = 4;
        std::size_t area = std::size_t{c[2]} * 8;
        if (c[2] == 0) {
            read_to(8);
            cc_size = 8;
            area = std::size_t{be16(memory_, 6)} * 8;
        }
        const View cc = View(memory_).first(cc_size);
        check_container(i, cc, area);
        read_multiple_ = (cc[3] & feature_read_multiple) != 0;
        read_to(cc_size + area);
        layout_ =
            walk_tlvs(View(memory_).subspan(cc_size, area), cc_size, false);
        i.capacity = area_capacity(layout_);
        return i;
    }

    void check_container(TagInfo &i, View cc, std::size_t area) const {
        const std::string shown =
            "the capability container (" + to_hex(cc) + ")";
        i.version = std::to_string(cc[1] >> 6) + "." +
                    std::to_string((cc[1] >> 4) & 0x03);
        if (cc[1] >> 6 != 1)
            throw TagError(shown + " has mapping version " + i.version +
                           "; this reader knows 1.x");
        if (area == 0)
            throw TagError(shown + " gives a data area of 0 bytes");
        const std::size_t total =
            (block_count_ ? block_count_ : max_blocks) * block_size_;
        if (cc.size() + area > total)
            throw TagError(
                shown + " claims a data area of " + counted(area, "byte") +
                "; the tag has " +
                std::to_string(total > cc.size() ? total - cc.size() : 0) +
                " after it");
        const std::string field =
            "capability container byte 1 is " + byte_hex(cc[1]);
        grant_access(i, (cc[1] >> 2) & 0x03, cc[1] & 0x03, 0x03, field, field);
    }

    Type5Access &a_;
    std::size_t block_size_ = 4;
    std::size_t block_count_ = 0; // 0: not given
    bool read_multiple_ = false;
};

} // namespace

std::unique_ptr<Tag> type5_tag(Type5Access &access) {
    return std::make_unique<Type5Tag>(access);
}

} // namespace corvex::ndef
