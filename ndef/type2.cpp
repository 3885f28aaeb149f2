// type2.cpp - NFC Forum Type 2 tags (MIFARE Ultralight, NTAG21x).
//
//   page 0-2  UID, lock bytes        page 3  capability container
//   CC: E1 (NDEF), version 1x, data area size / 8, access (00 read and
//   write, 0F read only)             page 4 on: the TLV area
#include "tag_base.hpp"
#include "tags.hpp"
#include "tlv_area.hpp"

namespace corvex::ndef {

namespace {

constexpr std::size_t page_size = 4;
constexpr std::size_t area_page = 4;
constexpr std::uint8_t ndef_magic = 0xE1;

struct Product {
    std::uint8_t type;    // GET_VERSION byte 2
    std::uint8_t storage; // GET_VERSION byte 6
    const char *name;
    std::size_t user_bytes; // pages 4 on
    std::uint8_t cc_size;   // the factory capability container's size byte
};

constexpr Product products[] = {
    {0x04, 0x0F, "NTAG213", 144, 0x12},
    {0x04, 0x11, "NTAG215", 504, 0x3E},
    {0x04, 0x13, "NTAG216", 888, 0x6D},
    {0x03, 0x0B, "MIFARE Ultralight EV1 (MF0UL11)", 48, 0x06},
    {0x03, 0x0E, "MIFARE Ultralight EV1 (MF0UL21)", 128, 0x10},
};

// A first-generation Ultralight has no GET_VERSION and 48 bytes of data.
constexpr std::uint8_t plain_ultralight_cc_size = 0x06;

class Type2Tag : public TlvAreaTag {
  public:
    explicit Type2Tag(Type2Access &access) : a_(access) {}

    void format() override {
        const TagInfo &i = info();
        if (i.state == TagState::ndef)
            throw TagError("the tag is NDEF formatted already");
        if (i.state == TagState::foreign)
            throw TagError("page 3 holds " + to_hex(cc()) +
                           ", not a capability container; it is one-time "
                           "programmable, so it cannot become one");
        const Bytes cc_page{
            ndef_magic, 0x10,
            product_ ? product_->cc_size : plain_ultralight_cc_size, 0x00};
        // The empty message first: a tag cut off between the two writes
        // still has no container that points at garbage.
        forget();
        write_page(area_page, Bytes{0x03, 0x00, 0xFE, 0x00});
        write_page(3, cc_page);
    }

  private:
    std::size_t unit_size() const override { return page_size; }
    void write_unit(std::size_t page, const Bytes &bytes) override {
        write_page(page, bytes);
    }

    View cc() const { return View(memory_).subspan(12, 4); }

    void write_page(std::size_t page, const Bytes &bytes) {
        if (auto failure =
                a_.write_page(static_cast<std::uint8_t>(page), bytes))
            throw TagError("writing page " + std::to_string(page) +
                           " failed: " + *failure);
    }

    void read_pages(std::size_t first, std::size_t last) {
        const std::size_t step = std::max<std::size_t>(a_.max_read_pages(), 1);
        for (std::size_t p = first; p <= last; p += step) {
            const std::size_t n = std::min(step, last - p + 1);
            Bytes chunk;
            const Failure failure =
                a_.read_pages(static_cast<std::uint8_t>(p),
                              static_cast<std::uint8_t>(n), chunk);
            check_read("pages", p, p + n - 1, failure, chunk.size(),
                       n * page_size);
            memory_.insert(memory_.end(), chunk.begin(), chunk.end());
        }
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "Type 2";
        product_ = nullptr;
        if (auto v = a_.version(); v && v->size() >= 7) {
            for (const Product &p : products)
                if (p.type == (*v)[2] && p.storage == (*v)[6])
                    product_ = &p;
            i.product = product_
                            ? product_->name
                            : "unknown product (version " + to_hex(*v) + ")";
        } else {
            i.product = "MIFARE Ultralight or compatible (no GET_VERSION)";
        }
        read_pages(0, 3);
        const View c = cc();
        if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
            i.state = TagState::blank;
            return i;
        }
        if (c[0] != ndef_magic)
            return i;
        i.state = TagState::ndef;
        check_container(i, c);
        const std::size_t area = std::size_t{c[2]} * 8;
        read_pages(area_page, area_page + area / page_size - 1);
        layout_ = walk_tlvs(View(memory_).subspan(area_page * page_size, area),
                            area_page * page_size, true);
        i.capacity = area_capacity(layout_);
        return i;
    }

    void check_container(TagInfo &i, View c) const {
        const std::string shown =
            "the capability container (page 3: " + to_hex(c) + ")";
        i.version =
            std::to_string(c[1] >> 4) + "." + std::to_string(c[1] & 0x0F);
        if (c[1] >> 4 != 1)
            throw TagError(shown + " has mapping version " + i.version +
                           "; this reader knows 1.x");
        const std::size_t area = std::size_t{c[2]} * 8;
        if (area == 0)
            throw TagError(shown + " gives a data area of 0 bytes");
        if (product_ && area > product_->user_bytes)
            throw TagError(shown + " claims a data area of " +
                           counted(area, "byte") + "; the tag, an " +
                           product_->name + ", has " +
                           std::to_string(product_->user_bytes));
        if (area_page + area / page_size > 256)
            throw TagError(shown + " claims a data area of " +
                           counted(area, "byte") + ", past page 255");
        const std::string field =
            "capability container byte 3 is " + byte_hex(c[3]);
        grant_access(i, c[3] >> 4, c[3] & 0x0F, 0x0F, field, field);
    }

    Type2Access &a_;
    const Product *product_ = nullptr;
};

} // namespace

std::unique_ptr<Tag> type2_tag(Type2Access &access) {
    return std::make_unique<Type2Tag>(access);
}

} // namespace corvex::ndef
