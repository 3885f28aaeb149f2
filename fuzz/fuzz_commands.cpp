// fuzz_commands.cpp - arbitrary replies, framed or raw, to every command
// function of the catalogue. Each entry of the table below restates, from
// the public contract, the function's command code, reply shape and input
// sizes; the target predicts the exact result from the reference line and
// then checks that the function returned it, copied exactly the reply's
// payload into an exact-size heap buffer on success, left every caller
// buffer and count as it was on failure, and changed cReceBuf only for an
// accepted frame.
//
// Input: entry, flags, two argument bytes, chunking byte, then either the
// raw line (flags bit 0) or status, length byte, address byte and data of a
// reply frame the target builds (bit 1: keep the fuzzed length byte, bit 2:
// checksum off by one, bit 3: echo another command code than the request's).
// Bits 4 to 7 are the step between input bytes.
#include <sys/socket.h>
#include <unistd.h>

#include "corvex.h"
#include "fuzz_support.hpp"
#include "reader.hpp"
#include "transceive.hpp"

using namespace corvex::fuzz;

namespace {

// The common argument set that lets one function pointer type serve every catalogue function; each
// table lambda picks the fields its function takes. One input byte supplies both `a` and
// `send_len`, so an entry that uses both sees the same value twice.
struct Args {
    const std::uint8_t *in; // input buffer of the entry's size
    std::uint8_t send_len;  // count of a variable-length request
    std::uint8_t a;         // first byte argument
    std::uint8_t b;         // second byte argument
    std::uint8_t *out;      // reply data
    std::uint8_t *len;      // reply count
};

// Decides which data counts are a success when the status is zero: status_only ignores the count,
// data_reply needs at least one byte, fixed_length needs exactly `count` bytes.
enum Kind : std::uint8_t { status_only, data_reply, fixed_length };

// Input size for the commands that send `send_len` caller bytes.
constexpr int kVariable = -1;

// One row of the contract. The target derives the request it expects, the reply it builds and the
// result it predicts from these fields alone, so a wrong field shows up as a failure of a correct
// function.
struct Entry {
    const char *name;
    // Used in both directions: the request must carry it and a built reply echoes it. Codes need
    // not be unique: rfM1Write and rfM1WriteSector share 0x4C and differ only in input size, 16
    // against 48 bytes.
    std::uint8_t code;
    Kind kind;
    std::uint8_t count; // fixed_length only
    // The input block is allocated at exactly this size. Too small a number makes a correct
    // function look like an over-read; too large a number hides a real one.
    int in_size;        // bytes read from `in`, or kVariable
    bool param_first;   // variable payload is `a` then the caller's bytes
    // False for functions without a count parameter, such as rfRequest; their success is then
    // judged by the data alone.
    bool has_len;       // the function reports the count
    bool wipes;         // no copy of the request may remain in the library
    // Captureless lambdas convert to this plain pointer, which keeps the table constant while
    // hiding the different signatures.
    int (*call)(const Args &);
};

// clang-format off
const Entry kCatalogue[] = {
    {"rfAntennaSta", 0x05, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfAntennaSta(0, x.a); }},
    {"rfInitType", 0x3A, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfInitType(0, x.a); }},
    {"rfLight", 0x6A, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfLight(0, x.a); }},
    {"rfBeep", 0x1D, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfBeep(0, x.a); }},
    {"rfRequest", 0x46, fixed_length, 2, 0, false, false, false,
     [](const Args &x) { return rfRequest(0, x.a, x.out); }},
    {"rfAnticoll", 0x47, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfAnticoll(0, x.a, x.out, x.len); }},
    {"rfSelect", 0x48, fixed_length, 1, kVariable, false, false, false,
     [](const Args &x) { return rfSelect(0, x.in, x.send_len, x.out); }},
    {"rfHalt", 0x29, status_only, 0, 0, false, false, false,
     [](const Args &) { return rfHalt(0); }},
    {"rfM1Authentication1", 0x49, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfM1Authentication1(0, x.a, x.b); }},
    {"rfM1Authentication2", 0x4A, status_only, 0, 6, false, false, true,
     [](const Args &x) { return rfM1Authentication2(0, x.a, x.b, x.in); }},
    {"rfM1Authentication3", 0x84, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfM1Authentication3(0, x.a, x.b); }},
    {"rfDownloadKey", 0x2A, status_only, 0, 96, false, false, true,
     [](const Args &x) { return rfDownloadKey(0, x.a, x.in); }},
    {"rfDownloadKey2", 0x83, status_only, 0, 12, false, false, true,
     [](const Args &x) { return rfDownloadKey2(0, x.a, x.in); }},
    {"rfM1read", 0x4B, fixed_length, 16, 0, false, true, false,
     [](const Args &x) { return rfM1read(0, x.a, x.out, x.len); }},
    {"rfM1readSector", 0x22, fixed_length, 48, 0, false, true, false,
     [](const Args &x) { return rfM1readSector(0, x.a, x.out, x.len); }},
    {"rfM1Write", 0x4C, status_only, 0, 16, false, false, false,
     [](const Args &x) { return rfM1Write(0, x.a, x.in); }},
    {"rfM1WriteSector", 0x4C, status_only, 0, 48, false, false, false,
     [](const Args &x) { return rfM1WriteSector(0, x.a, x.in); }},
    {"rfM1InitVal", 0x4D, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfM1InitVal(0, x.a, x.in); }},
    {"rfM1ReadVal", 0x4E, fixed_length, 4, 0, false, false, false,
     [](const Args &x) { return rfM1ReadVal(0, x.a, x.out); }},
    {"rfM1Decrement", 0x4F, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfM1Decrement(0, x.a, x.in); }},
    {"rfM1Increment", 0x50, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfM1Increment(0, x.a, x.in); }},
    {"rfM1Restore", 0x51, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfM1Restore(0, x.a); }},
    {"rfM1Transfer", 0x52, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfM1Transfer(0, x.a); }},
    {"rfTypeARst", 0x53, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfTypeARst(0, x.a, x.out, x.len); }},
    {"rfCosCommand", 0x54, data_reply, 0, kVariable, false, true, false,
     [](const Args &x) {
         return rfCosCommand(0, x.in, x.send_len, x.out, x.len); }},
    {"rfClDeselect", 0x6B, status_only, 0, 0, false, false, false,
     [](const Args &) { return rfClDeselect(0); }},
    {"rfInitSam", 0x36, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfInitSam(0, x.a); }},
    {"rfSamRst", 0x37, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfSamRst(0, x.out, x.len); }},
    {"rfSamCos", 0x38, data_reply, 0, kVariable, false, true, false,
     [](const Args &x) { return rfSamCos(0, x.in, x.send_len, x.out, x.len); }},
    {"rfSamRst2", 0x19, data_reply, 0, kVariable, false, true, false,
     [](const Args &x) {
         return rfSamRst2(0, x.in, x.send_len, x.out, x.len); }},
    {"rfSamCos2", 0x1A, data_reply, 0, kVariable, true, true, false,
     [](const Args &x) {
         // With param_first the parameter travels ahead of the caller's bytes. Both come from the
         // same input byte: a = 3 gives a payload of four bytes, 03 and then the three input
         // bytes.
         return rfSamCos2(0, x.a, x.in, x.send_len, x.out, x.len); }},
    {"rfAtqb", 0x3B, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfAtqb(0, x.a, x.out, x.len); }},
    {"rfAttrib", 0x55, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfAttrib(0, x.in, x.a); }},
    {"rfHltb", 0x3D, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfHltb(0, x.in); }},
    {"rfTypeBCos", 0x3C, data_reply, 0, kVariable, true, true, false,
     [](const Args &x) {
         return rfTypeBCos(0, x.a, x.in, x.send_len, x.out, x.len); }},
    {"rfStSelect", 0x60, fixed_length, 1, 0, false, false, false,
     [](const Args &x) { return rfStSelect(0, x.out); }},
    {"rfStCompletion", 0x61, status_only, 0, 0, false, false, false,
     [](const Args &) { return rfStCompletion(0); }},
    {"rfSrix4kReadBlock", 0x65, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfSrix4kReadBlock(0, x.a, x.out, x.len); }},
    {"rfSrix4kWriteBlock", 0x66, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfSrix4kWriteBlock(0, x.a, x.in); }},
    {"rfSrix4kGetUid", 0x68, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfSrix4kGetUid(0, x.out, x.len); }},
    {"rfSrix4kWriteLockReg", 0x69, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfSrix4kWriteLockReg(0, x.a); }},
    {"rfSri512WriteLockReg", 0x6C, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfSri512WriteLockReg(0, x.in); }},
    {"rfGetNameCardUid", 0x82, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfGetNameCardUid(0, x.a, x.out, x.len); }},
    {"rfFelicaGetUid", 0x81, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfFelicaGetUid(0, x.out, x.len); }},
    {"rfULSelect", 0x33, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfULSelect(0, x.out, x.len); }},
    {"rfULWrite", 0x35, status_only, 0, 4, false, false, false,
     [](const Args &x) { return rfULWrite(0, x.a, x.in); }},
    {"rfNFCSelectSector", 0x86, status_only, 0, 0, false, false, false,
     [](const Args &x) { return rfNFCSelectSector(0, x.a); }},
    {"rfNtagGetVersion", 0x87, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfNtagGetVersion(0, x.out, x.len); }},
    {"rfNtagFastRead", 0x88, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfNtagFastRead(0, x.a, x.b, x.out, x.len); }},
    {"rfNtagReadCNT", 0x89, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfNtagReadCNT(0, x.out, x.len); }},
    {"rfNtagPasswordAuth", 0x8A, data_reply, 0, 4, false, true, true,
     [](const Args &x) { return rfNtagPasswordAuth(0, x.in, x.out, x.len); }},
    {"rfNtagReadSignature", 0x8B, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return rfNtagReadSignature(0, x.out, x.len); }},
    {"ISO15693Inventory", 0x70, data_reply, 0, 0, false, true, false,
     [](const Args &x) { return ISO15693Inventory(0, x.out, x.len); }},
    {"ISO15693StayQuiet", 0x71, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693StayQuiet(0, x.in); }},
    {"ISO15693Select", 0x72, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693Select(0, x.in); }},
    {"ISO15693ResetToReady", 0x73, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693ResetToReady(0, x.a, x.in); }},
    {"ISO15693Read", 0x74, data_reply, 0, 8, false, true, false,
     [](const Args &x) {
         // Here send_len is an ordinary byte argument, not the size of `in`, which stays at 8
         // bytes whatever its value.
         return ISO15693Read(0, x.a, x.in, x.b, x.send_len, x.out, x.len); }},
    {"ISO15693Write", 0x75, status_only, 0, 12, false, false, false,
     // UID and data come from one block: 8 bytes, then 4.
     [](const Args &x) { return ISO15693Write(0, x.a, x.in, x.b, x.in + 8); }},
    {"ISO15693LockBlock", 0x76, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693LockBlock(0, x.a, x.in, x.b); }},
    {"ISO15693WriteAFI", 0x77, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693WriteAFI(0, x.a, x.in, x.b); }},
    {"ISO15693LockAFI", 0x78, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693LockAFI(0, x.a, x.in); }},
    {"ISO15693WriteDSFID", 0x79, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693WriteDSFID(0, x.a, x.in, x.b); }},
    {"ISO15693LockDSFID", 0x7A, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693LockDSFID(0, x.a, x.in); }},
    {"ISO15693GetSystemInformation", 0x7B, data_reply, 0, 8, false, true,
     false, [](const Args &x) {
         return ISO15693GetSystemInformation(0, x.a, x.in, x.out, x.len); }},
    {"ISO15693GetBlockSecurity", 0x7C, data_reply, 0, 8, false, true, false,
     [](const Args &x) {
         return ISO15693GetBlockSecurity(0, x.a, x.in, x.b, x.send_len, x.out,
                                         x.len); }},
    {"ISO15693SetEasIcode", 0x7D, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693SetEasIcode(0, x.a, x.in); }},
    {"ISO15693ResetEasIcode", 0x7E, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693ResetEasIcode(0, x.a, x.in); }},
    {"ISO15693LockEasIcode", 0x7F, status_only, 0, 8, false, false, false,
     [](const Args &x) { return ISO15693LockEasIcode(0, x.a, x.in); }},
    {"ISO15693EasAlarmIcode", 0x80, data_reply, 0, 8, false, true, false,
     [](const Args &x) {
         return ISO15693EasAlarmIcode(0, x.a, x.in, x.out, x.len); }},
};
// clang-format on
constexpr std::size_t kEntries = sizeof kCatalogue / sizeof kCatalogue[0];

// The limit handed to split. Each chunk becomes one packet, and all of them are queued before the
// library is called.
constexpr std::size_t kMaxChunks = 96;
// Fills the data buffer and the count before each call, so that a write on a failing path becomes
// visible.
constexpr std::uint8_t kCanary = 0xA5;
// Size of the data buffer when no copy is expected: room for the largest reply, so a wrong copy
// lands on canary bytes where it can be compared.
constexpr std::size_t kAnyReply = CORVEX_MAX_REPLY_DATA;

// Whether one frame can describe this payload: any bytes, escapes and all,
// up to its largest count.
bool fits_one_frame(const Bytes &payload) {
    // The size tested includes the leading parameter of a param_first entry, so such a command can
    // take one caller byte fewer than the others.
    return payload.size() <= CORVEX_MAX_PAYLOAD;
}

// Everything the host wrote, packet after packet, without waiting.
Bytes drain(int reader) {
    // recv returns one packet at a time and drops whatever does not fit, so the buffer has to hold
    // a whole largest frame. An empty queue gives -1 and a closed peer gives 0; both end the loop.
    Bytes all;
    std::uint8_t packet[CORVEX_MAX_FRAME];
    for (;;) {
        const ssize_t n = recv(reader, packet, sizeof packet, MSG_DONTWAIT);
        if (n <= 0) {
            return all;
        }
        all.insert(all.end(), packet, packet + n);
    }
}

// The request on the line must be one well-formed frame for `code`.
void check_request(const Bytes &line, std::uint8_t code, const Bytes *payload) {
    // Eight is the true minimum: a request without payload has length byte 03, which must itself
    // be escaped. rfHalt, for example, is 02 00 00 10 03 29 2C 03.
    check(line.size() >= 8 && line.front() == 0x02 && line.back() == 0x03,
          "request not framed");
    Bytes body;
    // Undoes the escaping between the two markers. The loop condition leaves at least one byte
    // after i, so stepping over a 0x10 stays inside the line even when the escape is the last byte
    // before the end marker.
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == 0x10) {
            ++i;
        } else {
            // A bare 02 or 03 here would read as a frame boundary. A bare 0x10 cannot reach this
            // branch, because it is taken as an escape above.
            check(line[i] != 0x02 && line[i] != 0x03, "unescaped byte");
        }
        body.push_back(line[i]);
    }
    // The size test comes first because the checks below index up to body[3] and cut four leading
    // bytes and one trailing byte off the body. Every table entry passes 0 as its first argument,
    // and both address bytes are expected to be zero.
    check(body.size() >= 5 && body[0] == 0 && body[1] == 0, "bad address");
    // The length byte is three more than the payload size: 3 for an empty payload, 19 for a
    // payload of 16 bytes.
    check(body[2] == static_cast<std::uint8_t>(body.size() - 2),
          "bad request length byte");
    check(body[3] == code, "wrong command code");
    unsigned sum = 0;
    // Sums from the length byte up to the byte before the checksum. The address bytes were just
    // checked to be zero, so leaving them out changes nothing. For rfHalt, 03 + 29 gives 2C.
    for (std::size_t i = 2; i + 1 < body.size(); ++i) {
        sum += body[i];
    }
    check(body.back() == (sum & 0xFF), "bad request checksum");
    // Null for commands with a fixed input size: their payload layout is not compared, only the
    // frame around it.
    if (payload != nullptr) {
        check(Bytes(body.begin() + 4, body.end() - 1) == *payload,
              "request payload differs from the caller's bytes");
    }
}

// The line for a reply the target builds from the fuzzer's fields.
Bytes built_reply(std::uint8_t code, std::uint8_t flags, const std::uint8_t *p,
                  std::size_t n) {
    // Too short for status, length and address, so no reply is built and the line stays empty.
    if (n < 3) {
        return {};
    }
    const std::uint8_t status = p[0];
    const std::uint8_t fuzzed_length = p[1];
    const std::uint8_t address = p[2];
    // Capped so that the length byte cannot overflow: 252 data bytes make a body of 257, and 257 -
    // 2 = 255.
    const std::size_t data_count = std::min<std::size_t>(n - 3, 252);
    // The vector starts out as zeros, and body[1], the second address byte, is left that way.
    Bytes body(5 + data_count);
    body[0] = address;
    // The wrong echo is always the neighbouring code, for example 4C in answer to 4B.
    body[3] = (flags & 8) != 0 ? static_cast<std::uint8_t>(code + 1) : code;
    body[4] = status;
    std::copy_n(p + 3, data_count, body.begin() + 5);
    // A fuzzed length is stored before the sum is taken, so the checksum still matches it and the
    // length alone is wrong.
    body[2] = (flags & 2) != 0 ? fuzzed_length
                               : static_cast<std::uint8_t>(body.size() - 2);
    unsigned sum = 0;
    for (const std::uint8_t b : body) {
        sum += b;
    }
    // Bit 2 adds one to the sum, and the cast keeps the low byte: a sum of 0x2FF is sent as FF, or
    // as 00 with the bit set.
    body.push_back(static_cast<std::uint8_t>(sum + ((flags & 4) != 0)));
    return frame_body(body);
}

} // namespace

// Queues the whole reply in a socket pair, works out the result from a reference decoder, makes
// the call, then compares result, buffers, globals and request with the prediction. One thread
// plays both ends, so the reply has to be waiting before the call starts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    // Five control bytes come first; a reply of no bytes at all is still a valid case.
    if (size < 5) {
        return 0;
    }
    // The modulo maps every byte to an entry, so adding or moving rows changes which function a
    // stored input exercises.
    const Entry &e = kCatalogue[data[0] % kEntries];
    const std::uint8_t flags = data[1];
    const std::uint8_t a = data[2];
    const std::uint8_t b = data[3];
    const std::uint8_t k = data[4];
    const Bytes line = (flags & 1) != 0
                           ? Bytes(data + 5, data + size)
                           : built_reply(e.code, flags, data + 5, size - 5);

    // The caller's input, in an exact-size block: any over-read is caught.
    const std::uint8_t send_len = a;
    // For a variable-length command the buffer is as long as the count passed with it, possibly
    // zero bytes.
    const std::size_t in_size =
        e.in_size == kVariable ? send_len : static_cast<std::size_t>(e.in_size);
    Bytes input(in_size);
    for (std::size_t i = 0; i < in_size; ++i) {
        // An arithmetic sequence modulo 256: b = 0x0E with step 1 gives 0E 0F 10 11. Step 0
        // repeats b, so b = 0x10 yields a payload in which every byte needs an escape.
        input[i] = static_cast<std::uint8_t>(b + i * (flags >> 4));
    }
    const auto in = exact_copy(input.data(), input.size());
    Bytes payload;
    // Only variable-length commands get an expected payload; for the others it stays empty and is
    // not compared.
    if (e.in_size == kVariable) {
        if (e.param_first) {
            payload.push_back(a);
        }
        const std::size_t at = payload.size();
        payload.resize(at + input.size());
        std::copy(input.begin(), input.end(),
                  payload.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Such a request must be refused with a parameter error before anything is sent.
    const bool too_long = e.in_size == kVariable && !fits_one_frame(payload);

    // Not const, because the list is cut below if the socket cannot take all of it.
    auto chunks = split(line.data(), line.size(), k, kMaxChunks);
    int ends[2];
    // SOCK_SEQPACKET keeps each write a separate packet, so the chunk boundaries reach the reader.
    // SOCK_NONBLOCK turns a full queue into a failed write instead of a hang in this single
    // thread.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                   ends) != 0) {
        fail("socketpair");
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (write(ends[1], chunks[i].data(), chunks[i].size()) !=
            static_cast<ssize_t>(chunks[i].size())) {
            // Drops the chunks that were not queued, so that the reference judges the same bytes
            // the library can read.
            chunks.resize(i);
            break;
        }
    }
    // A read after the last packet now reports end of file. Only this direction is closed: the
    // library can still send its request, and drain can still read it from ends[1].
    shutdown(ends[1], SHUT_WR);
    // The default reader outlives one run. Without a fresh Line, receive state from an earlier
    // input could change this result and make a failure impossible to reproduce.
    corvex::default_reader().line = corvex::Line{};

    // The result the contract gives for this line.
    Bytes frame;
    // Has to come after the write loop, which may have shortened `chunks`.
    ReferenceLine reference(chunks);
    const Outcome outcome = reference.exchange(frame, e.code);
    // The default, kept whenever the line yields no accepted frame.
    int expected = CORVEX_ERR_LINK;
    std::size_t n = 0;
    // Tested first because the refusal wins over whatever reply is waiting on the line.
    if (too_long) {
        expected = CORVEX_ERR_PARAM;
    } else if (outcome == Outcome::accepted) {
        // Inverts the length rule: a length byte of 0x13 (19) means 16 data bytes.
        n = frame[2] - 3u;
        // A non-zero status outranks a wrong data count, so a card error with no data reports the
        // status and not the length.
        if (frame[4] != 0) {
            expected = CORVEX_ERR_STATUS;
        } else if ((e.kind == data_reply && n == 0) ||
                   (e.kind == fixed_length && n != e.count)) {
            expected = CORVEX_ERR_REPLY_LENGTH;
        } else {
            expected = CORVEX_OK;
        }
    }
    const bool copies = expected == CORVEX_OK && e.kind != status_only;

    // On success the data buffer is exactly the payload; otherwise it is a
    // buffer for any reply, filled with a canary that must survive.
    const std::size_t out_size = copies ? n : kAnyReply;
    // In the success case the block is exactly n bytes, so writing even one byte too many leaves
    // the allocation.
    const Bytes canary(out_size, kCanary);
    auto out = exact_copy(canary.data(), canary.size());
    auto len = exact_copy(&kCanary, 1);
    std::uint8_t rece_before[CORVEX_RECE_BUF_SIZE];
    // cReceBuf keeps its contents between runs, so "unchanged" can only be judged against a copy
    // taken just before the call.
    std::memcpy(rece_before, cReceBuf, sizeof rece_before);

    // The library talks through this global descriptor. It is set back to 0 before the socket is
    // closed, so it does not go on naming a closed one.
    fd = ends[0];
    const int r = e.call({in.get(), send_len, a, b, out.get(), len.get()});
    fd = 0;
    // Must run before ends[1] is closed, since closing discards the queued request.
    const Bytes request = drain(ends[1]);
    close(ends[0]);
    close(ends[1]);

    if (r != expected) {
        std::fprintf(stderr, "%s returned %d, expected %d\n", e.name, r,
                     expected);
        fail("unexpected result");
    }
    // The empty case is skipped because an empty vector may hand memcmp a null pointer, which is
    // undefined even for zero bytes.
    check(input.empty() ||
              std::memcmp(in.get(), input.data(), input.size()) == 0,
          "caller's input changed");
    if (copies) {
        // Data starts at index 5, after two address bytes, length, code and status. n is at least
        // 1 here, since both copying kinds refuse an empty reply.
        check(std::memcmp(out.get(), frame.data() + 5, n) == 0,
              "data differs from the reply's payload");
        check(!e.has_len || len[0] == n, "count differs from the payload");
    } else {
        check(std::memcmp(out.get(), canary.data(), out_size) == 0,
              "caller's buffer written without success");
        check(len[0] == kCanary, "caller's count written without success");
    }
    // All three results mean a frame was accepted, so the raw reply must be there even when the
    // status or the data count made the call fail.
    if (expected == CORVEX_OK || expected == CORVEX_ERR_STATUS ||
        expected == CORVEX_ERR_REPLY_LENGTH) {
        check(std::memcmp(cReceBuf, frame.data(), frame.size()) == 0,
              "cReceBuf does not hold the reply");
    } else {
        check(std::memcmp(cReceBuf, rece_before, sizeof rece_before) == 0,
              "cReceBuf changed without an accepted reply");
    }
    if (expected == CORVEX_ERR_PARAM) {
        check(request.empty(), "a refused request reached the line");
    } else {
        // Also runs after a link error: the request goes out before the reply is known to be bad,
        // so it must be well formed whatever came back.
        check_request(request, e.code,
                      e.in_size == kVariable ? &payload : nullptr);
    }
    // The entries marked this way have fixed input sizes and so are never refused as too long; the
    // second condition matters only if a variable-length one is added.
    if (e.wipes && expected != CORVEX_ERR_PARAM) {
        std::uint8_t kept[CORVEX_MAX_FRAME];
        // Starts at -1 so that a call that succeeds without storing a length is not mistaken for
        // an empty request.
        int kept_length = -1;
        check(corvex_last_request(0, kept, &kept_length) == CORVEX_OK &&
                  kept_length == 0,
              "a key or password stayed in the last request");
        // The whole buffer must be zero, not just the part the last frame used.
        for (const std::uint8_t v : cSendBuf) {
            check(v == 0, "a key or password stayed in cSendBuf");
        }
    }
    return 0;
}
