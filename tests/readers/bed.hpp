// bed.hpp - what the reader tests share: simulated readers whose cards differ
// from simulator to simulator, so that a reply shows which reader and which
// request it answers; the expected bytes for each; and a way to know that a
// thread sits in the library's wait before the test ends that wait.
//
// Simulator k (from 0) holds an ISO 15693 tag with kBlocks blocks and a
// FeliCa card, each with identifiers of its own; prepare() puts the reader
// into ISO 15693 mode and writes block(k, b) into every block b.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "corvex.h"
#include "reader_config.hpp"

namespace corvex::readers_test {

// ThreadSanitizer keeps a history per thread ever started: under it the
// process grows with every thread, whatever the library does.
#if defined(CORVEX_THREAD_SANITIZED)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr int kBlocks = 8;
// ISO 15693 flags byte of an addressed request (the UID must be the tag's).
inline constexpr std::uint8_t kAddressed = 0x22;

using Uid = std::array<std::uint8_t, 8>;
using Block = std::array<std::uint8_t, 4>;

// The cards of simulator k.
sim::ReaderConfig cards(int k);
// Its tag's UID as the tag sends it, the order addressed requests carry.
Uid tag_uid(int k);
// Its FeliCa card's IDm.
Uid felica_idm(int k);
// What prepare() writes into block b of its tag.
Block block(int k, int b);

// ISO 15693 mode, then block(k, b) into every block of the tag on reader
// `icdev`; 0 or the first failing result. Makes 1 + kBlocks requests.
inline constexpr int kPrepareRequests = 1 + kBlocks;
int prepare(int icdev, int k);

// The FeliCa IDm that reader `icdev` answers with, or its result code (a
// reply of another length counts as CORVEX_ERR_REPLY_LENGTH).
struct Answer {
    int result = CORVEX_ERR_LINK;
    Uid idm{};
};
Answer felica(int icdev);

// Opens the simulated reader on `port` as a reader of its own (corvex_open)
// or as the default port (rfInitCom); the number to address it by, or -1.
int open_reader(bool opened, const std::string &port);

// Waits (up to 10 s) until thread `tid` of this process sits in the
// library's wait for its port (epoll_pwait2, or ppoll); false when it never
// got there.
bool waits_for_its_port(pid_t tid);

} // namespace corvex::readers_test
