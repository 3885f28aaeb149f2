// type2.cpp - NFC Forum Type 2 tags (MIFARE Ultralight, NTAG21x).
//
//   page 0-2  UID, static lock bytes (page 2, bytes 2-3)
//   page 3    capability container: E1 (NDEF), version 1x, data area
//             size / 8, access (00 read and write, 0F read only)
//   page 4 on the TLV area; after it, on NTAG21x and Ultralight EV1, the
//             dynamic lock bytes and the configuration pages
//
// A write is refused before its first page when any page it changes is
// locked (static lock bits for pages 3-15, dynamic lock bits from page 16
// on, from the chip's datasheet or a lock control TLV) or lies at or past
// AUTH0 without the password.
#include "json.hpp"
#include "tag_base.hpp"
#include "tags.hpp"
#include "type2_products.hpp"

#include <algorithm>
#include <map>

namespace corvex::ndef {

namespace {

constexpr std::size_t page_size = 4;
constexpr std::uint8_t ndef_magic = 0xE1;
constexpr std::uint8_t read_only_access = 0x0F;

// A first-generation Ultralight has no GET_VERSION and 48 bytes of data.
constexpr std::uint8_t plain_ultralight_cc_size = 0x06;
// The four pages before the data area and 48 / 4 = 12 data pages.
constexpr std::size_t plain_ultralight_pages = 16;

// Without a lock control TLV and on a chip this module does not know, the
// dynamic lock bits follow the data area, one for each 8 bytes past the
// first 48.
constexpr std::size_t default_bytes_per_lock_bit = 8;

// State flows one way: probe() fills memory_, layout_, the lock tables and the password settings,
// and the writing methods judge their pages by these before they send anything. Code that needs
// the tables has to run after info() or probe().
class Type2Tag : public TlvAreaTag {
  public:
    // Only a reference to `access` is kept, so it has to outlive the tag object. The password is
    // owned here.
    Type2Tag(Type2Access &access, std::optional<Bytes> password)
        : a_(access), password_(std::move(password)) {}
    ~Type2Tag() override {
        if (password_)
            std::fill(password_->begin(), password_->end(), 0);
    }

    // Only a blank tag gets past the two state checks. Both pages are tested before either is
    // written, since a locked container page found after the first write would leave page 4
    // changed for nothing.
    void format() override {
        const TagInfo &i = info();
        if (i.state == TagState::ndef)
            throw TagError("the tag is NDEF formatted already");
        if (i.state == TagState::foreign)
            throw TagError("page 3 holds " + to_hex(cc()) +
                           ", not a capability container; it is one-time "
                           "programmable, so it cannot become one");
        // The size byte counts units of 8 bytes: 0x06 on a chip without a product entry means 48
        // bytes. This is built before forget(), while the probed product is at hand.
        const Bytes cc_page{
            ndef_magic, 0x10,
            product_ ? product_->cc_size : plain_ultralight_cc_size, 0x00};
        for (std::size_t page : {first_data_page, container_page})
            require_page_writable(page);
        // The empty message first: a tag cut off between the two writes
        // still has no container that points at garbage.
        forget();
        // An NDEF TLV of length 0, a terminator, and one zero byte to fill the page.
        write_page(first_data_page, Bytes{0x03, 0x00, 0xFE, 0x00});
        write_page(container_page, cc_page);
    }

    // Builds the whole plan first, checks it, then writes it in order. Returns false when the
    // container and all lock bits are set already, so a second call writes nothing.
    bool lock() override {
        require_ndef();
        std::vector<UnitWrite> plan;
        // The container says read-only first, then the dynamic lock bits,
        // then the static ones, which lock the container's page too.
        if ((cc()[3] & 0x0F) != read_only_access) {
            Bytes page(cc().begin(), cc().end());
            page[3] = read_only_access;
            plan.push_back({container_page, page});
        }
        // Covers the chip's own lock bytes and those of lock control TLVs alike, as find_locks()
        // listed them. Two entries that share a page end up in one write.
        for (const Bits &b : dynamic_bits_)
            add_bits(plan, b.address, b.count);
        // Bit p of the first lock byte locks page p, so 0xF8 (bits 3-7) covers pages 3-7 and
        // leaves bits 0-2 as read. 0xFF in the second byte covers pages 8-15.
        Bytes page2 = page_bytes(static_lock_page);
        // L-CC and L4-L7, then L8-L15; the block-locking bits stay.
        page2[2] |= 0xF8;
        page2[3] = 0xFF;
        if (page2 != page_bytes(static_lock_page))
            plan.push_back({static_lock_page, page2});
        if (plan.empty())
            return false;
        // Has to come before the first write: the pages are judged by the lock state as probed,
        // and a refusal here leaves the tag untouched.
        check_plan(plan);
        // Called ahead of the writes, not after them, so that it has happened even when one of
        // them throws halfway.
        forget();
        for (const UnitWrite &w : plan)
            write_page(w.unit, w.bytes);
        return true;
    }

    std::vector<Detail> details() override;

  private:
    // Dynamic lock bits: `count` bits from the byte at `address`, each
    // locking `bytes_per_bit` bytes from address 64 on.
    struct Bits {
        std::size_t address;
        std::size_t count;
        std::size_t bytes_per_bit;
        // Points to a string literal, so lock_source_ can keep the pointer after dynamic_bits_ is
        // cleared.
        const char *source;
    };

    std::size_t unit_size() const override { return page_size; }
    void write_unit(std::size_t page, const Bytes &bytes) override {
        write_page(page, bytes);
    }
    void check_plan(const std::vector<UnitWrite> &plan) const override {
        for (const UnitWrite &w : plan)
            require_page_writable(w.unit);
    }

    // Bytes 12-15 are page 3, so memory_ must hold at least 16 bytes. The view points into memory_
    // and is no longer valid once more pages are appended to it.
    View cc() const { return View(memory_).subspan(12, 4); }

    // Why the tag refuses a write of `page`, or nothing.
    std::optional<std::string> page_refusal(std::size_t page) const {
        // Locks are tested before the password, because a password does not open a locked page and
        // the advice to give one would mislead. Pages beyond the table count as not locked.
        if (page < locked_.size() && locked_[page])
            return "is locked (" + std::string(lock_source_[page]) + ")";
        // AUTH0 is the first protected page: with a value of 16, page 15 passes and page 16 is
        // refused. Without a configuration read, `auth0_` is empty and this test is skipped.
        if (auth0_ && page >= *auth0_ && !authenticated_)
            return "needs the password (AUTH0 is " + std::to_string(*auth0_) +
                   "): give --password";
        return std::nullopt;
    }

    void require_page_writable(std::size_t page) const {
        if (auto why = page_refusal(page))
            throw TagError("page " + std::to_string(page) + " " + *why +
                           "; nothing was written");
    }

    void write_page(std::size_t page, const Bytes &bytes) {
        // A failure throws, which ends the caller's loop: pages written before it keep their new
        // bytes and later ones are not sent. The page number goes out as one byte.
        if (auto failure =
                a_.write_page(static_cast<std::uint8_t>(page), bytes))
            throw TagError("writing page " + std::to_string(page) +
                           " failed: " + *failure);
    }

    // Pages first to last, appended to `out`, in reads the reader takes.
    void read_pages(std::size_t first, std::size_t last, Bytes &out) {
        // At least 1, since a step of 0 would never end the loop. With a step of 4, pages 4 to 9
        // are read as 4-7 and then 8-9.
        const std::size_t step = std::max<std::size_t>(a_.max_read_pages(), 1);
        for (std::size_t p = first; p <= last; p += step) {
            const std::size_t n = std::min(step, last - p + 1);
            Bytes chunk;
            const Failure failure =
                a_.read_pages(static_cast<std::uint8_t>(p),
                              static_cast<std::uint8_t>(n), chunk);
            // The expected byte count is handed over before the chunk is appended, because later
            // code finds a page in memory_ purely by its offset.
            check_read("pages", p, p + n - 1, failure, chunk.size(),
                       n * page_size);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    }

    // The page's bytes: from memory_ when read, else from the tag.
    Bytes page_bytes(std::size_t page) {
        // Works because memory_ starts at page 0 and has no gaps. A page beyond it is read once
        // and then kept in extra_pages_; when that read throws, no entry is left behind.
        if ((page + 1) * page_size <= memory_.size())
            return Bytes(
                memory_.begin() + static_cast<std::ptrdiff_t>(page * page_size),
                memory_.begin() +
                    static_cast<std::ptrdiff_t>((page + 1) * page_size));
        auto it = extra_pages_.find(page);
        if (it == extra_pages_.end()) {
            Bytes bytes;
            read_pages(page, page, bytes);
            it = extra_pages_.emplace(page, std::move(bytes)).first;
        }
        return it->second;
    }

    // Adds to `plan` the writes that set `count` bits from `address`.
    void add_bits(std::vector<UnitWrite> &plan, std::size_t address,
                  std::size_t count) {
        // Goes page by page. For 20 bits from address 162, bits 0-15 fall into bytes 2 and 3 of
        // page 40, and bits 16-19 into byte 0 of page 41, which gets 0x0F.
        for (std::size_t bit = 0; bit < count;) {
            const std::size_t page = (address + bit / 8) / page_size;
            auto it =
                std::find_if(plan.begin(), plan.end(), [&](const UnitWrite &w) {
                    return w.unit == page;
                });
            // A page already in the plan is extended, so the bits set earlier survive. A new entry
            // starts from the tag's present bytes, and `it` is set anew because push_back can
            // invalidate it.
            if (it == plan.end()) {
                plan.push_back({page, page_bytes(page)});
                it = plan.end() - 1;
            }
            for (; bit < count && (address + bit / 8) / page_size == page;
                 ++bit)
                it->bytes[(address + bit / 8) % page_size] |=
                    static_cast<std::uint8_t>(1u << (bit % 8));
        }
        // Pages whose bits were all set already are dropped, which lets lock() see an empty plan
        // and report that nothing changed.
        std::erase_if(plan, [&](const UnitWrite &w) {
            return w.unit != container_page && w.unit != static_lock_page &&
                   w.bytes == page_bytes(w.unit);
        });
    }

    // The caller must have checked that there is a password. `authenticated_` is set only after
    // the tag accepted it, so page_refusal() never lifts the AUTH0 limit after a failed attempt.
    void authenticate() {
        Bytes pack;
        if (auto failure = a_.password_auth(*password_, pack))
            throw TagError("the tag refused the password (PWD_AUTH: " +
                           *failure + "); nothing was read or written");
        authenticated_ = true;
    }

    // CFG0 and CFG1 (and the dynamic lock bytes before them, where the
    // chip has them), read before the data area so that AUTH0 and PROT are
    // known first.
    void read_configuration() {
        // A lock page of 0 means the chip has none; the read then starts at the configuration.
        // Needs `product_` to be set.
        const std::size_t first =
            product_->lock_page ? product_->lock_page : product_->config_page;
        const std::size_t last = product_->config_page + 1;
        Bytes bytes;
        try {
            read_pages(first, last, bytes);
        } catch (const TagError &e) {
            // The hint is added only when no password was used, as a tag that guards reads then
            // refuses these pages.
            throw TagError(std::string(e.what()) +
                           (authenticated_
                                ? ""
                                : "; a tag whose password guards reads too "
                                  "(PROT) is read with --password"));
        }
        // Kept by page number, so find_locks() and lock() get the lock bytes from page_bytes()
        // without another read.
        for (std::size_t p = first; p <= last; ++p)
            extra_pages_[p] = Bytes(
                bytes.begin() + static_cast<std::ptrdiff_t>((p - first) * 4),
                bytes.begin() +
                    static_cast<std::ptrdiff_t>((p - first) * 4 + 4));
        const Bytes &cfg0 = extra_pages_[product_->config_page];
        const Bytes &cfg1 = extra_pages_[product_->config_page + 1];
        // AUTH0 is the last byte of CFG0 and ACCESS the first of CFG1. They are set together, so
        // code that finds `auth0_` may use `access_` as well.
        auth0_ = cfg0[3];
        access_ = cfg1[0];
    }

    // Which pages are locked, from the static lock bytes, the chip's
    // dynamic lock bytes and the lock control TLVs.
    void find_locks(std::size_t area_bytes) {
        // An unknown chip gets as many pages as its data area shows, but at least 16. An area of
        // 144 bytes gives 4 + 36 = 40 pages; 0 or 48 bytes give 16.
        const std::size_t pages =
            product_ ? product_->pages
                     : std::max(plain_ultralight_pages,
                                first_data_page + area_bytes / page_size);
        locked_.assign(pages, false);
        lock_source_.assign(pages, "");
        // The first source to lock a page is the one reported, so static bits win over dynamic
        // ones. Pages past the end of the tag are ignored, as lock bits may reach further than the
        // memory.
        auto mark = [&](std::size_t page, const char *source) {
            if (page < locked_.size() && !locked_[page]) {
                locked_[page] = true;
                lock_source_[page] = source;
            }
        };
        const std::uint8_t lock0 = memory_[10];
        const std::uint8_t lock1 = memory_[11];
        // Starts at page 3: bits 0-2 of this byte are the block-locking bits and lock no page
        // themselves.
        for (std::size_t page = container_page; page < 8; ++page)
            if (lock0 & (1u << page))
                mark(page, "static lock bits");
        for (std::size_t page = 8; page < first_dynamic_page; ++page)
            if (lock1 & (1u << (page - 8)))
                mark(page, "static lock bits");
        // The list is built up with push_back, so without this a second call would add each source
        // again.
        dynamic_bits_.clear();
        if (product_ && product_->lock_page)
            dynamic_bits_.push_back({product_->lock_page * page_size,
                                     product_->lock_bits,
                                     product_->pages_per_lock_bit * page_size,
                                     "dynamic lock bits"});
        for (const LockBits &l : layout_.lock_bits)
            dynamic_bits_.push_back({l.address, l.bits, l.bytes_per_bit,
                                     "dynamic lock bits of the lock control "
                                     "TLV"});
        // The comparison keeps the unsigned subtraction from wrapping on small areas. An area of
        // 144 bytes has 96 past the first 48, hence 12 lock bits, from address 16 + 144 = 160 on.
        const std::size_t past_48 = area_bytes > 48 ? area_bytes - 48 : 0;
        if (!product_ && layout_.lock_bits.empty() && past_48 > 0)
            dynamic_bits_.push_back(
                {first_data_page * page_size + area_bytes,
                 (past_48 + default_bytes_per_lock_bit - 1) /
                     default_bytes_per_lock_bit,
                 default_bytes_per_lock_bit, "dynamic lock bits"});
        for (const Bits &b : dynamic_bits_) {
            for (std::size_t bit = 0; bit < b.count; ++bit) {
                // May read the tag, and so may throw, when the lock bytes lie outside what was
                // read before.
                const Bytes page = page_bytes((b.address + bit / 8) / 4);
                if (!(page[(b.address + bit / 8) % 4] & (1u << (bit % 8))))
                    continue;
                // Bit 3 at 8 bytes per bit covers addresses 88-95, which are pages 22 and 23.
                // Going by bytes also works where a bit's range is no whole number of pages.
                const std::size_t from =
                    first_dynamic_page * page_size + bit * b.bytes_per_bit;
                for (std::size_t a = from; a < from + b.bytes_per_bit; ++a)
                    mark(a / page_size, b.source);
            }
        }
    }

    // The pages of the data area the tag refuses to write without more
    // than was given, as notes; not writable when the NDEF TLV's first
    // page is one of them.
    void judge_writes(TagInfo &i, std::size_t area_bytes) {
        // The area is not 0 here, as check_container() refuses that. With 144 bytes the last page
        // is 4 + 36 - 1 = 39.
        const std::size_t last = first_data_page + area_bytes / page_size - 1;
        std::vector<std::size_t> locked;
        for (std::size_t p = first_data_page; p <= last; ++p)
            if (p < locked_.size() && locked_[p])
                locked.push_back(p);
        if (!locked.empty())
            i.notes.push_back(numbered("page", locked) + " of the data area " +
                              (locked.size() == 1 ? "is" : "are") + " locked");
        if (auth0_ && *auth0_ <= last && !authenticated_)
            i.notes.push_back("pages from " + std::to_string(*auth0_) +
                              " need the password (AUTH0 is " +
                              std::to_string(*auth0_) +
                              "): give --password to write them");
        // A tag that is read-only by its container keeps the reason it already has.
        if (!i.writable)
            return;
        const std::size_t start = area_start() / page_size;
        if (auto why = page_refusal(start)) {
            i.writable = false;
            // Tests the lock first, as page_refusal() does. The other branch is reached only when
            // AUTH0 caused the refusal, so `auth0_` has a value there.
            i.read_only_reason =
                locked_.size() > start && locked_[start]
                    ? "locked (" + std::string(lock_source_[start]) + ")"
                    : "password-protected from page " +
                          std::to_string(*auth0_) + " (AUTH0 is " +
                          std::to_string(*auth0_) + "): give --password";
        }
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "Type 2";
        // Asked first, since the product decides where the configuration lies and how large the
        // tag is.
        const std::optional<Bytes> version = a_.version();
        product_ = type2_product(version);
        if (product_)
            i.product = product_->name;
        else if (version)
            i.product = "unknown product (version " + to_hex(*version) + ")";
        else
            i.product = "MIFARE Ultralight or compatible (no GET_VERSION)";
        // Clears what an earlier probe left, so that a password state or a page from before the
        // last write is not taken for the tag's present one.
        authenticated_ = false;
        auth0_.reset();
        access_.reset();
        extra_pages_.clear();
        memory_.clear();
        layout_ = {};
        // Before the first read, because the password may guard reads too.
        if (password_)
            authenticate();
        read_pages(0, container_page, memory_);
        const View c = cc();
        const bool blank = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
        // Neither blank nor NDEF: returns with the state a new TagInfo has. memory_ holds pages
        // 0-3 by now, which is enough for details().
        if (!blank && c[0] != ndef_magic)
            return i;
        if (product_)
            read_configuration();
        if (blank) {
            i.state = TagState::blank;
            // A blank tag has no data area yet, but format() needs the lock table to test pages 3
            // and 4.
            find_locks(0);
            return i;
        }
        i.state = TagState::ndef;
        // Has to pass before the size byte is used, as it limits the area to what the chip and a
        // one-byte page number can hold.
        check_container(i, c);
        // Taken from `c` now, because the next read appends to memory_ and may move the bytes `c`
        // points to.
        const std::size_t area = std::size_t{c[2]} * 8;
        // The configuration follows the data area: a password that guards
        // reads of the area guards it too, and its read has failed.
        read_pages(first_data_page, first_data_page + area / page_size - 1,
                   memory_);
        // The order from here on matters: the walk fills layout_, find_locks() takes the lock
        // control TLVs from it, and judge_writes() needs the finished lock table.
        walk_area(i, first_data_page * page_size, area, true);
        i.capacity = area_capacity(layout_);
        find_locks(area);
        judge_writes(i, area);
        return i;
    }

    void check_container(TagInfo &i, View c) const {
        const std::string shown =
            "the capability container (page 3: " + to_hex(c) + ")";
        // The major version is the high half of the byte and the minor one the low half: 0x10
        // reads as 1.0.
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
        // 0x7E gives 1008 bytes, or 252 pages, and ends exactly at page 255; 0x7F would run to
        // page 257.
        if (first_data_page + area / page_size > 256)
            throw TagError(shown + " claims a data area of " +
                           counted(area, "byte") + ", past page 255");
        const std::string field =
            "capability container byte 3 is " + byte_hex(c[3]);
        // The high half of the byte is the read access and the low half the write access: 0x0F
        // gives 0 and F, readable but not writable.
        grant_access(i, c[3] >> 4, c[3] & 0x0F, 0x0F, field, field);
    }

    Type2Access &a_;
    std::optional<Bytes> password_;
    bool authenticated_ = false;
    // Null when the chip is not known; sizes then come from the container or the plain Ultralight
    // values.
    const Type2Product *product_ = nullptr;
    std::optional<std::uint8_t> auth0_;
    std::optional<std::uint8_t> access_;
    // Pages read outside memory_: configuration and lock pages.
    std::map<std::size_t, Bytes> extra_pages_;
    std::vector<Bits> dynamic_bits_;
    // One entry for each page, by page number. details() takes an empty table as the sign that
    // find_locks() has yet to run.
    std::vector<bool> locked_;
    // The same length as `locked_`; an entry is empty text unless its page is locked.
    std::vector<const char *> lock_source_;
};

std::string page_span(std::size_t first, std::size_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

std::string pages_json(const std::vector<std::size_t> &pages) {
    JsonArray a;
    for (std::size_t p : pages)
        a.add(std::to_string(p));
    return a.str();
}

std::vector<Detail> Type2Tag::details() {
    std::string ndef_problem;
    const TagInfo *probed = nullptr;
    try {
        // A failed probe does not end the report: its message is kept, and what was read before
        // the failure is still shown.
        probed = &info();
    } catch (const TagError &e) {
        ndef_problem = e.what();
    }
    // The UID, the static lock bytes and the container all come from the first 16 bytes; without
    // them there is nothing to report but the failure.
    if (memory_.size() < 16)
        throw TagError(ndef_problem);
    std::vector<Detail> out;
    // `json` must be JSON text already, such as a finished object, a quoted string or null; `text`
    // is for people.
    auto add = [&](std::string key, std::string label, std::string text,
                   std::string json) {
        out.push_back({std::move(key), std::move(label), std::move(text),
                       std::move(json)});
    };
    const std::optional<Bytes> version = a_.version();
    add("product", "product",
        (product_ ? std::string(product_->name)
                  : std::string(version ? "unknown"
                                        : "MIFARE Ultralight or "
                                          "compatible")) +
            (version ? " (GET_VERSION " + to_hex(*version) + ")"
                     : " (no GET_VERSION)"),
        JsonObject()
            .add_string("name", product_ ? product_->name : "")
            .add_string("version", version ? to_hex(*version) : "")
            .str());
    // Byte 3 is a check byte over the first part of the UID and is left out, which gives 3 + 4 = 7
    // bytes.
    Bytes uid(memory_.begin(), memory_.begin() + 3);
    uid.insert(uid.end(), memory_.begin() + 4, memory_.begin() + 8);
    add("uid", "UID", to_hex(uid), json_string(to_hex(uid)));

    const std::size_t pages =
        product_ ? product_->pages : plain_ultralight_pages;
    const std::size_t user_last =
        product_ ? first_data_page + product_->user_bytes / page_size - 1
                 : pages - 1;
    std::string map =
        counted(pages, "page") +
        " of 4 bytes: UID and static lock bytes 0-2, "
        "capability container 3, user memory " +
        page_span(first_data_page, user_last) + " (" +
        counted((user_last - first_data_page + 1) * page_size, "byte") + ")";
    JsonObject map_json;
    // `user_pages` holds the first and the last page, not a list of all of them.
    map_json.add_number("pages", pages)
        .add("user_pages", pages_json({first_data_page, user_last}));
    if (product_ && product_->lock_page) {
        map += ", dynamic lock bytes " + std::to_string(product_->lock_page);
        map_json.add_number("dynamic_lock_page", product_->lock_page);
    }
    if (product_) {
        map += ", configuration " +
               page_span(product_->config_page, product_->config_page + 3);
        map_json.add(
            "configuration_pages",
            pages_json({product_->config_page, product_->config_page + 3}));
    }
    add("memory", "memory", map, map_json.str());

    out.push_back(container_detail(cc(), probed, ndef_problem));

    bool lock_known = true;
    try {
        // Happens when the probe stopped before it looked at the locks, as on a tag with a foreign
        // page 3. With an area of 0 no default lock bytes are assumed.
        if (locked_.empty())
            find_locks(0);
    } catch (const TagError &e) {
        lock_known = false;
        add("lock", "lock bits", e.what(), "null");
    }
    std::vector<std::size_t> locked;
    for (std::size_t p = 0; p < locked_.size(); ++p)
        if (locked_[p])
            locked.push_back(p);
    std::string lock_bytes = "static " + to_hex(View(memory_).subspan(10, 2));
    JsonObject lock_json;
    lock_json.add_string("static", to_hex(View(memory_).subspan(10, 2)));
    // The count() test comes first because operator[] would add an empty page, and first(3) needs
    // three bytes.
    if (product_ && product_->lock_page &&
        extra_pages_.count(product_->lock_page)) {
        const View dyn = View(extra_pages_[product_->lock_page]).first(3);
        lock_bytes += ", dynamic " + to_hex(dyn);
        lock_json.add_string("dynamic", to_hex(dyn));
    }
    lock_json.add("locked_pages", pages_json(locked));
    // After a failure the key "lock" has its entry already, so a second one is not added.
    if (lock_known)
        add("lock", "lock bits",
            lock_bytes + ": " +
                (locked.empty() ? "no page locked"
                                : numbered("page", locked) + " locked"),
            lock_json.str());

    // Catches up on a configuration the probe did not get to, or tries a failed one again. A
    // failure becomes an entry, and the report goes on.
    if (product_ && !auth0_) {
        try {
            read_configuration();
        } catch (const TagError &e) {
            add("configuration", "configuration", e.what(), "null");
        }
    }
    if (auth0_) {
        add("auth0", "AUTH0",
            std::to_string(*auth0_) + ": " +
                (*auth0_ < pages ? "pages from " + std::to_string(*auth0_) +
                                       " need the password"
                                 : "no page needs the password"),
            std::to_string(*auth0_));
        // `access_` and `product_` can be used unchecked: AUTH0 is only ever set by
        // read_configuration(), which needs the product and sets both values.
        const std::uint8_t a = *access_;
        add("access", "ACCESS",
            byte_hex(a) + ": the password guards " +
                ((a & access_bit::prot) ? "reads and writes (PROT 1)"
                                        : "writes only (PROT 0)") +
                ", configuration " +
                ((a & access_bit::cfglck) ? "locked for good (CFGLCK 1)"
                                          : "changeable (CFGLCK 0)") +
                (product_->nfc_counter
                     ? std::string(", NFC counter ") +
                           ((a & access_bit::nfc_cnt_en) ? "on" : "off")
                     : "") +
                ", AUTHLIM " + std::to_string(a & access_bit::authlim),
            JsonObject()
                .add_string("byte", byte_hex(a))
                .add_bool("prot", a & access_bit::prot)
                .add_bool("cfglck", a & access_bit::cfglck)
                .add_bool("nfc_counter", a & access_bit::nfc_cnt_en)
                .add_number("authlim", a & access_bit::authlim)
                .str());
    }
    if (product_) {
        Bytes signature;
        if (auto failure = a_.read_signature(signature))
            add("signature", "signature", "READ_SIG failed: " + *failure,
                "null");
        else
            add("signature", "signature", to_hex(signature) + " (not verified)",
                json_string(to_hex(signature)));
    }
    // The counter is read only when the chip has one and ACCESS turns it on.
    if (product_ && product_->nfc_counter && access_ &&
        (*access_ & access_bit::nfc_cnt_en)) {
        Bytes counter;
        if (auto failure = a_.read_counter(counter);
            failure || counter.size() != 3)
            add("counter", "NFC counter",
                "READ_CNT failed: " + failure.value_or("a short answer"),
                "null");
        else {
            // Least significant byte first: 01 02 00 is 1 + 2 * 256 = 513. The length was checked
            // above, so all three bytes exist.
            const std::size_t n = std::size_t{counter[0]} |
                                  (std::size_t{counter[1]} << 8) |
                                  (std::size_t{counter[2]} << 16);
            add("counter", "NFC counter", std::to_string(n), std::to_string(n));
        }
    }
    return out;
}

} // namespace

// Nothing is read from the tag here; `access` has to stay alive as long as the returned object.
std::unique_ptr<Tag> type2_tag(Type2Access &access,
                               std::optional<Bytes> password) {
    return std::make_unique<Type2Tag>(access, std::move(password));
}

} // namespace corvex::ndef
