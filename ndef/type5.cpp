// type5.cpp - NFC Forum Type 5 tags (ISO 15693).
//
//   capability container at address 0, 4 bytes:  E1|E2, version and
//   access, data area size / 8, features (bit 0: read multiple blocks)
//   or 8 bytes when the size byte is 0:  E1|E2, version and access, 00,
//   features, 00, 00, data area size / 8 in two bytes
//   access byte: bits 7-6 major version (1), 3-2 read (00), 1-0 write
//   (00 granted, 11 never)
//   the TLV area follows the container
//
// Some writers (Linux's neard, Android) count the container in the size;
// a size of the whole memory is read that way. A write is refused before
// its first block when any block it changes is locked, as the tag's block
// security status says.
#include "json.hpp"
#include "tag_base.hpp"
#include "tags.hpp"

#include <algorithm>

namespace corvex::ndef {

namespace {

// Reads, formats, writes and locks the NDEF area of ISO 15693 tags. The probe takes the block size
// from the system information, reads the container and the area it claims into memory_, and then
// the security status of those blocks. memory_ grows from block 0 in whole blocks, so an index
// into it is also the address on the tag. Writes are planned as block contents and judged as a
// whole by check_plan() before the first one is sent. format(), lock() and details() call forget()
// once what the probe gathered is about to be, or has become, out of date.
constexpr std::uint8_t info_dsfid = 0x01;
constexpr std::uint8_t info_afi = 0x02;
constexpr std::uint8_t info_memory = 0x04;
constexpr std::uint8_t info_ic_reference = 0x08;
constexpr std::uint8_t feature_read_multiple = 0x01;
constexpr std::uint8_t block_locked = 0x01;
// Both write bits of the access byte set; the same value is the mask that lock() sets in the
// container.
constexpr std::uint8_t write_never = 0x03;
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
        // Four bytes of container and three for the smallest content: an empty NDEF TLV, 03 00,
        // and the terminator FE.
        if (memory < 4 + 3)
            throw TagError("the tag's " + counted(memory, "byte") +
                           " leave no room for a message");
        // Two blocks read at once tell that the tag reads several.
        Bytes probe_bytes;
        // read_blocks() returns a failure or nothing, so the negation means success. A tag of one
        // block is not asked at all.
        const bool multiple =
            block_count_ >= 2 && !a_.read_blocks(0, 2, probe_bytes);
        const std::uint8_t features = multiple ? feature_read_multiple : 0;
        Bytes start;
        // For two blocks of 4 bytes, (8 - 4) / 8 is 0, which in the size byte would announce the
        // 8-byte container. Writing 8 / 8 = 1 claims the whole memory instead, and
        // check_container() reads that back as 4 bytes after the container.
        if ((memory - 4) / 8 == 0) {
            // Too small for a data area of 8 bytes after the container: the
            // size counts the container, as neard and Android write it, and
            // as this reader reads it.
            start = {0xE1, 0x40, static_cast<std::uint8_t>(memory / 8),
                     features};
        } else if ((memory - 4) / 8 <= 255) {
            // With 28 blocks of 4 bytes, (112 - 4) / 8 = 13: a data area of 104 bytes, the last 4
            // bytes of the memory left out because the size counts in eights.
            start = {0xE1, 0x40, static_cast<std::uint8_t>((memory - 4) / 8),
                     features};
        } else {
            // The longer container takes 8 bytes itself. 256 blocks of 32 bytes give (8192 - 8) /
            // 8 = 1023, written as 03 FF; that is the largest memory the system information can
            // describe, so the cap is not reached.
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
        // Rounded up with zeros, as whole blocks are written: with 4-byte blocks the 7 bytes
        // become 8, two blocks.
        start.resize(
            (start.size() + block_size_ - 1) / block_size_ * block_size_, 0x00);
        std::vector<UnitWrite> plan;
        // Counts down, so block 0 with the container comes last in the plan.
        for (std::size_t b = start.size() / block_size_; b-- > 0;)
            plan.push_back(
                {b, Bytes(start.begin() +
                              static_cast<std::ptrdiff_t>(b * block_size_),
                          start.begin() + static_cast<std::ptrdiff_t>(
                                              (b + 1) * block_size_))});
        check_plan(plan);
        forget();
        // The empty message before the container: a tag cut off halfway
        // has no container pointing at garbage.
        for (const UnitWrite &w : plan)
            write_block(w.unit, w.bytes);
    }

    bool lock() override {
        require_ndef();
        // Without the status, security_ is filled with zeros and each block would pass for
        // unlocked.
        require_security_known();
        std::vector<std::size_t> to_lock;
        // The container's and the area's blocks are taken; memory behind the area is left as it
        // is. Blocks locked earlier are skipped, so calling lock() again after a failure goes on
        // with the remaining ones.
        for (std::size_t b = 0; b < area_blocks_; ++b)
            if (!(security_[b] & block_locked))
                to_lock.push_back(b);
        // A container that already says read-only is not rewritten. This is the state an
        // interrupted lock() leaves, and then just the remaining blocks are locked.
        const bool marked = (memory_[1] & 0x03) == write_never;
        if (marked && to_lock.empty())
            return false;
        // The container says read-only first; then each block is locked.
        if (!marked) {
            if (security_[0] & block_locked)
                throw TagError("block 0, the capability container's, is "
                               "locked, so it cannot say read-only; nothing "
                               "was written");
            // Checked on this path alone, because the container is the one block written here;
            // locking sends no data.
            require_writable_blocks();
        }
        // Copied out before forget(), so the write does not depend on what is still cached.
        Bytes block0(memory_.begin(),
                     memory_.begin() +
                         static_cast<std::ptrdiff_t>(block_size_));
        // Sets the two write bits and keeps the version and read bits: 0x40 becomes 0x43.
        block0[1] |= write_never;
        forget();
        if (!marked)
            write_block(0, block0);
        // Block locks cannot be undone, so a failure here leaves the earlier blocks locked and the
        // container marked read-only.
        for (std::size_t b : to_lock)
            if (auto failure = a_.lock_block(static_cast<std::uint8_t>(b)))
                throw TagError("locking block " + std::to_string(b) +
                               " failed: " + *failure);
        return true;
    }

    std::vector<Detail> details() override;

  private:
    View container() const {
        // The probe may have failed before four bytes were read, and details() still asks for the
        // container; it then gets what there is, possibly nothing.
        return View(memory_).first(std::min<std::size_t>(memory_.size(), 4));
    }

    std::size_t unit_size() const override { return block_size_; }
    void write_unit(std::size_t block, const Bytes &bytes) override {
        write_block(block, bytes);
    }
    // One locked block refuses the whole plan, so nothing is half written because of it. Blocks
    // beyond security_ are not judged, since the status is read for the area or, on a blank tag,
    // for the first two blocks.
    void check_plan(const std::vector<UnitWrite> &plan) const override {
        require_writable_blocks();
        require_security_known();
        for (const UnitWrite &w : plan)
            if (w.unit < security_.size() && (security_[w.unit] & block_locked))
                throw TagError("block " + std::to_string(w.unit) +
                               " is locked; nothing was written");
    }

    void require_writable_blocks() const {
        const std::size_t size = a_.write_block_size();
        // A size of 0 is taken as no fixed block size of the reader's.
        if (size != 0 && size != block_size_)
            throw TagError("the tag's blocks are " +
                           counted(block_size_, "byte") +
                           "; the reader writes blocks of " +
                           std::to_string(size) + "; nothing was written");
    }

    void require_security_known() const {
        if (security_failure_)
            throw TagError("the tag did not say which of its blocks are "
                           "locked (block security status: " +
                           *security_failure_ + "); nothing was written");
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
            // Exact, because memory_ holds whole blocks. A second call therefore continues after
            // the last block read instead of starting over.
            const std::size_t first = memory_.size() / block_size_;
            // Rounded up to whole blocks: 108 bytes wanted with 4 already there are 26 blocks of 4
            // bytes. A reader limit of 64 bytes makes that 16 blocks and then 10.
            const std::size_t wanted =
                (bytes - memory_.size() + block_size_ - 1) / block_size_;
            // One block at a time until the container has said that the tag reads several; at
            // least one even when a block is larger than the reader's limit.
            std::size_t n = read_multiple_
                                ? std::max<std::size_t>(
                                      a_.max_read_bytes() / block_size_, 1)
                                : 1;
            // At block 256 nothing is left to address, n becomes 0 and the check below ends the
            // loop.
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

    // The security status of blocks 0 to `blocks` - 1, or why the tag did
    // not give it.
    void read_security(std::size_t blocks) {
        security_.clear();
        security_failure_.reset();
        // The answer has one byte per block, so the reader's byte limit is a limit on blocks here.
        const std::size_t step = std::max<std::size_t>(
            1, std::min<std::size_t>(a_.max_read_bytes(), max_blocks));
        for (std::size_t first = 0; first < blocks; first += step) {
            const std::size_t n = std::min(step, blocks - first);
            Bytes chunk;
            Failure failure =
                a_.block_security(static_cast<std::uint8_t>(first),
                                  static_cast<std::uint8_t>(n), chunk);
            // An answer of the wrong length counts as no answer, as its bytes could not be matched
            // to blocks.
            if (!failure && chunk.size() != n)
                failure = "blocks " + std::to_string(first) + " to " +
                          std::to_string(first + n - 1) + " gave " +
                          counted(chunk.size(), "byte");
            if (failure) {
                security_failure_ = failure;
                // Zeros keep security_ indexable for all the blocks asked, but they look like
                // unlocked ones: security_failure_ has to be checked before they are believed.
                // Returning instead of throwing lets a tag without this command still be read.
                security_.assign(blocks, 0);
                return;
            }
            security_.insert(security_.end(), chunk.begin(), chunk.end());
        }
    }

    // Block size and count from the system information, where it has them.
    void read_system_information(TagInfo &i) {
        Bytes si;
        // These stand when the tag does not answer or gives no memory size: blocks of 4 bytes, and
        // a count of 0 for unknown.
        block_size_ = 4;
        block_count_ = 0;
        system_information_.clear();
        if (!a_.system_information(si) && !si.empty() &&
            (si[0] & info_memory)) {
            // The flags byte and the 8-byte UID come first, then DSFID and AFI where flagged. With
            // both present the memory size is at 11 and 12, with neither at 9 and 10.
            std::size_t at = 1 + 8;
            if (si[0] & info_dsfid)
                ++at;
            if (si[0] & info_afi)
                ++at;
            if (si.size() >= at + 2) {
                // Both values are sent less one, the block size in the low five bits: 1B 03 means
                // 28 blocks of 4 bytes.
                block_count_ = std::size_t{si[at]} + 1;
                block_size_ = static_cast<std::size_t>(si[at + 1] & 0x1F) + 1;
            }
        }
        // Kept raw for details(), which decodes the remaining fields.
        system_information_ = si;
        i.product = block_count_
                        ? "ISO 15693, " + counted(block_count_, "block") +
                              " of " + counted(block_size_, "byte")
                        : "ISO 15693 (size not given)";
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "Type 5";
        // Whatever an earlier probe found is cleared first. Reading several blocks has to be off,
        // as the container that permits it is not read yet.
        read_multiple_ = false;
        memory_.clear();
        layout_ = {};
        area_blocks_ = 0;
        read_system_information(i);
        read_to(4);
        const View c = container();
        if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
            i.state = TagState::blank;
            // Two blocks cover what format() writes when blocks have 4 bytes or more: the short
            // container with its empty message takes 7 bytes, and the long one, 11 bytes, occurs
            // above 2051 bytes of memory, where a block holds at least 9.
            read_security(
                std::min<std::size_t>(2, block_count_ ? block_count_ : 2));
            return i;
        }
        if (c[0] != 0xE1 && c[0] != 0xE2)
            return i;
        i.state = TagState::ndef;
        std::size_t cc_size = 4;
        std::size_t area = std::size_t{c[2]} * 8;
        if (c[2] == 0) {
            // The size is in bytes 6 and 7 of the longer container, so these must be read before
            // they are used.
            read_to(8);
            cc_size = 8;
            area = std::size_t{be16(memory_, 6)} * 8;
        }
        // Taken anew because read_to() may have moved the bytes of memory_, leaving `c` pointing
        // at the old ones. For the same reason `cc` is not used after the next read_to().
        const View cc = View(memory_).first(cc_size);
        area = check_container(i, cc, area);
        read_multiple_ = (cc[3] & feature_read_multiple) != 0;
        read_to(cc_size + area);
        walk_area(i, cc_size, area, false);
        i.capacity = area_capacity(layout_);
        // Container and area together, rounded up to blocks: 4 + 104 bytes in blocks of 4 are 27.
        area_blocks_ = (cc_size + area + block_size_ - 1) / block_size_;
        read_security(area_blocks_);
        // Comes last because it needs the status just read, the position of the NDEF TLV and the
        // access that check_container() granted; it can withdraw write access but not give it.
        judge_writes(i);
        return i;
    }

    // Locked blocks of the area as a note; not writable when the block the
    // NDEF TLV starts in is locked.
    void judge_writes(TagInfo &i) const {
        // `writable` is left alone here; check_plan() is what refuses the write.
        if (security_failure_) {
            i.notes.push_back("the tag did not give its block security "
                              "status (" +
                              *security_failure_ + "), so no write is made");
            return;
        }
        std::vector<std::size_t> locked;
        for (std::size_t b = 0; b < area_blocks_; ++b)
            if (security_[b] & block_locked)
                locked.push_back(b);
        if (locked.empty())
            return;
        const std::size_t start = area_start() / block_size_;
        // Tested only while the tag still counts as writable, so a reason the container gave is
        // not replaced. A locked block elsewhere gives just the note below, and a plan that
        // touches it is refused later.
        if (i.writable && (security_[start] & block_locked)) {
            i.writable = false;
            i.read_only_reason = "locked (block security status)";
        }
        i.notes.push_back(numbered("block", locked) + " of " +
                          counted(area_blocks_, "block") + " " +
                          (locked.size() == 1 ? "is" : "are") + " locked");
    }

    // Checks the container; the size of the data area it gives, read as
    // counting the container when it claims the whole memory.
    std::size_t check_container(TagInfo &i, View cc, std::size_t area) const {
        const std::string shown =
            "the capability container (" + to_hex(cc) + ")";
        // The top two bits are the major version, the next two the minor: 0x40 reads as 1.0.
        i.version = std::to_string(cc[1] >> 6) + "." +
                    std::to_string((cc[1] >> 4) & 0x03);
        if (cc[1] >> 6 != 1)
            throw TagError(shown + " has mapping version " + i.version +
                           "; this reader knows 1.x");
        if (area == 0)
            throw TagError(shown + " gives a data area of 0 bytes");
        // When the tag gave no size, the bound is what one-byte block numbers reach: 256 blocks of
        // 4 bytes, 1024 bytes.
        const std::size_t total =
            (block_count_ ? block_count_ : max_blocks) * block_size_;
        // With 28 blocks of 4 bytes a size byte of 0E claims 112, the whole memory, and is read as
        // 112 - 4 = 108. This needs a known size, since a claim equal to the assumed bound proves
        // nothing.
        if (cc.size() + area > total && block_count_ && area == total) {
            area = total - cc.size();
            i.notes.push_back(shown +
                              " gives the size of the whole memory, the "
                              "container counted in; read as " +
                              counted(area, "byte") + " after it");
        }
        // The message guards its subtraction because an unsigned difference would wrap for a
        // memory smaller than the container.
        if (cc.size() + area > total)
            throw TagError(
                shown + " claims a data area of " + counted(area, "byte") +
                "; the tag has " +
                std::to_string(total > cc.size() ? total - cc.size() : 0) +
                " after it");
        const std::string field =
            "capability container byte 1 is " + byte_hex(cc[1]);
        // Read and write access share byte 1, hence one text for both reasons. For 0x43 the read
        // bits are 0 and the write bits 3, write_never.
        grant_access(i, (cc[1] >> 2) & 0x03, cc[1] & 0x03, write_never, field,
                     field);
        return area;
    }

    Type5Access &a_;
    std::size_t block_size_ = 4;
    std::size_t block_count_ = 0; // 0: not given
    bool read_multiple_ = false;
    Bytes system_information_;
    std::size_t area_blocks_ = 0; // the container's and the area's
    Bytes security_;              // one byte per block of those
    std::optional<std::string> security_failure_;
};

std::vector<Detail> Type5Tag::details() {
    std::string ndef_problem;
    const TagInfo *probed = nullptr;
    // A tag whose NDEF data cannot be read is still described: the error text goes into the
    // container's entry, and the members hold what the probe reached before it failed.
    try {
        probed = &info();
    } catch (const TagError &e) {
        ndef_problem = e.what();
    }
    std::vector<Detail> out;
    auto add = [&](std::string key, std::string label, std::string text,
                   std::string json) {
        out.push_back({std::move(key), std::move(label), std::move(text),
                       std::move(json)});
    };
    const Bytes &si = system_information_;
    if (si.size() >= 9) {
        // The UID is sent lowest byte first; reversed, it reads in the usual order, beginning with
        // E0.
        Bytes uid(si.begin() + 1, si.begin() + 9);
        std::reverse(uid.begin(), uid.end());
        add("uid", "UID", to_hex(uid), json_string(to_hex(uid)));
        std::size_t at = 9;
        JsonObject json;
        std::string text;
        // Where the field the flag announces is, in order.
        auto field = [&](std::uint8_t flag,
                         std::size_t size) -> std::optional<std::size_t> {
            // A field that is absent or cut short gives nothing and does not move `at`. The calls
            // below must therefore keep the order on the tag: with all four flags set the fields
            // are at 9, 10, 11 to 12, and 13.
            if (!(si[0] & flag) || at + size > si.size())
                return std::nullopt;
            const std::size_t here = at;
            at += size;
            return here;
        };
        if (auto d = field(info_dsfid, 1)) {
            text += "DSFID " + byte_hex(si[*d]);
            json.add_string("dsfid", byte_hex(si[*d]));
        }
        if (auto a = field(info_afi, 1)) {
            text += std::string(text.empty() ? "" : ", ") + "AFI " +
                    byte_hex(si[*a]);
            json.add_string("afi", byte_hex(si[*a]));
        }
        // Goes into the JSON alone; the text shows the size in the memory entry below.
        if (auto m = field(info_memory, 2)) {
            json.add_number("blocks", si[*m] + 1u)
                .add_number("block_size", (si[*m + 1] & 0x1Fu) + 1u);
        }
        if (auto r = field(info_ic_reference, 1)) {
            text += std::string(text.empty() ? "" : ", ") + "IC reference " +
                    byte_hex(si[*r]);
            json.add_string("ic_reference", byte_hex(si[*r]));
        }
        add("system_information", "system information",
            text.empty() ? "no optional fields" : text, json.str());
    } else {
        add("system_information", "system information", "not given", "null");
    }
    add("memory", "memory",
        block_count_ ? counted(block_count_, "block") + " of " +
                           counted(block_size_, "byte") + " (" +
                           counted(block_count_ * block_size_, "byte") + ")"
                     : "size not given",
        JsonObject()
            .add_number("blocks", block_count_)
            .add_number("block_size", block_size_)
            .str());
    // Has to come before forget(), because `probed` points into the cached information.
    out.push_back(container_detail(container(), probed, ndef_problem));
    // The security of every block, not only the area's.
    if (block_count_)
        read_security(block_count_);
    // With a known block count this is the status just read; otherwise it is still the one from
    // the probe.
    if (security_failure_) {
        add("lock", "locked blocks", "not given: " + *security_failure_,
            "null");
    } else {
        std::vector<std::size_t> locked;
        JsonArray json;
        for (std::size_t b = 0; b < security_.size(); ++b)
            if (security_[b] & block_locked) {
                locked.push_back(b);
                json.add(std::to_string(b));
            }
        add("lock", "locked blocks",
            locked.empty() ? "none" : numbered("block", locked),
            JsonObject().add("locked_blocks", json.str()).str());
    }
    // What the probe read of the security status is stale now.
    forget();
    return out;
}

} // namespace

// The tag keeps a reference to `access`, so the caller has to keep that object alive as long as
// the tag.
std::unique_ptr<Tag> type5_tag(Type5Access &access) {
    return std::make_unique<Type5Tag>(access);
}

} // namespace corvex::ndef
