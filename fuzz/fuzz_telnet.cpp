// fuzz_telnet.cpp - arbitrary bytes from a far side, cut into arbitrary
// reads, through the RFC 2217 transport's Telnet reader, against the same
// bytes in one read: the same data, the same answers kept and the same
// state, whatever the cuts. The data never outgrows what came, the answers
// owed stay whole commands within their room, and data escaped by the
// writer reads back as itself.
//
// Input: one chunking byte (see split), then the far side's bytes.
#include "fuzz_support.hpp"
#include "telnet.hpp"

using namespace corvex::fuzz;
namespace telnet = corvex::telnet;

namespace {

telnet::Session opened() {
    telnet::Session s;
    std::uint8_t out[16];
    (void)telnet::opening(s, out);
    return s;
}

bool same(const telnet::Session &a, const telnet::Session &b) {
    return a.state == b.state && a.com_port_agreed == b.com_port_agreed &&
           a.com_port_refused == b.com_port_refused &&
           a.answers.answered == b.answers.answered &&
           a.answers.baud == b.answers.baud &&
           a.answers.data_size == b.answers.data_size &&
           a.answers.parity == b.answers.parity &&
           a.answers.stop_size == b.answers.stop_size &&
           std::memcmp(a.answers.signature, b.answers.signature,
                       sizeof a.answers.signature) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t *line = data + 1;
    const std::size_t length = size - 1;

    // In one read.
    telnet::Session whole = opened();
    auto all = exact_copy(line, length);
    const std::size_t kept = telnet::receive(whole, all.get(), length);
    check(kept <= length, "more data than bytes");
    check(whole.owed_length <= telnet::kMaxOwed && whole.owed_length % 3 == 0,
          "answers owed not whole commands within their room");
    check(whole.answers.signature[sizeof whole.answers.signature - 1] == 0,
          "signature not terminated");

    // In the reads the chunking byte makes; the owed answers are sent (and
    // so emptied) after each, as the transport sends them.
    telnet::Session cut = opened();
    Bytes data_cut;
    std::size_t owed = 0;
    for (const Bytes &chunk : split(line, length, data[0], length)) {
        auto read = exact_copy(chunk.data(), chunk.size());
        const std::size_t n = telnet::receive(cut, read.get(), chunk.size());
        data_cut.insert(data_cut.end(), read.get(), read.get() + n);
        owed += cut.owed_length;
        cut.owed_length = 0;
    }
    check(data_cut == Bytes(all.get(), all.get() + kept),
          "the data depends on where reads split");
    check(same(whole, cut), "the state depends on where reads split");
    check(owed >= whole.owed_length, "answers lost to a split");

    // The writer's escaping, read back, is the data itself.
    Bytes escaped(2 * length + 2);
    const telnet::Escaped e =
        telnet::escape(line, length, escaped.data(), escaped.size());
    check(e.consumed == length, "escaping stopped short with room left");
    telnet::Session back = opened();
    const std::size_t n = telnet::receive(back, escaped.data(), e.length);
    check(n == length && std::memcmp(escaped.data(), line, length) == 0,
          "escaped data does not read back as itself");
    check(back.owed_length == 0 && back.state == telnet::Session::State::data,
          "escaped data read as commands");
    return 0;
}
