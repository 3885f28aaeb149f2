// tag_base.hpp - what the tag types share behind the Tag interface: the
// capability container read once and kept until a write, the checks every
// write starts with, and for Type 2 and Type 5 the TLV area they keep the
// message in, read and rewritten in units (pages, blocks).
#pragma once

#include "tag.hpp"
#include "tlv.hpp"

#include <optional>

namespace corvex::ndef {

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
