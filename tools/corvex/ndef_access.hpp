// ndef_access.hpp - the NDEF module's access interfaces over libcorvex:
// pages of a Type 2 tag, blocks of a Type 5 tag, APDUs to a Type 4 tag,
// each call a traced library call of the session. A call the reader
// refuses comes back as the reader's words (result code, status byte) for
// the tag layer to put beside the page or block.
#pragma once

#include "session.hpp"

#include "access.hpp"

#include <optional>

namespace corvex::tool {

// What holds a found tag's access object, whatever its type.
class TagLink {
  public:
    virtual ~TagLink() = default;
};

class ReaderType2 : public TagLink, public ndef::Type2Access {
  public:
    // `version`: what GET_VERSION gave at activation.
    ReaderType2(Session &session, std::optional<Bytes> version)
        : session_(session), version_(std::move(version)) {}
    ndef::Failure read_pages(std::uint8_t first, std::uint8_t count,
                             Bytes &out) override;
    ndef::Failure write_page(std::uint8_t page, ndef::View bytes) override;
    std::optional<Bytes> version() override { return version_; }
    std::size_t max_read_pages() const override;

  private:
    Session &session_;
    std::optional<Bytes> version_;
};

class ReaderType5 : public TagLink, public ndef::Type5Access {
  public:
    // `uid` as the tag sends it (E0 last).
    ReaderType5(Session &session, Bytes uid)
        : session_(session), uid_(std::move(uid)) {}
    ndef::Failure system_information(Bytes &out) override;
    ndef::Failure read_blocks(std::uint8_t first, std::uint8_t count,
                              Bytes &out) override;
    ndef::Failure write_block(std::uint8_t block, ndef::View data) override;
    std::size_t max_read_bytes() const override;
    std::size_t write_block_size() const override { return 4; }

  private:
    Session &session_;
    Bytes uid_;
};

class ReaderType4 : public TagLink, public ndef::Type4Access {
  public:
    explicit ReaderType4(Session &session) : session_(session) {}
    ndef::Failure transceive(ndef::View command, Bytes &response) override;
    std::size_t max_command() const override;
    std::size_t max_response() const override;

  private:
    Session &session_;
};

} // namespace corvex::tool
