// classic.hpp - a virtual MIFARE Classic 1K or 4K card: its memory (the
// manufacturer block, data and value blocks, sector trailers), its ISO 14443-3
// states, the authenticated sector and key, the access conditions its
// trailers set for reads and writes, and the reader's stored Classic keys.
// Pure state: no I/O, no timing.
#pragma once

#include "../protocol.hpp"
#include "ndef_content.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvex::sim {

using ClassicKey = std::array<std::uint8_t, 6>;

inline constexpr ClassicKey transport_key = {0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF};

// 1K: 16 sectors of 4 blocks; 4K: 32 of 4, then 8 of 16; Mini: 5 of 4.
enum class ClassicKind { k1, k4, mini };

// Keys held by the reader for the authentications that carry no key: a bank
// of one key A and one key B per sector (loaded by 0x2A, used by 0x49) and
// a single pair for every sector (loaded by 0x83, used by 0x84).
struct ClassicKeyStore {
    std::array<ClassicKey, 16> bank_a;
    std::array<ClassicKey, 16> bank_b;
    ClassicKey pair_a = transport_key;
    ClassicKey pair_b = transport_key;

    ClassicKeyStore() {
        bank_a.fill(transport_key);
        bank_b.fill(transport_key);
    }

    // 0x2A: mode 0x60 or 0x61, then 16 keys of 6 bytes, for sectors 0 to 15.
    Reply download_bank(const Bytes &payload);
    // 0x83: a mode byte the reader ignores, then key A and key B.
    Reply download_pair(const Bytes &payload);
};

class ClassicCard {
  public:
    ClassicCard(ClassicKind kind, std::array<std::uint8_t, 4> uid,
                const ClassicKey &key_a, const ClassicKey &key_b);

    // Serves 0x46-0x52, 0x22, 0x29 and 0x84.
    Reply handle(const Request &request, const ClassicKeyStore &keys);

    // The field went off or changed: the card forgets its state.
    void power_off();
    bool active() const { return state_ == State::active; }

    ClassicKind kind() const { return kind_; }
    std::array<std::uint8_t, 4> uid() const;
    std::size_t block_count() const { return memory_.size() / 16; }
    std::size_t sector_count() const;
    std::span<const std::uint8_t, 16> block(std::size_t number) const;
    const Bytes &memory() const { return memory_; }

    // Replaces the whole memory with a 1024- or 4096-byte dump (the size of
    // this card); the UID then comes from the dump's block 0.
    bool load_dump(const Bytes &dump);

    // Formats the card for NDEF as phones do: the MIFARE Application
    // Directory in sector 0 (and sector 16 on a 4K) under the MAD key,
    // every other sector an NDEF sector under the NDEF key, `content` in
    // the first; read-only NDEF sectors when `read_only`. Key B stays.
    void lay_out_ndef(NdefContent content, bool read_only);

  private:
    enum class State { idle, ready, active, halt };

    std::size_t sector_of(std::size_t block) const;
    std::size_t first_block(std::size_t sector) const;
    std::size_t trailer_of(std::size_t sector) const;
    bool is_trailer(std::size_t block) const;
    std::span<std::uint8_t, 16> block_ref(std::size_t number);
    std::optional<std::int32_t> value_of(std::size_t block) const;
    void write_value(std::size_t block, std::int32_t value);

    Reply request(const Bytes &p);
    Reply anticoll(const Bytes &p);
    Reply select(const Bytes &p);
    Reply halt(const Bytes &p);
    Reply authenticate(std::uint8_t mode, std::uint8_t block,
                       const ClassicKey &key);
    Reply auth_with_key(const Bytes &p);
    Reply auth_from_store(const Bytes &p, const ClassicKeyStore &keys,
                          bool bank);
    Reply read_block(const Bytes &p);
    Reply read_sector(const Bytes &p);
    Reply write(const Bytes &p);
    Reply init_value(const Bytes &p);
    Reply read_value(const Bytes &p);
    Reply change_value(const Bytes &p, bool increment);
    Reply restore(const Bytes &p);
    Reply transfer(const Bytes &p);
    // The refusal of a command on block p[0], if any: a payload of another
    // length than `size` or a block that does not exist (bad_param), a block
    // outside the authenticated sector (denied).
    std::optional<Reply> refuse_access(const Bytes &p, std::size_t size) const;
    // The same, and a block that holds no well-formed value (card_error).
    std::optional<Reply> refuse_value(const Bytes &p, std::size_t size) const;
    // Whether the key the sector was opened with may read or write the
    // block, as the sector trailer's access bits say.
    bool may(std::size_t block, bool write) const;

    ClassicKind kind_;
    Bytes memory_;
    State state_ = State::idle;
    std::optional<std::size_t> auth_sector_;
    bool auth_key_b_ = false;
    std::optional<std::int32_t> transfer_buffer_;
};

} // namespace corvex::sim
