// tag_base.hpp - what the tag types share behind the Tag interface: what
// a container's access fields grant, the capability container read once
// and kept until a write, the checks every write starts with, and for
// Type 2 and Type 5 the TLV area they keep the message in, read and
// rewritten in units (pages, blocks).
#pragma once

#include "access.hpp"
#include "tag.hpp"
#include "tlv.hpp"
#include "tlv_area.hpp"

#include <optional>

namespace corvex::ndef {

// Sets `i.writable` and its reason from a container's access fields: `read`
// and `write` hold 0 where the tag grants them, `write` is `never` on a
// read-only tag and anything else in a proprietary way. `read_field` and
// `write_field` show the fields with their values ("capability container
// byte 3 is 0f"). Throws TagError when the tag grants no read access.
void grant_access(TagInfo &i, int read, int write, int never,
                  const std::string &read_field,
                  const std::string &write_field);

// Throws TagError when reading `units` first to last ("pages", "blocks")
// failed or gave other than `expected` bytes.
void check_read(const char *units, std::size_t first, std::size_t last,
                const Failure &failure, std::size_t got, std::size_t expected);

// The "container" line of `corvex tag info`: the container's bytes and
// what the probe made of them (`probed`, or `problem` when it failed).
Detail container_detail(View cc, const TagInfo *probed,
                        const std::string &problem);

// "page 5", "pages 3, 5-7": numbers in ascending order, runs joined.
std::string numbered(const char *unit, const std::vector<std::size_t> &numbers);

class ProbedTag : public Tag {
  public:
    const TagInfo &info() final {
        if (!info_)
            info_ = probe();
        return *info_;
    }

  protected:
    // `not_ndef`: what write() and read() say of a tag that is no NDEF tag.
    explicit ProbedTag(const char *not_ndef) : not_ndef_(not_ndef) {}

    // Reads the tag as info() describes it.
    virtual TagInfo probe() = 0;

    void require_ndef();
    // An NDEF tag that grants writing, or TagError with nothing written.
    void require_writable();

    std::optional<TagInfo> info_;

  private:
    const char *not_ndef_;
};

class TlvAreaTag : public ProbedTag {
  public:
    Bytes read() override;
    void write(View message) override;
    void erase() override;

  protected:
    TlvAreaTag() : ProbedTag("the tag is not NDEF formatted") {}

    virtual std::size_t unit_size() const = 0;
    virtual void write_unit(std::size_t unit, const Bytes &bytes) = 0;
    // Throws TagError when a unit of `plan` cannot be written (locked,
    // behind a password, more than the reader writes), before anything is.
    virtual void check_plan(const std::vector<UnitWrite> &plan) const = 0;

    // Walks the area of memory_ from `base` (`size` bytes) into layout_,
    // with a note in `i` for a damaged area after the NDEF TLV.
    void walk_area(TagInfo &i, std::size_t base, std::size_t size,
                   bool controls);
    // Where the NDEF TLV starts or a new one would.
    std::size_t area_start() const;

    // After a write the next info() reads the tag again.
    void forget();

    Bytes memory_; // the tag from address 0 to the end of its data area
    TlvLayout layout_;
};

} // namespace corvex::ndef
