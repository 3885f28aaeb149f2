// tag_base.hpp - what the tag types share behind the Tag interface: what
// a container's access fields grant, the capability container read once
// and kept until a write, the checks every write starts with, and for
// Type 2 and Type 5 the TLV area they keep the message in, read and
// rewritten in units (pages, blocks).
#pragma once

#include "access.hpp"
#include "tag.hpp"
#include "tlv.hpp"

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

  protected:
    TlvAreaTag() : ProbedTag("the tag is not NDEF formatted") {}

    virtual std::size_t unit_size() const = 0;
    virtual void write_unit(std::size_t unit, const Bytes &bytes) = 0;
    // What else a write needs of the reader, checked before anything is
    // written.
    virtual void check_unit_writes() const {}

    // After a write the next info() reads the tag again.
    void forget();

    Bytes memory_; // the tag from address 0 to the end of its data area
    TlvLayout layout_;
};

} // namespace corvex::ndef
