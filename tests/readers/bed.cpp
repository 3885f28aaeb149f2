// bed.cpp - card contents per simulator, preparation, the FeliCa read, and the
// look at a thread's system call.
#include "bed.hpp"

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "corvex.h"

namespace corvex::readers_test {
namespace {

// Derives card identifiers and block contents from the simulator index k alone, so nothing is
// stored: cards() configures the simulator with them, and prepare() and the tests compute the same
// bytes again to address a tag or check a reply. The other functions open a reader, read its IDm
// and poll /proc for a thread's current system call.
std::uint8_t index_byte(int k) {
    // Identifiers repeat after 256 simulators: k = 0 and k = 256 both give 1.
    return static_cast<std::uint8_t>(k + 1);
}

} // namespace

Uid tag_uid(int k) {
    return {index_byte(k), 0x5E, 0xED, 0xC0, 0x00, 0x01, 0x04, 0xE0};
}

Uid felica_idm(int k) {
    return {0x01, 0x2E, 0x4C, 0x7D, 0xF0, 0x0D, 0x00, index_byte(k)};
}

Block block(int k, int b) {
    const auto n = static_cast<std::uint8_t>(b);
    // For example, block(1, 2) is 41 02 C3 FD.
    return {static_cast<std::uint8_t>(0x40 + k), n, 0xC3,
            static_cast<std::uint8_t>(~n)};
}

sim::ReaderConfig cards(int k) {
    sim::ReaderConfig config;
    config.iso15693_uid = tag_uid(k);
    config.iso15693_blocks = kBlocks;
    config.felica = true;
    // Both iterators must come from one array, so the IDm is kept in a local.
    const Uid idm = felica_idm(k);
    config.felica_idm.assign(idm.begin(), idm.end());
    return config;
}

int prepare(int icdev, int k) {
    int result = rfInitType(icdev, 0x31);
    const Uid uid = tag_uid(k);
    for (int b = 0; b < kBlocks && result == CORVEX_OK; ++b) {
        const Block data = block(k, b);
        result = ISO15693Write(icdev, kAddressed, uid.data(),
                               static_cast<unsigned char>(b), data.data());
    }
    return result;
}

Answer felica(int icdev) {
    // Room for any reply, so that a wrong one cannot write past the IDm.
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    Answer a;
    a.result = rfFelicaGetUid(icdev, out, &n);
    // The length is checked before the copy, which always takes 8 bytes.
    if (a.result == CORVEX_OK && n != a.idm.size()) {
        a.result = CORVEX_ERR_REPLY_LENGTH;
    } else if (a.result == CORVEX_OK) {
        std::copy_n(out, a.idm.size(), a.idm.begin());
    }
    return a;
}

int open_reader(bool opened, const std::string &port) {
    if (opened) {
        const int number = corvex_open(port.c_str(), 19200);
        // 0 is kept for the default port.
        return number > 0 ? number : -1;
    }
    return rfInitCom(0, port.c_str(), 19200) == CORVEX_OK ? 0 : -1;
}

bool waits_for_its_port(pid_t tid) {
    const std::string path =
        "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        // A running thread's file holds "running" instead of a number, so neither call matches and
        // the loop tries again.
        long number = -1;
        std::ifstream(path) >> number;
        if (number == SYS_epoll_pwait2 || number == SYS_ppoll) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

} // namespace corvex::readers_test
