// pseudo_apdu.hpp - the driver's own commands on the contactless slot, the
// CLA FF pseudo-APDUs of PC/SC Part 3:
//
//   FF CA 00 00 Le                  get data: the UID (PUPI, IDm)
//   FF CA 01 00 Le                  get data: the ATR's historical bytes
//   FF 82 00 P2 06 KEY              load a key into key slot P2
//   FF 86 00 00 05 01 00 BLOCK T P2 general authenticate, key type T
//                                   (60 key A, 61 key B) from key slot P2
//   FF B0 P1 P2 Le                  read binary from unit P1 P2
//   FF D6 P1 P2 Lc DATA             update binary from unit P1 P2
//
// One table maps the instruction byte to its handler; each handler checks
// the APDU's lengths and parameters before anything else and answers with a
// status word.
#pragma once

#include "apdu.hpp"

#include <cstdint>

namespace corvex::pcsc {

class ContactlessSlot;

enum class PseudoResult : std::uint8_t {
    answered,    // `response` holds the answer and its status word
    card_lost,   // the card did not answer: it left the field
    line_failed, // the reader did not answer as it should
};

PseudoResult answer_pseudo_apdu(ContactlessSlot &slot, const Apdu &apdu,
                                Response &response);

} // namespace corvex::pcsc
