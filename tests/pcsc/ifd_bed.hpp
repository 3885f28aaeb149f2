// ifd_bed.hpp - the built driver, loaded as pcscd loads it (dlopen of the
// module, the IFDH* entry points looked up by name), in front of a simulated
// reader in this process: for tests that call the entry points themselves,
// with buffers of exactly the size they pass.
#pragma once

#include "reader_config.hpp"
#include "simulator.hpp"

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace corvex::pcsc::test {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string &text);
std::string hex(const Bytes &bytes);

// The entry points of the driver of this build, loaded once per process.
struct Driver {
    RESPONSECODE (*create_by_name)(DWORD, LPSTR);
    RESPONSECODE (*create)(DWORD, DWORD);
    RESPONSECODE (*close)(DWORD);
    RESPONSECODE (*get_capabilities)(DWORD, DWORD, PDWORD, PUCHAR);
    RESPONSECODE (*set_protocol)(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR);
    RESPONSECODE (*power)(DWORD, DWORD, PUCHAR, PDWORD);
    RESPONSECODE(*transmit)
    (DWORD, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR, PDWORD, PSCARD_IO_HEADER);
    RESPONSECODE (*presence)(DWORD);
    RESPONSECODE(*control)
    (DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD);

    static const Driver &get();
};

struct Answer {
    RESPONSECODE rv;
    Bytes bytes; // the response when rv is IFD_SUCCESS
};

// A simulated reader with the cards of `config`, opened by the driver on
// both slots (Luns 0 and 1) and closed again at the end.
class Bed {
  public:
    explicit Bed(const sim::ReaderConfig &config);
    ~Bed();
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    static const Driver &driver() { return Driver::get(); }
    const std::string &port() const { return sim_.port(); }
    // Powers the slot's card up: its ATR, or empty when that failed.
    Bytes power_up(DWORD lun);
    // One APDU in a buffer of exactly its size, the response into a buffer
    // of exactly `capacity` bytes.
    Answer transmit(DWORD lun, const Bytes &apdu, std::size_t capacity = 300,
                    DWORD protocol = 1);
    // A control command ("remove classic", "count 1d", ...) to the
    // simulator, between two of the driver's calls; its answer line.
    std::string field(const std::string &command);

  private:
    sim::Simulator sim_;
};

// A field holding none of the simulator's default cards (the SAM stays).
sim::ReaderConfig empty_field();

} // namespace corvex::pcsc::test
