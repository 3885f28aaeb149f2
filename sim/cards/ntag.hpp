// ntag.hpp - a virtual MIFARE Ultralight or NTAG213/215/216: pages, the
// static and dynamic lock bits, the NTAG configuration pages (AUTH0,
// ACCESS, PWD, PACK), the NFC counter and password state.
#pragma once

#include "../protocol.hpp"
#include "ndef_content.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvex::sim {

enum class NtagKind { ultralight, ntag213, ntag215, ntag216 };

struct NtagSettings {
    std::array<std::uint8_t, 4> password = {0xFF, 0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 2> pack = {0x00, 0x00};
    // First page that needs the password; 0xFF protects nothing.
    std::uint8_t auth0 = 0xFF;
    // Whether reads need the password too (the ACCESS byte's PROT bit).
    bool protect_reads = false;
    // Capability container and TLV area at start; unset: as the kind ships
    // (an empty NDEF message on an NTAG, nothing on an Ultralight).
    std::optional<NdefContent> ndef;
    // The container says read-only and the lock bytes are set.
    bool read_only = false;
};

class NtagCard {
  public:
    NtagCard(NtagKind kind, std::array<std::uint8_t, 7> uid,
             const NtagSettings &settings);

    // Serves 0x33, 0x35 and 0x86 to 0x8B.
    Reply handle(const Request &request);
    void power_off();

    NtagKind kind() const { return kind_; }
    std::size_t page_count() const { return memory_.size() / 4; }
    Bytes page(std::size_t number) const;
    std::uint32_t counter() const { return counter_; }
    const Bytes &memory() const { return memory_; }

    // Replaces the memory with a dump of this kind's size, apart from PWD
    // and PACK, which a dump holds as zeros.
    bool load_dump(const Bytes &dump);

  private:
    bool is_ntag() const { return kind_ != NtagKind::ultralight; }
    void lay_out_configuration(const NtagSettings &settings);
    void lay_out_ndef(NdefContent content, bool read_only);
    std::size_t config_page() const { return page_count() - 4; }
    std::uint8_t auth0() const;
    std::uint8_t access() const;
    // The lock bits, and CFGLCK for the configuration pages, refuse writes.
    bool locked(std::size_t page) const;
    Reply write(const Bytes &p);
    Reply fast_read(const Bytes &p);
    Reply password_auth(const Bytes &p);

    NtagKind kind_;
    Bytes memory_;
    bool active_ = false;
    bool authenticated_ = false;
    bool counted_ = false;
    std::uint32_t counter_ = 0;
};

} // namespace corvex::sim
