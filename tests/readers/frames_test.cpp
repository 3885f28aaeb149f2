// frames_test.cpp - a reader's last status byte, request frame and reply
// frame: for the default port exactly what cSendBuf and cReceBuf hold, for
// an opened reader the same frames from buffers of its own; after a failure
// the frames of what really happened. Keys and passwords leave no copy in
// the library's memory, and a closed reader's frames are wiped.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bed.hpp"
#include "corvex.h"
#include "sim_process.hpp"
#include "wire.hpp"

namespace {

using corvex::faults::SimProcess;
using corvex::sim::Bytes;
using corvex::sim::Fault;
using corvex::sim::Faults;
using namespace corvex::readers_test;

struct Frames {
    Bytes request;
    Bytes reply;
    unsigned char status = 0xEE;
};

Frames last_frames(int icdev) {
    Frames f;
    unsigned char frame[CORVEX_SEND_BUF_SIZE];
    int length = -1;
    EXPECT_EQ(corvex_last_request(icdev, frame, &length), CORVEX_OK);
    f.request.assign(frame, frame + std::max(length, 0));
    length = -1;
    EXPECT_EQ(corvex_last_reply(icdev, frame, &length), CORVEX_OK);
    f.reply.assign(frame, frame + std::max(length, 0));
    EXPECT_EQ(corvex_last_status(icdev, &f.status), CORVEX_OK);
    return f;
}

Bytes decoded_reply(std::uint8_t code, std::uint8_t status, Bytes data = {}) {
    corvex::sim::RawReply reply;
    reply.code = code;
    reply.status = status;
    reply.data = std::move(data);
    return corvex::sim::reply_body(reply);
}

// The frames of `icdev` are `request`, `reply` and its status byte; for the
// default port they are also what cSendBuf and cReceBuf hold.
void expect_frames(int icdev, const Bytes &request, const Bytes &reply) {
    SCOPED_TRACE("icdev " + std::to_string(icdev));
    const Frames f = last_frames(icdev);
    EXPECT_EQ(f.request, request);
    EXPECT_EQ(f.reply, reply);
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(f.status, reply[4]);
    if (icdev == 0) {
        EXPECT_EQ(Bytes(cSendBuf, cSendBuf + request.size()), request);
        EXPECT_EQ(Bytes(cReceBuf, cReceBuf + reply.size()), reply);
    }
}

TEST(Frames, LastStatusRequestAndReplyOfEachReader) {
    // The same cards and faults behind both: the frames must be equal.
    const auto faults = [] {
        return Faults().add(Fault::bad_checksum().on(0x1D));
    };
    SimProcess default_sim(faults(), cards(0));
    SimProcess reader_sim(faults(), cards(0));
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int opened = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    const Uid idm = felica_idm(0);
    const Uid uid = tag_uid(0);
    for (const int icdev : {0, opened}) {
        unsigned char out[CORVEX_MAX_REPLY_DATA];
        unsigned char n = 0;
        ASSERT_EQ(rfFelicaGetUid(icdev, out, &n), CORVEX_OK);
        const Bytes felica_reply =
            decoded_reply(0x81, 0, Bytes(idm.begin(), idm.end()));
        expect_frames(icdev, corvex::sim::encode_request(0x81, {}),
                      felica_reply);

        // Status 4: the frames of this command, its status byte.
        ASSERT_EQ(rfInitType(icdev, 0x31), CORVEX_OK);
        ASSERT_EQ(ISO15693Read(icdev, kAddressed, uid.data(), kBlocks - 1, 1,
                               out, &n),
                  CORVEX_ERR_STATUS);
        Bytes read_payload = {kAddressed};
        read_payload.insert(read_payload.end(), uid.begin(), uid.end());
        read_payload.push_back(kBlocks - 1);
        read_payload.push_back(1);
        const Bytes refused_read = decoded_reply(0x74, 4);
        expect_frames(icdev, corvex::sim::encode_request(0x74, read_payload),
                      refused_read);

        // A reply that fails its checksum: the request went out, the reply
        // stays the last accepted one.
        ASSERT_EQ(rfBeep(icdev, 0x0A), CORVEX_ERR_LINK);
        const Bytes beep = corvex::sim::encode_request(0x1D, Bytes{0x0A});
        expect_frames(icdev, beep, refused_read);

        // Too long for one frame: nothing goes out, nothing changes.
        const std::vector<unsigned char> apdu(252, 0x00);
        ASSERT_EQ(rfSamCos2(icdev, 0, apdu.data(), 252, out, &n),
                  CORVEX_ERR_PARAM);
        expect_frames(icdev, beep, refused_read);
    }
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Whether `window` consecutive bytes of `secret` lie anywhere in libcorvex's
// writable memory: its data and bss, where every reader's frames live. Read
// byte by byte without instrumentation: the sanitizers' guard zones around
// the library's globals are part of what is scanned.
struct Scan {
    std::span<const std::uint8_t> secret;
    std::size_t window;
    bool found = false;
    bool library_seen = false;
};

__attribute__((no_sanitize("address", "thread"))) bool
holds(const volatile std::uint8_t *at, std::size_t size, const Scan &scan) {
    for (std::size_t i = 0; i + scan.window <= size; ++i) {
        for (std::size_t s = 0; s + scan.window <= scan.secret.size(); ++s) {
            std::size_t j = 0;
            while (j < scan.window && at[i + j] == scan.secret[s + j]) {
                ++j;
            }
            if (j == scan.window) {
                return true;
            }
        }
    }
    return false;
}

int scan_object(dl_phdr_info *info, std::size_t, void *data) {
    auto &scan = *static_cast<Scan *>(data);
    if (info->dlpi_name == nullptr ||
        std::strstr(info->dlpi_name, "libcorvex.so") == nullptr) {
        return 0;
    }
    scan.library_seen = true;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0) {
            const auto *start = reinterpret_cast<const volatile std::uint8_t *>(
                info->dlpi_addr + segment.p_vaddr);
            scan.found = scan.found || holds(start, segment.p_memsz, scan);
        }
    }
    return 0;
}

bool library_holds(std::span<const std::uint8_t> secret, std::size_t window) {
    Scan scan{secret, window};
    dl_iterate_phdr(scan_object, &scan);
    EXPECT_TRUE(scan.library_seen) << "libcorvex.so is not loaded";
    return scan.found;
}

// Distinct bytes, none of which the frame escapes.
constexpr std::array<std::uint8_t, 6> kKey = {0x5A, 0xC3, 0x7E,
                                              0x91, 0xE4, 0x2B};
constexpr std::array<std::uint8_t, 6> kWrongKey = {0x6D, 0xB8, 0x14,
                                                   0xF7, 0x39, 0xA6};
constexpr std::array<std::uint8_t, 12> kReaderKeys = {
    0x8C, 0x47, 0xD2, 0x1E, 0x75, 0xB9, 0x63, 0xEA, 0x0F, 0x98, 0x2D, 0xC6};
constexpr std::array<std::uint8_t, 4> kPassword = {0xA7, 0x3C, 0xF1, 0x58};

corvex::sim::ReaderConfig secret_cards() {
    corvex::sim::ReaderConfig config = cards(0);
    config.classic_key_a = kKey;
    config.ntag = corvex::sim::NtagKind::ntag213;
    config.ntag_settings.password = kPassword;
    return config;
}

bool classic_selected(int icdev) {
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    return rfRequest(icdev, 0x52, out) == CORVEX_OK &&
           rfAnticoll(icdev, 0, out, &n) == CORVEX_OK &&
           rfSelect(icdev, out, n, out + 16) == CORVEX_OK;
}

// A command that carries a secret, with what makes it succeed or fail.
struct SecretCall {
    const char *name;
    std::uint8_t code;
    std::span<const std::uint8_t> secret;
    int expected;
    int (*call)(int icdev);
};

const SecretCall kSecretCalls[] = {
    {"rfM1Authentication2", 0x4A, kKey, CORVEX_OK,
     [](int icdev) {
         return classic_selected(icdev)
                    ? rfM1Authentication2(icdev, 0x60, 4, kKey.data())
                    : CORVEX_ERR_LINK;
     }},
    {"rfM1Authentication2 with a wrong key", 0x4A, kWrongKey, CORVEX_ERR_STATUS,
     [](int icdev) {
         return classic_selected(icdev)
                    ? rfM1Authentication2(icdev, 0x60, 4, kWrongKey.data())
                    : CORVEX_ERR_LINK;
     }},
    {"rfDownloadKey2", 0x83, kReaderKeys, CORVEX_OK,
     [](int icdev) { return rfDownloadKey2(icdev, 0, kReaderKeys.data()); }},
    {"rfNtagPasswordAuth", 0x8A, kPassword, CORVEX_OK,
     [](int icdev) {
         unsigned char out[CORVEX_MAX_REPLY_DATA];
         unsigned char n = 0;
         return rfULSelect(icdev, out, &n) == CORVEX_OK
                    ? rfNtagPasswordAuth(icdev, kPassword.data(), out, &n)
                    : CORVEX_ERR_LINK;
     }},
};

class Secrets : public ::testing::TestWithParam<bool> {};

TEST_P(Secrets, LeaveNoCopyInTheLibrarysBuffers) {
    const bool opened = GetParam();
    SimProcess sim({}, secret_cards());
    const int icdev = open_reader(opened, sim.port());
    ASSERT_GE(icdev, 0);
    for (const SecretCall &c : kSecretCalls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(icdev), c.expected);
        unsigned char frame[CORVEX_SEND_BUF_SIZE];
        int length = -1;
        EXPECT_EQ(corvex_last_request(icdev, frame, &length), CORVEX_OK);
        EXPECT_EQ(length, 0);
        EXPECT_FALSE(library_holds(c.secret, 4));
    }
    EXPECT_EQ(opened ? corvex_close(icdev) : rfClosePort(), CORVEX_OK);

    // The secrets did go through the library: the simulator got each whole.
    const auto report = sim.finish();
    for (const SecretCall &c : kSecretCalls) {
        bool carried = false;
        for (const auto &r : report.requests) {
            carried =
                carried || (r.code == c.code &&
                            std::search(r.payload.begin(), r.payload.end(),
                                        c.secret.begin(),
                                        c.secret.end()) != r.payload.end());
        }
        EXPECT_TRUE(carried) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, Secrets, ::testing::Bool(),
                         [](const auto &which) {
                             return which.param ? "OpenedReader"
                                                : "DefaultPort";
                         });

TEST(Frames, ClosingAReaderWipesItsFrames) {
    SimProcess sim({}, cards(0));
    const int opened = corvex_open(sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    ASSERT_EQ(prepare(opened, 0), CORVEX_OK);
    constexpr std::array<std::uint8_t, 4> kMark = {0x6B, 0x9D, 0x4F, 0xE1};
    const Uid uid = tag_uid(0);
    ASSERT_EQ(ISO15693Write(opened, kAddressed, uid.data(), 0, kMark.data()),
              CORVEX_OK);
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    ASSERT_EQ(ISO15693Read(opened, kAddressed, uid.data(), 0, 0, out, &n),
              CORVEX_OK);
    // Wipe `out` so that only the library's copies could be found.
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(library_holds(kMark, kMark.size()));
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_FALSE(library_holds(kMark, kMark.size()));
}

} // namespace
