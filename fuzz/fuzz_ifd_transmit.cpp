// fuzz_ifd_transmit.cpp - arbitrary APDUs to the PC/SC driver's
// IFDHTransmitToICC, on each card family the contactless slot serves and on
// the SAM slot, behind simulated readers in this process. The command sits
// in an exact-size heap block and the response goes into one of exactly the
// size the input asks for, so any read or write past either is the
// sanitizer's to see. Checked: the driver answers with one of the codes
// pcscd knows, a success fills at least a status word and at most the
// buffer, and a failure reports nothing received.
//
// Input: target byte (bits 0-2: the reader, one card family each; bit 7:
// its SAM slot instead), response capacity byte (0xFF: pcscd's 65548),
// then the APDU.
#include "fuzz_support.hpp"
#include "simulator.hpp"

extern "C" {
#include <ifdhandler.h>
}

#include <array>
#include <memory>
#include <string>

using namespace corvex::fuzz;
using corvex::sim::ReaderConfig;

namespace {

ReaderConfig holding(void (*add)(ReaderConfig &)) {
    ReaderConfig c;
    c.classic.reset();
    c.iso15693 = false;
    c.typea_cpu = false;
    c.typeb_cpu = false;
    add(c);
    return c;
}

// One reader per family: the driver's Luns (reader << 16) | slot.
class Readers {
  public:
    static constexpr std::size_t kCount = 7;

    Readers() {
        const std::array<ReaderConfig, kCount> fields = {
            holding([](ReaderConfig &c) {
                c.classic = corvex::sim::ClassicKind::k1;
            }),
            holding([](ReaderConfig &c) {
                c.ntag = corvex::sim::NtagKind::ntag213;
            }),
            holding([](ReaderConfig &c) { c.iso15693 = true; }),
            holding(
                [](ReaderConfig &c) { c.sri = corvex::sim::SriKind::srix4k; }),
            holding([](ReaderConfig &c) { c.typea_cpu = true; }),
            holding([](ReaderConfig &c) { c.typeb_cpu = true; }),
            holding([](ReaderConfig &c) { c.felica = true; }),
        };
        for (std::size_t i = 0; i < fields.size(); ++i) {
            sims_[i] = std::make_unique<corvex::sim::Simulator>(fields[i]);
            std::string port = sims_[i]->port();
            for (DWORD slot : {0ul, 1ul}) {
                check(IFDHCreateChannelByName(lun(i, slot), port.data()) ==
                          IFD_SUCCESS,
                      "the driver opens the simulated reader");
                power_up(lun(i, slot));
            }
        }
    }
    ~Readers() {
        for (std::size_t i = 0; i < sims_.size(); ++i) {
            IFDHCloseChannel(lun(i, 0));
            IFDHCloseChannel(lun(i, 1));
        }
    }
    static DWORD lun(std::size_t reader, DWORD slot) {
        return static_cast<DWORD>(reader << 16) | slot;
    }
    static void power_up(DWORD lun) {
        UCHAR atr[MAX_ATR_SIZE];
        DWORD size = sizeof atr;
        IFDHPowerICC(lun, IFD_POWER_UP, atr, &size);
    }

  private:
    std::array<std::unique_ptr<corvex::sim::Simulator>, kCount> sims_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    static Readers readers;
    if (size < 2) {
        return 0;
    }
    const DWORD lun =
        Readers::lun(data[0] % Readers::kCount, (data[0] & 0x80) ? 1 : 0);
    const std::size_t capacity = data[1] == 0xFF ? 65548 : data[1];
    const std::size_t length = size - 2;
    auto command = exact_copy(data + 2, length);
    auto response =
        std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity);
    SCARD_IO_HEADER send{1, 0};
    SCARD_IO_HEADER receive{};
    DWORD received = static_cast<DWORD>(capacity);
    const RESPONSECODE rv =
        IFDHTransmitToICC(lun, send, command.get(), static_cast<DWORD>(length),
                          response.get(), &received, &receive);
    switch (rv) {
    case IFD_SUCCESS:
        check(received >= 2 && received <= capacity,
              "a response is a status word or more, within the buffer");
        break;
    case IFD_ICC_NOT_PRESENT:
        // The card dropped out (a refused authentication may leave a
        // Classic card asleep): the next input finds it powered again.
        Readers::power_up(lun);
        [[fallthrough]];
    case IFD_ERROR_INSUFFICIENT_BUFFER:
    case IFD_COMMUNICATION_ERROR:
        check(received == 0, "nothing received on a failure");
        break;
    default:
        fail("a code pcscd does not expect from IFDHTransmitToICC");
    }
    return 0;
}
