// iso15693.hpp - a virtual ISO 15693 vicinity tag with the NXP ICODE EAS
// extension: UID, blocks of 4 bytes with their lock bits, AFI, DSFID, the
// ready / quiet / selected states.
#pragma once

#include "../protocol.hpp"
#include "ndef_content.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex::sim {

class Iso15693Tag {
  public:
    // `uid` in the order the tag sends it: least significant byte first, so
    // the 0xE0 prefix is the last byte.
    Iso15693Tag(std::array<std::uint8_t, 8> uid, std::size_t blocks,
                NdefContent ndef = NdefContent::blank, bool read_only = false);

    // The bytes NDEF content of `content` takes from block 0 on.
    static std::size_t ndef_size(NdefContent content);

    // Serves 0x70 to 0x80.
    Reply handle(const Request &request);
    void power_off() { state_ = State::ready; }

    const std::array<std::uint8_t, 8> &uid() const { return uid_; }
    std::size_t block_count() const { return locked_.size(); }
    Bytes block(std::size_t number) const;
    bool locked(std::size_t number) const { return locked_[number]; }
    const Bytes &memory() const { return memory_; }
    // Replaces the memory with a dump of this tag's size (its locks stay).
    bool load_dump(const Bytes &dump);
    // The block becomes read-only, as Lock Block makes it.
    void lock(std::size_t number) { locked_.at(number) = true; }
    std::uint8_t afi() const { return afi_; }
    std::uint8_t dsfid() const { return dsfid_; }
    bool eas() const { return eas_; }

  private:
    enum class State { ready, quiet, selected };

    // Checks the mode byte and UID of an addressed request; nullopt when the
    // tag is the one addressed.
    std::optional<Reply> refuse(const Bytes &p, std::size_t size) const;
    Reply read(const Bytes &p, bool security_only);
    Reply write(const Bytes &p);
    Reply lock_block(const Bytes &p);
    Reply write_byte(const Bytes &p, std::uint8_t &target, bool locked);
    Reply system_information(const Bytes &p);
    Reply eas_command(std::uint8_t code, const Bytes &p);

    std::array<std::uint8_t, 8> uid_;
    Bytes memory_;
    std::vector<bool> locked_;
    State state_ = State::ready;
    std::uint8_t afi_ = 0;
    std::uint8_t dsfid_ = 0;
    bool afi_locked_ = false;
    bool dsfid_locked_ = false;
    bool eas_ = false;
    bool eas_locked_ = false;
};

} // namespace corvex::sim
