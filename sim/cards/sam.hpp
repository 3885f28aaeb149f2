// sam.hpp - the virtual contact card in the reader's SAM slot: power-up
// with an ATR and the shared card operating system of apdu.hpp.
#pragma once

#include "../protocol.hpp"
#include "apdu.hpp"

namespace corvex::sim {

class SamCard {
  public:
    explicit SamCard(std::vector<Bytes> applications);

    // Serves 0x36, 0x37, 0x38, 0x19 and 0x1A.
    Reply handle(const Request &request);
    // Taken out of the slot: the next APDU needs a reset first.
    void power_off() { powered_ = false; }
    static Bytes atr();

  private:
    ApduCard os_;
    bool powered_ = false;
};

} // namespace corvex::sim
