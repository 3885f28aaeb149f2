// fuzz_decoder.cpp - arbitrary line input, cut into arbitrary chunks,
// through the pure reply decoder, checked byte by byte against the
// reference model of the frame; as in the link, one decoder for the whole
// line, never started afresh. The decode window is an exact 255-byte heap
// block, so a store past it is an error the sanitizer reports.
//
// Input: one chunking byte (see split), then the bytes on the line.
#include "frame_codec.hpp"
#include "fuzz_support.hpp"

using namespace corvex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto chunks = split(data + 1, size - 1, data[0], size);
    auto window = std::make_unique<std::uint8_t[]>(corvex::kMaxDecodedReply);

    corvex::ReceiveState state;
    corvex::reset_for_exchange(state);
    ReferenceDecoder reference;
    for (const Bytes &chunk : chunks) {
        const auto line = exact_copy(chunk.data(), chunk.size());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            std::size_t length = 0xDEAD;
            const corvex::Verdict v =
                corvex::decode_byte(state, window.get(), line[i], length);
            const Outcome expected = reference.feed(line[i]);
            switch (v) {
            case corvex::Verdict::more:
                check(expected == Outcome::more, "decoder missed a frame end");
                check(length == 0xDEAD, "length written without a frame end");
                break;
            case corvex::Verdict::accepted: {
                check(expected == Outcome::accepted, "bad frame accepted");
                const Bytes &frame = reference.frame();
                check(length == frame.size(), "accepted length differs");
                check(std::memcmp(window.get(), frame.data(), length) == 0,
                      "accepted bytes differ from the line's");
                break;
            }
            case corvex::Verdict::rejected:
                check(expected == Outcome::rejected, "good frame rejected");
                check(length == 0, "rejected frame has a length");
                break;
            }
            if (v == corvex::Verdict::accepted ||
                (v == corvex::Verdict::rejected && !reference.outgrown())) {
                check(state.g_cReceiveCounter == 0 &&
                          state.g_cPackageStarted == 0 &&
                          state.g_cReceiveOK == 1,
                      "frame not closed after its end");
            }
            const std::size_t stored =
                std::min(reference.frame().size(), corvex::kMaxDecodedReply);
            check((state.g_cPackageStarted != 0) == reference.open(),
                  "frame open state differs");
            check(!reference.open() || state.g_cReceiveCounter == stored,
                  "decode counter wrapped or lost a byte");
        }
    }
    return 0;
}
