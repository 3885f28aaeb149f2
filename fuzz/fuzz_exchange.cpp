// fuzz_exchange.cpp - arbitrary line input through the real SendReceData.
// The fuzzer plays the reader on the far end of a packet socket pair, one
// packet per chunk, so every read of the link sees exactly one chunk; then
// it falls silent (end of file) so that no exchange waits for its time-out.
// Exchange after exchange, the results must match the reference line, and
// cReceBuf must change only when a frame was accepted, and then only in the
// frame's own bytes.
//
// Input: one chunking byte (see split), then the bytes on the line.
#include <sys/socket.h>
#include <unistd.h>

#include "corvex.h"
#include "fuzz_support.hpp"
#include "reader.hpp"
#include "transceive.hpp"

using namespace corvex::fuzz;

namespace {

// rfBeep(0x0A) as it goes on the line.
const std::uint8_t kRequest[] = {0x02, 0x00, 0x00, 0x04,
                                 0x1D, 0x0A, 0x2B, 0x03};
// Enough packets to hold any interesting stream within the socket's buffer.
constexpr std::size_t kMaxChunks = 96;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1) {
        return 0;
    }
    auto chunks = split(data + 1, size - 1, data[0], kMaxChunks);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                   ends) != 0) {
        fail("socketpair");
    }
    const int host = ends[0];
    const int reader = ends[1];
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (write(reader, chunks[i].data(), chunks[i].size()) !=
            static_cast<ssize_t>(chunks[i].size())) {
            chunks.resize(i); // the socket is full: the line ends here
            break;
        }
    }
    shutdown(reader, SHUT_WR);
    // Each input is a line of its own: nothing of the last one's failures.
    corvex::default_reader().line = corvex::Line{};

    ReferenceLine line(chunks);
    std::uint8_t before[CORVEX_RECE_BUF_SIZE];
    for (;;) {
        std::memcpy(before, cReceBuf, sizeof before);
        int length = -1;
        const int r = SendReceData(host, 0, 0x1D, kRequest, sizeof kRequest,
                                   cReceBuf, &length);
        Bytes frame;
        const Outcome expected = line.exchange(frame, 0x1D);
        if (expected == Outcome::accepted) {
            check(r == CORVEX_OK, "good frame not accepted");
            check(length == static_cast<int>(frame.size()), "wrong length");
            check(std::memcmp(cReceBuf, frame.data(), frame.size()) == 0,
                  "cReceBuf differs from the frame");
            check(std::memcmp(cReceBuf + frame.size(), before + frame.size(),
                              sizeof before - frame.size()) == 0,
                  "cReceBuf written past the frame");
            continue;
        }
        check(r == CORVEX_ERR_LINK, "failed exchange not -7");
        check(std::memcmp(cReceBuf, before, sizeof before) == 0,
              "cReceBuf changed by a failed exchange");
        if (expected == Outcome::rejected) {
            check(length == 0, "rejected frame without a zero count");
            continue;
        }
        check(length == -1, "count written on a quiet line");
        break;
    }
    close(host);
    close(reader);
    return 0;
}
