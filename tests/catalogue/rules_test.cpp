// rules_test.cpp - the rules particular to a few command functions: the
// request mode and the fixed anticollision byte, the select count, the two
// writes that share one code, the ST select's one-byte answer, the leading
// byte of two APDU exchanges, requests that read nothing, requests too large
// for one frame and the largest that are not, whatever their bytes, and keys
// and passwords that must not stay in memory.
#include "bed.hpp"

#include <algorithm>
#include <vector>

namespace corvex::test {
namespace {

// Serves the suites whose case struct has a `name` member, here EmptyCase and SecretCase.
// GoogleTest puts the returned text into the test's name, so each `name` must be unique within its
// suite and hold nothing but letters, digits and underscores.
template <class Case>
std::string name_of(const ::testing::TestParamInfo<Case> &param) {
    return param.param.name;
}

// The last request the reader decoded.
sim::Request last_request() {
    // Takes the list afresh on each call and returns its last entry by value, so a test must look
    // at one exchange's request before it starts the next. With no request decoded yet the result
    // is a default Request, which makes the comparisons fail instead of reading the back of an
    // empty list.
    const auto requests = Bed::get().reader().requests();
    return requests.empty() ? sim::Request{} : requests.back();
}

// --- Activation requests and block numbers

struct ModeCase {
    std::uint8_t mode;
    // The whole frame as hex text, escapes included. The fourth byte is the payload's count plus
    // 3, then come the code, the payload, and the low byte of the sum of those three. For mode
    // 0x26 that is 04 + 46 + 26 = 70, closed by 03.
    const char *frame;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe the case
// in failure messages. Without the cast the mode would print as a character, not as a number.
void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << "mode " << static_cast<int>(c.mode);
}

class RequestMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RequestMode, OnlyRequestAndWakeUpReachTheReader) {
    const ModeCase &c = GetParam();
    Outputs out;
    // The answer scripted here carries two data bytes, and rfRequest gets no place to report a
    // length. That is why the length is later expected to hold its canary still.
    const Exchange e = exchange(Step::answer(0x00, {0x04, 0x00}), [&] {
        return rfRequest(0, c.mode, out.data());
    });
    EXPECT_EQ(to_hex(e.line), to_hex(hex(c.frame)));
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x04, 0x00}, Outputs::kLengthCanary));
}

// 0x26 and 0x52 go out as given, while 0x00, 0x27 and 0xFF all become 0x52. 0x27 is there to show
// that a near neighbour of 0x26 is not taken for it.
INSTANTIATE_TEST_SUITE_P(
    Rules, RequestMode,
    ::testing::Values(ModeCase{0x26, "02 00 00 04 46 26 70 03"},
                      ModeCase{0x52, "02 00 00 04 46 52 9C 03"},
                      ModeCase{0x00, "02 00 00 04 46 52 9C 03"},
                      ModeCase{0x27, "02 00 00 04 46 52 9C 03"},
                      ModeCase{0xFF, "02 00 00 04 46 52 9C 03"}));

// The CPU-card activation, unlike rfRequest, sends its mode as it is.
class TypeAResetMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TypeAResetMode, IsSentUnchanged) {
    const ModeCase &c = GetParam();
    Outputs out;
    const Exchange e = exchange(Step::answer(0x00, {0x05, 0x78}), [&] {
        return rfTypeARst(0, c.mode, out.data(), out.length());
    });
    EXPECT_EQ(to_hex(e.line), to_hex(hex(c.frame)));
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x05, 0x78}, 2));
}

// The checksum keeps the low byte of the sum: for mode 0xFF, 04 + 53 + FF = 0x156, sent as 56.
// Modes 0x00 and 0xFF are the values that rfRequest would have turned into 0x52.
INSTANTIATE_TEST_SUITE_P(
    Rules, TypeAResetMode,
    ::testing::Values(ModeCase{0x52, "02 00 00 04 53 52 A9 03"},
                      ModeCase{0x26, "02 00 00 04 53 26 7D 03"},
                      ModeCase{0x00, "02 00 00 04 53 00 57 03"},
                      ModeCase{0xFF, "02 00 00 04 53 FF 56 03"}));

// Block numbers that are framing bytes go out escaped.
TEST(ClassicRead, BlockNumbersThatLookLikeFramingAreEscaped) {
    // The extra 0x10 is counted neither in the length nor in the checksum: each frame here still
    // says 04, and block 0x10 gives 04 + 4B + 10 = 5F although two 0x10 bytes are on the line.
    const std::pair<std::uint8_t, const char *> cases[] = {
        {0x02, "02 00 00 04 4B 10 02 51 03"},
        {0x03, "02 00 00 04 4B 10 03 52 03"},
        {0x10, "02 00 00 04 4B 10 10 5F 03"}};
    for (const auto &[block, frame] : cases) {
        SCOPED_TRACE(static_cast<int>(block));
        // A plain copy, because before C++20 a lambda may not capture a structured binding.
        const std::uint8_t b = block;
        Outputs out;
        // The reply consists of sixteen 0x10 bytes, each of which needs an escape on the line, so
        // the decoding side is put to the test too: 16 bytes must come back, not 32.
        const Exchange e = exchange(Step::answer(0x00, filled(16, 0x10)), [&] {
            return rfM1read(0, b, out.data(), out.length());
        });
        EXPECT_EQ(to_hex(e.line), to_hex(hex(frame)));
        EXPECT_EQ(e.result, CORVEX_OK);
        EXPECT_TRUE(out.holds(filled(16, 0x10), 16));
    }
}

TEST(Anticoll, AlwaysSendsFourAndHandsBackExactlyTheUid) {
    // Two of the UID's bytes, 0x02 and 0x10, look like framing, so the reply has to be unescaped
    // before its four bytes and the length 4 can match.
    const Bytes uid = {0xDE, 0xAD, 0x02, 0x10};
    // Only 0x04 equals the byte that is sent. The other three show that the caller's argument has
    // no effect on the frame: 04 + 47 + 04 = 4F each time.
    for (const std::uint8_t btn : {std::uint8_t{0x00}, std::uint8_t{0x04},
                                   std::uint8_t{0x93}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(btn));
        Outputs out;
        const Exchange e = exchange(Step::answer(0x00, uid), [&] {
            return rfAnticoll(0, btn, out.data(), out.length());
        });
        EXPECT_EQ(to_hex(e.line), "02 00 00 04 47 04 4F 03");
        EXPECT_EQ(e.result, CORVEX_OK);
        EXPECT_TRUE(out.holds(uid, 4));
    }
}

// --- rfSelect

struct SelectCase {
    // Parsed by hex(), so an empty string stands for a UID of no bytes.
    const char *uid; // exactly the bytes the caller's buffer holds
    const char *frame;
};

void PrintTo(const SelectCase &c, std::ostream *os) {
    *os << "UID \"" << c.uid << '"';
}

class SelectCount : public ::testing::TestWithParam<SelectCase> {};

// The UID ends where memory stops being readable, so a byte read past
// cTagNoLen crashes the test.
TEST_P(SelectCount, SendsExactlyTheGivenCount) {
    const SelectCase &c = GetParam();
    const Bytes uid = hex(c.uid);
    const GuardedInput in(uid);
    Outputs out;
    const Exchange e = exchange(Step::answer(0x00, {0x08}), [&] {
        // The count comes from the parsed UID, so the buffer and the argument cannot drift apart
        // when a case is added. It must stay within an unsigned char.
        return rfSelect(0, in.get(), static_cast<unsigned char>(uid.size()),
                        out.data());
    });
    EXPECT_EQ(to_hex(e.line), to_hex(hex(c.frame)));
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x08}, Outputs::kLengthCanary));
}

// The length byte is the UID's count plus 3, before escaping: 4 bytes give 07, 7 give 0A and 10
// give 0D. With no UID the length itself is 03, a framing byte, and goes out as 10 03. The UIDs
// with 02 and 03 in them check that the escapes leave that count alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectCount,
    ::testing::Values(
        SelectCase{"", "02 00 00 10 03 48 4B 03"},
        SelectCase{"01", "02 00 00 04 48 01 4D 03"},
        SelectCase{"01 02 03 04", "02 00 00 07 48 01 10 02 10 03 04 59 03"},
        SelectCase{"04 11 22 33 44 55 66",
                   "02 00 00 0A 48 04 11 22 33 44 55 66 BB 03"},
        SelectCase{"01 02 03 04 05 06 07 08 09 0A",
                   "02 00 00 0D 48 01 10 02 10 03 04 05 06 07 08 09 0A 8C "
                   "03"}));

TEST(Select, EmptySelectStillExpectsData) {
    // With a count of zero the pointer must not be followed, and this one traps if it is.
    const NoAccess trap;
    Outputs out;
    // The same frame succeeds in SelectCount, where the card answers with one byte. Here the
    // status is good but no data follows it, so the call must report a length error and leave the
    // output as it was.
    const Exchange e = exchange(Step::answer(0x00), [&] {
        return rfSelect(0, trap.get(), 0, out.data());
    });
    EXPECT_EQ(to_hex(e.line), "02 00 00 10 03 48 4B 03");
    EXPECT_EQ(e.result, CORVEX_ERR_REPLY_LENGTH);
    EXPECT_TRUE(out.untouched());
}

// --- rfM1Write and rfM1WriteSector

TEST(ClassicWrite, BlockAndSectorShareTheCodeAndDifferInLength) {
    const GuardedInput block(filled(16, 0x00));
    const GuardedInput sector(filled(48, 0x00));
    const Exchange b = exchange(Step::answer(0x00),
                                [&] { return rfM1Write(0, 1, block.get()); });
    ASSERT_EQ(b.result, CORVEX_OK);
    // A fatal check, since the lines below index into the frame. Position 3 is the length byte
    // only because nothing before it is escaped and 0x14 itself needs no escape.
    ASSERT_GE(b.line.size(), 5u);
    // One block number and 16 data bytes make a payload of 17, and 17 + 3 = 0x14. The sector write
    // further down carries 1 + 48 = 49 bytes, hence 0x34. The reader can tell the two requests
    // apart by that count alone, as the code is 0x4C in both.
    EXPECT_EQ(b.line[3], 0x14);
    EXPECT_EQ(last_request().code, 0x4C);
    EXPECT_EQ(last_request().payload.size(), 17u);

    const Exchange s = exchange(Step::answer(0x00), [&] {
        return rfM1WriteSector(0, 1, sector.get());
    });
    ASSERT_EQ(s.result, CORVEX_OK);
    ASSERT_GE(s.line.size(), 5u);
    EXPECT_EQ(s.line[3], 0x34);
    // The checksum is the last byte before the closing 03: 34 + 4C + 01 = 81, the 48 zero bytes
    // adding nothing.
    EXPECT_EQ(s.line[s.line.size() - 2], 0x81); // the checksum
    EXPECT_EQ(last_request().code, 0x4C);
    Bytes payload = {0x01};
    payload.resize(49, 0x00);
    EXPECT_EQ(last_request().payload, payload);
}

// --- rfStSelect

TEST(StSelect, TakesExactlyOneByteIntoTheChipId) {
    Outputs out;
    // Unlike the Step::answer calls elsewhere, the reply spells out its code, 0x60, ahead of the
    // status and the data.
    const Exchange e = exchange(Step::reply(0x60, 0x00, {0x5A}),
                                [&] { return rfStSelect(0, out.data()); });
    EXPECT_EQ(to_hex(e.line), "02 00 00 10 03 60 63 03");
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x5A}, Outputs::kLengthCanary));
    // The receive buffer holds the reply without its opening 02 and closing 03: two zero bytes,
    // the length 04 (one data byte plus 3), code, status, data and checksum. The sum is 04 + 60 +
    // 00 + 5A = BE. This has to be checked before the next exchange replaces the buffer's content.
    EXPECT_EQ(to_hex(Bytes(cReceBuf, cReceBuf + 7)), "00 00 04 60 00 5A BE");

    // One byte too many and one too few. Each round gets fresh outputs, because those of the
    // successful call have been written to and could no longer show that nothing was copied.
    for (const Bytes &wrong : {Bytes{0x5A, 0x5B}, Bytes{}}) {
        SCOPED_TRACE(wrong.size());
        Outputs kept;
        const Exchange w = exchange(Step::reply(0x60, 0x00, wrong),
                                    [&] { return rfStSelect(0, kept.data()); });
        EXPECT_EQ(w.result, CORVEX_ERR_REPLY_LENGTH);
        EXPECT_TRUE(kept.untouched());
    }
}

// --- Requests that read no caller memory

struct EmptyCase {
    const char *name;
    // A common signature for functions with different parameters. The lambdas in the table capture
    // nothing, so they convert to this plain pointer, and each one supplies the zero count and any
    // leading byte itself.
    int (*call)(const unsigned char *in, Outputs &out);
    const char *frame;
};

void PrintTo(const EmptyCase &c, std::ostream *os) {
    *os << c.name;
}

// A request of no bytes from the caller: the pointer handed over traps on
// any access, yet the request goes out and the reply comes back.
class EmptyRequest : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyRequest, ReadsNothingFromTheCaller) {
    const EmptyCase &c = GetParam();
    const NoAccess trap;
    Outputs out;
    const Exchange e = exchange(Step::answer(0x00, {0x90, 0x00}),
                                [&] { return c.call(trap.get(), out); });
    EXPECT_EQ(to_hex(e.line), to_hex(hex(c.frame)));
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x90, 0x00}, 2));
}

// Without a leading byte the payload is empty and the length 03 goes out as 10 03. With one, the
// payload is a single byte and the length is 04, as in 04 + 1A + 01 = 1F. The leading byte is
// passed by value, so these two calls have no need of the pointer either.
INSTANTIATE_TEST_SUITE_P(
    Rules, EmptyRequest,
    ::testing::Values(
        EmptyCase{"rfCosCommand",
                  [](const unsigned char *in, Outputs &o) {
                      return rfCosCommand(0, in, 0, o.data(), o.length());
                  },
                  "02 00 00 10 03 54 57 03"},
        EmptyCase{"rfSamCos",
                  [](const unsigned char *in, Outputs &o) {
                      return rfSamCos(0, in, 0, o.data(), o.length());
                  },
                  "02 00 00 10 03 38 3B 03"},
        EmptyCase{"rfSamRst2",
                  [](const unsigned char *in, Outputs &o) {
                      return rfSamRst2(0, in, 0, o.data(), o.length());
                  },
                  "02 00 00 10 03 19 1C 03"},
        // The leading byte alone.
        EmptyCase{"rfSamCos2",
                  [](const unsigned char *in, Outputs &o) {
                      return rfSamCos2(0, 0x01, in, 0, o.data(), o.length());
                  },
                  "02 00 00 04 1A 01 1F 03"},
        EmptyCase{"rfTypeBCos",
                  [](const unsigned char *in, Outputs &o) {
                      return rfTypeBCos(0, 0x00, in, 0, o.data(), o.length());
                  },
                  "02 00 00 04 3C 00 40 03"}),
    name_of<EmptyCase>);

// The leading byte goes first, then the APDU, for both functions; an error
// status word in the response is the card's business, not a failure.
TEST(LeadingByte, GoesAheadOfTheApdu) {
    // The leading byte used below is 0x10, itself a framing byte. The comparisons are made on the
    // payload as the reader decoded it, so they see it once, in front of the seven APDU bytes,
    // whatever the escaping on the line.
    const Bytes apdu = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    const GuardedInput in(apdu);
    Outputs out;
    const Exchange sam = exchange(Step::answer(0x00, {0x6A, 0x82}), [&] {
        return rfSamCos2(0, 0x10, in.get(), 7, out.data(), out.length());
    });
    EXPECT_EQ(sam.result, CORVEX_OK);
    EXPECT_TRUE(out.holds({0x6A, 0x82}, 2));
    EXPECT_EQ(last_request().code, 0x1A);
    const Bytes want = {0x10, 0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    EXPECT_EQ(to_hex(last_request().payload), to_hex(want));

    const Exchange b = exchange(Step::answer(0x00, {0x90, 0x00}), [&] {
        return rfTypeBCos(0, 0x10, in.get(), 7, out.data(), out.length());
    });
    EXPECT_EQ(b.result, CORVEX_OK);
    EXPECT_EQ(last_request().code, 0x3C);
    EXPECT_EQ(to_hex(last_request().payload), to_hex(want));
}

// --- Requests too large for one frame

using SizedCall = int (*)(const unsigned char *in, unsigned char n,
                          Outputs &out);

// One entry per function, shared by the suites for requests that are too large and those that just
// fit. The length byte is the payload's count plus 3, so 252 payload bytes give 255, the most a
// byte can hold. A leading byte takes one of those 252, leaving 251 for the caller.
struct Sized {
    const char *name;
    SizedCall call;
    // Compared with the code the reader decoded. The refused requests have no use for it, as they
    // do not reach the reader.
    std::uint8_t code;
    bool leading; // a leading byte 0x01 goes ahead of the caller's bytes
};

const Sized kCosCommand{
    "rfCosCommand",
    [](const unsigned char *in, unsigned char n, Outputs &o) {
        return rfCosCommand(0, in, n, o.data(), o.length());
    },
    0x54, false};
const Sized kSamCos{"rfSamCos",
                    [](const unsigned char *in, unsigned char n, Outputs &o) {
                        return rfSamCos(0, in, n, o.data(), o.length());
                    },
                    0x38, false};
const Sized kSamRst2{"rfSamRst2",
                     [](const unsigned char *in, unsigned char n, Outputs &o) {
                         return rfSamRst2(0, in, n, o.data(), o.length());
                     },
                     0x19, false};
const Sized kSamCos2{"rfSamCos2",
                     [](const unsigned char *in, unsigned char n, Outputs &o) {
                         // The 0x01 passed here, and in the rfTypeBCos entry, must agree with the
                         // fill value LargestThatFits uses to build the expected payload.
                         return rfSamCos2(0, 0x01, in, n, o.data(), o.length());
                     },
                     0x1A, true};
const Sized kTypeBCos{"rfTypeBCos",
                      [](const unsigned char *in, unsigned char n, Outputs &o) {
                          return rfTypeBCos(0, 0x01, in, n, o.data(),
                                            o.length());
                      },
                      0x3C, true};
const Sized kSelect{"rfSelect",
                    [](const unsigned char *in, unsigned char n, Outputs &o) {
                        // rfSelect has no length output, so only the data buffer is handed over.
                        return rfSelect(0, in, n, o.data());
                    },
                    0x48, false};

struct SizeCase {
    Sized function;
    // The size of this vector is passed on as an unsigned char, so a case may hold at most 255
    // bytes. A longer one would wrap and quietly test a smaller count.
    Bytes input;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << c.function.name << " with " << c.input.size() << " bytes";
}

// Builds names such as rfCosCommand_253. The suffix looks for 0x10 alone, so payloads of 0x02 or
// 0x03 get none although they are escaped as well. LargestThatFits adds more to the name for that
// reason.
std::string size_case_name(const ::testing::TestParamInfo<SizeCase> &info) {
    const Bytes &in = info.param.input;
    const bool escapes =
        std::count(in.begin(), in.end(), std::uint8_t{0x10}) > 0;
    return std::string(info.param.function.name) + "_" +
           std::to_string(in.size()) + (escapes ? "_escaped" : "");
}

// 146 bytes that need an escape and one that does not: the frame is
// exactly the 300 bytes of the send buffer.
Bytes exactly_full() {
    // The count is 147, so the length is 150, or 0x96. The escaped payload takes 2 * 146 + 1 = 293
    // bytes, and the opening 02, two zeros, length, code, checksum and closing 03 add 7, which
    // makes 300. It relies on neither the length nor the checksum (0x0A for rfCosCommand) needing
    // an escape; another code or fill byte could change that.
    Bytes in = filled(146, 0x10);
    in.push_back(0x00);
    return in;
}

class TooLarge : public ::testing::TestWithParam<SizeCase> {
  protected:
    // Runs before each case's body, and therefore before the snapshot taken there. If the fatal
    // check at the end fails, GoogleTest skips the body, so a case does not go on with buffers
    // that were not prepared.
    void SetUp() override {
        // Leave a long reply in the receive buffers, so a refused request
        // that still cleared or overwrote them shows.
        Outputs out;
        const GuardedInput in(filled(5, 0x00));
        const Exchange e = exchange(
            Step::answer(0x00, filled(CORVEX_MAX_REPLY_DATA, 0xC3)), [&] {
                return rfCosCommand(0, in.get(), 5, out.data(), out.length());
            });
        ASSERT_EQ(e.result, CORVEX_OK);
    }
};

TEST_P(TooLarge, IsRefusedBeforeAnythingGoesOnTheLine) {
    const SizeCase &c = GetParam();
    const GuardedInput in(c.input);
    Outputs out;
    // Constructing a Globals takes a snapshot of the library's buffers, and comparing two of them
    // shows whether a call changed anything in between.
    const Globals before;
    Globals after;
    const Exchange e = silent_call([&] {
        const int result = c.function.call(
            in.get(), static_cast<unsigned char>(c.input.size()), out);
        // Taken inside the callback, right after the call. silent_call also puts a beep on the
        // line, and by the time it returns that request has been through the same buffers, so a
        // later snapshot would show the beep's changes.
        after = Globals{};
        return result;
    });
    EXPECT_EQ(e.result, CORVEX_ERR_PARAM);
    EXPECT_TRUE(after == before) << "a library buffer changed";
    // The beep's frame is all the traffic there may be. Any byte the refused call sent would stand
    // beside it in the captured line.
    EXPECT_EQ(to_hex(e.line), to_hex(beep_frame()));
    EXPECT_EQ(e.unscripted, 0u);
    EXPECT_TRUE(out.untouched());
}

// The smallest refused counts are 253, or 252 behind a leading byte: in both cases 253 + 3 = 256
// no longer fits the length byte. 255 is the largest count the parameter can carry. With a leading
// byte it makes 256, which would wrap to 0 and pass for an empty payload if the sum were kept in
// one byte.
INSTANTIATE_TEST_SUITE_P(
    Rules, TooLarge,
    ::testing::Values(SizeCase{kCosCommand, filled(253, 0x41)},
                      SizeCase{kCosCommand, filled(254, 0x41)},
                      SizeCase{kCosCommand, filled(255, 0x41)},
                      SizeCase{kSamCos, filled(253, 0x41)},
                      SizeCase{kSamCos, filled(255, 0x41)},
                      SizeCase{kSamRst2, filled(253, 0x41)},
                      SizeCase{kSamRst2, filled(255, 0x41)},
                      SizeCase{kSamCos2, filled(252, 0x41)},
                      SizeCase{kSamCos2, filled(253, 0x41)},
                      SizeCase{kSamCos2, filled(255, 0x41)},
                      SizeCase{kTypeBCos, filled(252, 0x41)},
                      SizeCase{kTypeBCos, filled(253, 0x41)},
                      SizeCase{kTypeBCos, filled(255, 0x41)},
                      SizeCase{kSelect, filled(253, 0x41)},
                      SizeCase{kSelect, filled(255, 0x41)}),
    size_case_name);

// The largest requests go out whole whatever their bytes, escapes and all,
// so the refusals above are about the payload's count and nothing else.
// cSendBuf holds a frame that fits its 300 bytes and is all zero behind a
// longer one; corvex_last_request gives every frame whole.
class LargestThatFits : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LargestThatFits, GoesOutWhole) {
    const SizeCase &c = GetParam();
    const GuardedInput in(c.input);
    Outputs out;
    // A single reply byte suits rfSelect, which has no way to report a length, as well as the
    // functions that do report one.
    const Exchange e = exchange(Step::answer(0x00, {0x08}), [&] {
        return c.function.call(in.get(),
                               static_cast<unsigned char>(c.input.size()), out);
    });
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_EQ(e.left, 0u);
    EXPECT_TRUE(Bed::get().reader().bad_frames().empty());
    const std::size_t lead = c.function.leading ? 1 : 0;
    // Filled with 0x01 throughout, then overwritten from `lead` onwards. With a leading byte the
    // 0x01 at index 0 remains; without one the input covers the whole vector.
    Bytes want(lead + c.input.size(), 0x01);
    std::copy(c.input.begin(), c.input.end(),
              want.begin() + static_cast<long>(lead));
    EXPECT_EQ(last_request().code, c.function.code);
    EXPECT_EQ(to_hex(last_request().payload), to_hex(want));
    EXPECT_LE(e.line.size(), std::size_t{CORVEX_MAX_FRAME});
    // The entire array is compared, not just the frame's part, so bytes left over from an earlier,
    // longer request would show up behind a short one.
    const Bytes shown(std::begin(cSendBuf), std::end(cSendBuf));
    Bytes expected_shown(CORVEX_SEND_BUF_SIZE, 0x00);
    // 252 bytes of 0x41 make a frame of 259 bytes, which is shown. 147 bytes of 0x10 make 2 * 147
    // + 7 = 301, one more than the buffer holds, so all zeros are expected. Fully escaped, 252
    // bytes come to 511.
    if (e.line.size() <= expected_shown.size()) {
        std::copy(e.line.begin(), e.line.end(), expected_shown.begin());
    }
    EXPECT_EQ(to_hex(shown), to_hex(expected_shown));
    unsigned char frame[CORVEX_MAX_FRAME];
    int length = -1;
    // Fatal on failure, because `length` would still be -1 and the range built from it below would
    // be invalid.
    ASSERT_EQ(corvex_last_request(0, frame, &length), CORVEX_OK);
    EXPECT_EQ(to_hex(Bytes(frame, frame + length)), to_hex(e.line));
}

// The fill byte has to be part of the name: rfCosCommand with 252 bytes appears with 0x41, 0x02
// and 0x03, and would be rfCosCommand_252 each time. The two 147-byte cases both end in _escaped
// and differ by their last byte, 0 against 16. The name is built from back(), so an input here
// must not be empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, LargestThatFits,
    ::testing::Values(SizeCase{kCosCommand, filled(252, 0x41)},
                      SizeCase{kSamCos, filled(252, 0x41)},
                      SizeCase{kSamRst2, filled(252, 0x41)},
                      SizeCase{kSamCos2, filled(251, 0x41)},
                      SizeCase{kTypeBCos, filled(251, 0x41)},
                      SizeCase{kSelect, filled(252, 0x41)},
                      // Exactly cSendBuf's 300 bytes, and one more.
                      SizeCase{kCosCommand, exactly_full()},
                      SizeCase{kCosCommand, filled(147, 0x10)},
                      // Every payload byte escaped, at the largest count.
                      SizeCase{kCosCommand, filled(252, 0x02)},
                      SizeCase{kCosCommand, filled(252, 0x03)},
                      SizeCase{kCosCommand, filled(252, 0x10)},
                      SizeCase{kSamCos2, filled(251, 0x10)},
                      SizeCase{kTypeBCos, filled(251, 0x03)}),
    [](const ::testing::TestParamInfo<SizeCase> &param) {
        // The byte a payload is filled with tells the cases apart.
        return size_case_name(param) + "_" +
               std::to_string(param.param.input.back());
    });

// --- Keys and passwords

struct SecretCase {
    const char *name;
    int (*call)(const unsigned char *secret, Outputs &out);
    // Hex text for the bytes the pointer leads to. They are placed in guarded memory at exactly
    // this size, so the text must supply as many bytes as the function reads.
    const char *secret;
    const char *frame;
};

void PrintTo(const SecretCase &c, std::ostream *os) {
    *os << c.name;
}

// One way for the exchange to end, with the result the call must then return. The three used below
// cover success, a reply with a failing status, and a reply rejected for its checksum, since an
// early return on an error path could skip the wipe.
struct Outcome {
    const char *name;
    Step step;
    int result;
};

// Whatever the reply, once the call is back the request frame is gone from
// the send buffer, while the reader got the request as it is.
class Secret : public ::testing::TestWithParam<SecretCase> {};

TEST_P(Secret, LeavesNoTraceInTheSendBuffer) {
    const SecretCase &c = GetParam();
    const Outcome outcomes[] = {
        {"success", Step::answer(0x00, {0x4B, 0x4B}), CORVEX_OK},
        {"status", Step::answer(0x01, {0x4B, 0x4B}), CORVEX_ERR_STATUS},
        {"bad frame", Step::answer(0x00, {0x4B, 0x4B}).bad_checksum(),
         CORVEX_ERR_LINK},
    };
    // Built once and used for all three outcomes, so each call is given the same secret and must
    // produce the same frame.
    const GuardedInput in(hex(c.secret));
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.name);
        Outputs out;
        const Exchange e =
            exchange(o.step, [&] { return c.call(in.get(), out); });
        EXPECT_EQ(e.result, o.result);
        // Checked together with the wipe below: clearing the buffer before the frame had gone out
        // would leave it empty too, but the line would then not carry this request.
        EXPECT_EQ(to_hex(e.line), to_hex(hex(c.frame)));
        EXPECT_TRUE(std::all_of(std::begin(cSendBuf), std::end(cSendBuf),
                                [](unsigned char b) { return b == 0; }))
            << "send buffer: "
            << to_hex(Bytes(std::begin(cSendBuf), std::begin(cSendBuf) + 32));
    }
}

// The secret is found in the frame behind the code and any parameters. For rfM1Authentication2 the
// payload is two bytes and a six-byte key, so the length is 8 + 3 = 0B. rfDownloadKey sends one
// byte and 96 key bytes, 97 + 3 = 0x64, and its run of values from 00 to 5F includes 02, 03 and
// 10, so escaped key bytes are covered as well.
INSTANTIATE_TEST_SUITE_P(
    Rules, Secret,
    ::testing::Values(
        SecretCase{"rfM1Authentication2",
                   [](const unsigned char *key, Outputs &) {
                       return rfM1Authentication2(0, 0x60, 0x04, key);
                   },
                   "A0 A1 A2 A3 A4 A5",
                   "02 00 00 0B 4A 60 04 A0 A1 A2 A3 A4 A5 88 03"},
        SecretCase{"rfDownloadKey",
                   [](const unsigned char *keys, Outputs &) {
                       // The pieces of the secret below join without a space at the line ends, as
                       // in 0F10, so hex() must go on accepting byte pairs that are not separated.
                       return rfDownloadKey(0, 0x00, keys);
                   },
                   "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
                   "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"
                   "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F"
                   "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F"
                   "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"
                   "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F",
                   "02 00 00 64 2A 00 00 01 10 02 10 03 04 05 06 07 08 09 0A "
                   "0B 0C 0D 0E 0F 10 10 11 12 13 14 15 16 17 18 19 1A 1B 1C "
                   "1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F "
                   "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 "
                   "43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 "
                   "56 57 58 59 5A 5B 5C 5D 5E 5F 5E 03"},
        SecretCase{"rfDownloadKey2",
                   [](const unsigned char *keys, Outputs &) {
                       return rfDownloadKey2(0, 0x01, keys);
                   },
                   "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB",
                   "02 00 00 10 10 83 01 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB "
                   "56 03"},
        SecretCase{"rfNtagPasswordAuth",
                   [](const unsigned char *password, Outputs &o) {
                       return rfNtagPasswordAuth(0, password, o.data(),
                                                 o.length());
                   },
                   "12 34 56 78", "02 00 00 07 8A 12 34 56 78 A5 03"}),
    name_of<SecretCase>);

// Without a key in it, the request stays in the send buffer: the checks
// above are about the wipe, not about a buffer that is always empty.
TEST(SecretControl, OrdinaryRequestsStayInTheSendBuffer) {
    const Exchange e = exchange(
        Step::answer(0x00), [] { return rfM1Authentication1(0, 0x60, 0x04); });
    EXPECT_EQ(e.result, CORVEX_OK);
    // Nine bytes make up the whole frame, none of them escaped: 05 + 49 + 60 + 04 = B2.
    EXPECT_EQ(to_hex(Bytes(cSendBuf, cSendBuf + 9)),
              "02 00 00 05 49 60 04 B2 03");
}

// --- Values

// A value goes out in memory order, whatever the host's byte order.
TEST(Value, GoesOnTheLineInMemoryOrder) {
    // The number 100 with its lowest byte first. Behind block 5 the payload must read 05 64 00 00
    // 00; a function that loaded the value as an integer and sent its highest byte first would
    // give 05 00 00 00 64.
    const Bytes value = {0x64, 0x00, 0x00, 0x00};
    const GuardedInput in(value);
    using ValueCall = int (*)(int, unsigned char, const unsigned char *);
    const std::pair<ValueCall, std::uint8_t> calls[] = {
        {rfM1InitVal, 0x4D}, {rfM1Decrement, 0x4F}, {rfM1Increment, 0x50}};
    for (const auto &[function, code] : calls) {
        SCOPED_TRACE(static_cast<int>(code));
        // Copied out of the structured binding for the lambda's capture, as in the block number
        // test above.
        const ValueCall call = function;
        const Exchange e =
            exchange(Step::answer(0x00), [&] { return call(0, 5, in.get()); });
        EXPECT_EQ(e.result, CORVEX_OK);
        EXPECT_EQ(last_request().code, code);
        EXPECT_EQ(to_hex(last_request().payload), "05 64 00 00 00");
    }
}

} // namespace
} // namespace corvex::test

// The tests reach one shared bed through Bed::get(), so the program starts them through
// run_tests_on_bed and not through GoogleTest's stock main.
int main(int argc, char **argv) {
    return corvex::test::run_tests_on_bed(argc, argv);
}
