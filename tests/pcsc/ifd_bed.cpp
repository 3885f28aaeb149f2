// ifd_bed.cpp - loading the driver and driving one simulated reader.
#include "ifd_bed.hpp"

#include "field_control.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace corvex::pcsc::test {

// Turns hex text into bytes and back, resolves the driver's entry points, and runs them against a
// simulator in this process. A Bed opens the simulator's port through the driver; power_up and
// transmit then go through the driver to a slot, while field() talks to the simulator directly.
// Tests therefore change the field by one path and watch the driver notice by the other.
Bytes hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    // Testing i + 1 leaves out an unpaired last digit and copes with empty text: "ff b" becomes
    // "ffb" and yields the single byte ff.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(
            std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex(const Bytes &bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        // Room for a space, two digits and the terminator; only the first byte goes without the
        // space.
        char two[4];
        std::snprintf(two, sizeof two, out.empty() ? "%02x" : " %02x", b);
        out += two;
    }
    return out;
}

namespace {

template <class F> void find(void *module, const char *name, F &f) {
    f = reinterpret_cast<F>(dlsym(module, name));
    if (f == nullptr) {
        throw std::runtime_error(std::string("driver lacks ") + name);
    }
}

Driver load() {
    // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a test.
    void *module = dlopen(CORVEX_IFD_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        throw std::runtime_error(dlerror());
    }
    Driver d{};
    find(module, "IFDHCreateChannelByName", d.create_by_name);
    find(module, "IFDHCreateChannel", d.create);
    find(module, "IFDHCloseChannel", d.close);
    find(module, "IFDHGetCapabilities", d.get_capabilities);
    find(module, "IFDHSetProtocolParameters", d.set_protocol);
    find(module, "IFDHPowerICC", d.power);
    find(module, "IFDHTransmitToICC", d.transmit);
    find(module, "IFDHICCPresence", d.presence);
    find(module, "IFDHControl", d.control);
    return d;
}

} // namespace

const Driver &Driver::get() {
    // Initialised on the first call, even with several threads; if load() throws, the next call
    // tries again.
    static const Driver driver = load();
    return driver;
}

Bed::Bed(const sim::ReaderConfig &config) : sim_(config) {
    // A copy, because the entry point takes a non-const LPSTR.
    std::string name = sim_.port();
    for (DWORD lun : {0ul, 1ul}) {
        if (driver().create_by_name(lun, name.data()) != IFD_SUCCESS) {
            throw std::runtime_error("driver does not open " + name);
        }
    }
}

Bed::~Bed() {
    // Runs before sim_ is destroyed, so the simulator still exists while the driver closes its
    // channels.
    driver().close(0);
    driver().close(1);
}

Bytes Bed::power_up(DWORD lun) {
    UCHAR atr[MAX_ATR_SIZE];
    // Capacity going in, ATR length coming out.
    DWORD size = sizeof atr;
    if (driver().power(lun, IFD_POWER_UP, atr, &size) != IFD_SUCCESS) {
        return {};
    }
    return Bytes(atr, atr + size);
}

Answer Bed::transmit(DWORD lun, const Bytes &apdu, std::size_t capacity,
                     DWORD protocol) {
    // Exactly-sized heap copies (of 0 bytes too), so that a read or a write
    // past either end is the sanitizer's to see.
    std::unique_ptr<UCHAR[]> command(new UCHAR[apdu.size()]);
    std::copy(apdu.begin(), apdu.end(), command.get());
    std::unique_ptr<UCHAR[]> response(new UCHAR[capacity]);
    SCARD_IO_HEADER send{protocol, 0};
    SCARD_IO_HEADER receive{};
    DWORD size = static_cast<DWORD>(capacity);
    const RESPONSECODE rv = driver().transmit(lun, send, command.get(),
                                              static_cast<DWORD>(apdu.size()),
                                              response.get(), &size, &receive);
    Answer a{rv, {}};
    if (rv == IFD_SUCCESS) {
        EXPECT_LE(size, capacity);
        a.bytes.assign(response.get(), response.get() + size);
    } else {
        // A refused exchange must also report a length of zero.
        EXPECT_EQ(size, 0u);
    }
    return a;
}

std::string Bed::field(const std::string &command) {
    return sim::control_command(sim_.server(), command);
}

sim::ReaderConfig empty_field() {
    sim::ReaderConfig c;
    c.classic.reset();
    c.iso15693 = false;
    c.typea_cpu = false;
    c.typeb_cpu = false;
    return c;
}

} // namespace corvex::pcsc::test
