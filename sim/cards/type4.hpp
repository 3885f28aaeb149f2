// type4.hpp - the NDEF application a virtual CPU card may carry (NFC Forum
// Type 4, mapping version 2.0): the capability container file E103 and the
// NDEF file E104 of 2048 bytes, reached with SELECT, READ BINARY and UPDATE
// BINARY. The container's MLe 003B and MLc 0034 (a DESFire's) are enforced.
#pragma once

#include "../protocol.hpp"
#include "ndef_content.hpp"

#include <span>

namespace corvex::sim {

class NdefApplication {
  public:
    NdefApplication(NdefContent content, bool read_only);

    // The AID that SELECT by name opens the application with.
    static const Bytes &aid();

    // An APDU while the application is selected: SELECT by file
    // identifier, READ BINARY, UPDATE BINARY; nullopt for anything else.
    std::optional<Bytes> respond(std::span<const std::uint8_t> apdu);
    void deselect() { file_ = nullptr; }

    const Bytes &ndef_file() const { return ndef_file_; }

  private:
    Bytes select(std::span<const std::uint8_t> c);
    Bytes read(std::span<const std::uint8_t> c) const;
    Bytes update(std::span<const std::uint8_t> c);

    Bytes cc_file_;
    Bytes ndef_file_;
    bool read_only_;
    Bytes *file_ = nullptr;
};

} // namespace corvex::sim
