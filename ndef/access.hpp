// access.hpp - what the tag types need of a reader, one interface per
// type: pages of a Type 2 tag, blocks of a Type 5 tag, APDUs to a Type 4
// tag, blocks of a MIFARE Classic card. A call returns nothing when it
// worked, else the reader's words on why the card did not do it; the tag
// layer adds which page, block or offset it was. A failure of the reader
// itself (the port, the line) is thrown as ReaderError instead.
#pragma once

#include "bytes.hpp"

#include <optional>
#include <string>

namespace corvex::ndef {

using Failure = std::optional<std::string>;

class Type2Access {
  public:
    virtual ~Type2Access() = default;
    // Pages first .. first + count - 1, 4 bytes each, appended to `out`;
    // count is at most max_read_pages().
    virtual Failure read_pages(std::uint8_t first, std::uint8_t count,
                               Bytes &out) = 0;
    virtual Failure write_page(std::uint8_t page, View four_bytes) = 0;
    // The 8 bytes of GET_VERSION, or nullopt for a tag without it.
    virtual std::optional<Bytes> version() = 0;
    virtual std::size_t max_read_pages() const = 0;
    // PWD_AUTH with the 4 password bytes; the tag's 2-byte PACK into
    // `pack`. A tag that refuses the password is idle until selected again.
    virtual Failure password_auth(View password, Bytes &pack) = 0;
    // Selects the tag again: after a refusal, and to drop an
    // authentication.
    virtual Failure reselect() = 0;
    // READ_CNT (the NFC counter, 3 bytes) and READ_SIG (the originality
    // signature), on the chips that have them.
    virtual Failure read_counter(Bytes &out) = 0;
    virtual Failure read_signature(Bytes &out) = 0;
};

class Type5Access {
  public:
    virtual ~Type5Access() = default;
    // Get System Information without the response flags byte: information
    // flags, UID, then the fields the flags announce.
    virtual Failure system_information(Bytes &out) = 0;
    // `count` blocks from `first`, appended to `out`.
    virtual Failure read_blocks(std::uint8_t first, std::uint8_t count,
                                Bytes &out) = 0;
    virtual Failure write_block(std::uint8_t block, View data) = 0;
    // Get Multiple Block Security Status: one byte per block from `first`
    // (bit 0 set: locked), appended to `out`.
    virtual Failure block_security(std::uint8_t first, std::uint8_t count,
                                   Bytes &out) = 0;
    // Lock Block: the block becomes read-only for good.
    virtual Failure lock_block(std::uint8_t block) = 0;
    virtual std::size_t max_read_bytes() const = 0;
    // The block size write_block takes, 0 for any.
    virtual std::size_t write_block_size() const = 0;
};

class Type4Access {
  public:
    virtual ~Type4Access() = default;
    // One command APDU; the response with its status word.
    virtual Failure transceive(View command, Bytes &response) = 0;
    // The largest command and response APDUs the reader carries.
    virtual std::size_t max_command() const = 0;
    virtual std::size_t max_response() const = 0;
};

class ClassicAccess {
  public:
    virtual ~ClassicAccess() = default;
    // 1K: 16 sectors of 4 blocks; 4K: 32 of 4, then 8 of 16.
    virtual bool four_k() const = 0;
    // Authenticates the sector of `block` with key A or key B. A card that
    // refuses the key is idle until woken again: the access wakes it before
    // its next command.
    virtual Failure authenticate(std::uint8_t block, bool key_b,
                                 View six_bytes) = 0;
    // One 16-byte block of the sector authenticated last.
    virtual Failure read_block(std::uint8_t block, Bytes &out) = 0;
    virtual Failure write_block(std::uint8_t block, View sixteen_bytes) = 0;
};

} // namespace corvex::ndef
