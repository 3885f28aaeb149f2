// exchange_test.cpp - whole exchanges through the shared library on a real
// pseudo-terminal, against the scripted reader: the frames rfInitCom and
// the reader-control commands put on the line, how replies are taken in
// (whole, trickled, behind noise, broken), the port's lifecycle (with a
// descriptor number the application reuses), the device going away, and a
// port descriptor above FD_SETSIZE. The cases that wait out the reader's
// time-out are in timeout_test.cpp, retries in retry_test.cpp, lines that
// never fall silent in chatter_test.cpp.
#include "bed.hpp"

#include "line_speed_probe.hpp"
#include "wire.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linktest {
namespace {

// --- rfInitCom's line speed: the port and the reader agree ---------------

struct InitCase {
    const char *name;
    int baud;
    int result;
    unsigned port_bits_per_second; // what the port runs at; 0: not opened
    Bytes frame;                   // what the reader is told; empty: nothing
};

void PrintTo(const InitCase &c, std::ostream *os) {
    *os << c.name;
}

class InitCom : public ::testing::TestWithParam<InitCase> {
  protected:
    void TearDown() override { rfClosePort(); }
};

TEST_P(InitCom, RunsThePortAtTheReadersSpeed) {
    const InitCase &c = GetParam();
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), c.baud), c.result);
    if (c.port_bits_per_second == 0) {
        EXPECT_EQ(fd, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(bed.received().empty());
        return;
    }
    ASSERT_GT(fd, 0);
    EXPECT_EQ(port_bits_per_second(fd), c.port_bits_per_second);
    ASSERT_TRUE(bed.wait_requests(1));
    EXPECT_EQ(bed.received(), c.frame);
}

// The reader knows 9600 to 115200 (codes 1 to 7). 14400 and 28800 are not
// in the port's Bxxx table and are set exactly; 2400 and 4800 have no code
// and are refused before anything is opened; any other speed runs both at
// 19200.
INSTANTIATE_TEST_SUITE_P(
    Speeds, InitCom,
    ::testing::Values(
        InitCase{"b9600",
                 9600,
                 CORVEX_OK,
                 9600,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x01, 0x1A, 0x03}},
        InitCase{"b14400",
                 14400,
                 CORVEX_OK,
                 14400,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x10, 0x02, 0x1B, 0x03}},
        InitCase{"b19200", 19200, CORVEX_OK, 19200, kInitFrame19200},
        InitCase{"b28800",
                 28800,
                 CORVEX_OK,
                 28800,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x04, 0x1D, 0x03}},
        InitCase{"b38400",
                 38400,
                 CORVEX_OK,
                 38400,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x05, 0x1E, 0x03}},
        InitCase{"b57600",
                 57600,
                 CORVEX_OK,
                 57600,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x06, 0x1F, 0x03}},
        InitCase{"b115200",
                 115200,
                 CORVEX_OK,
                 115200,
                 {0x02, 0x00, 0x00, 0x04, 0x15, 0x07, 0x20, 0x03}},
        InitCase{"b2400", 2400, CORVEX_ERR_PARAM, 0, {}},
        InitCase{"b4800", 4800, CORVEX_ERR_PARAM, 0, {}},
        InitCase{"unknown", 12345, CORVEX_OK, 19200, kInitFrame19200}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST(InitComRefusal, SpeedWithoutACodeKeepsThePortAlreadyOpen) {
    ScriptedReader bed({Step::reply(0x15, 0x00), Step::reply(0x1D, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int held = fd;
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), 4800), CORVEX_ERR_PARAM);
    EXPECT_EQ(fd, held);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

TEST(InitComFailure, MissingPathGivesMinusEightAndNoPort) {
    const int before = open_descriptors();
    EXPECT_EQ(rfInitCom(0, "/dev/corvex-no-such-port", 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(InitComFailure, MissingPathReleasesTheOpenPort) {
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int held = open_descriptors();
    EXPECT_EQ(rfInitCom(0, "/dev/corvex-no-such-port", 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(open_descriptors(), held - 1);
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_ERR_NO_PORT);
}

TEST(InitComFailure, RefusedSpeedGivesMinusEightPortOpen) {
    ScriptedReader bed(
        {Step::reply(0x15, 0x01), Step::reply(0x05, 0x00), Step::answer()});
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// --- Reader control -----------------------------------------------------

class Control : public Opened {};

TEST_F(Control, BeepFrameAndAStatusOnlyReplyCarryingData) {
    bed().expect(Step::reply(0x1D, 0x00, {0x01, 0x02, 0x03}));
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    ASSERT_TRUE(bed().wait_requests(2));
    EXPECT_EQ(sent_after_init(),
              (Bytes{0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B, 0x03}));
    // The reply that was taken is the reader's, data and all.
    EXPECT_EQ(decoded(9),
              (Bytes{0x00, 0x00, 0x06, 0x1D, 0x00, 0x01, 0x02, 0x03, 0x29}));
}

struct ControlCase {
    const char *name;
    int (*call)(int, unsigned char);
    std::uint8_t code;
};

void PrintTo(const ControlCase &c, std::ostream *os) {
    *os << c.name;
}

class ControlCommand : public Opened,
                       public ::testing::WithParamInterface<ControlCase> {};

// Every reader-control command sends its byte unchanged under its code,
// returns 0 on status 0 and -6 on any other status, and leaves that very
// reply in cReceBuf.
TEST_P(ControlCommand, SendsItsByteAndGetsStatus) {
    const ControlCase &c = GetParam();
    bed().expect(Step::reply(c.code, 0x00));
    bed().expect(Step::reply(c.code, 0x2A, {0x77}));
    EXPECT_EQ(c.call(0, 0x03), CORVEX_OK);
    EXPECT_EQ(c.call(0, 0xFE), CORVEX_ERR_STATUS);
    EXPECT_EQ(cReceBuf[2], 0x04);
    EXPECT_EQ(cReceBuf[3], c.code);
    EXPECT_EQ(cReceBuf[4], 0x2A);
    EXPECT_EQ(cReceBuf[5], 0x77);
    ASSERT_TRUE(bed().wait_requests(3));
    const auto requests = bed().requests();
    EXPECT_EQ(requests[1].code, c.code);
    EXPECT_EQ(requests[1].payload, Bytes{0x03});
    EXPECT_EQ(requests[2].payload, Bytes{0xFE});
    EXPECT_TRUE(bed().bad_frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControlCommand,
    ::testing::Values(ControlCase{"antenna", rfAntennaSta, 0x05},
                      ControlCase{"initType", rfInitType, 0x3A},
                      ControlCase{"light", rfLight, 0x6A},
                      ControlCase{"beep", rfBeep, 0x1D}),
    [](const auto &tp) { return std::string(tp.param.name); });

// --- How a reply is taken in --------------------------------------------

struct ReplyCase {
    const char *name;
    Step step;
    int result;
    Bytes decoded; // what cReceBuf starts with after an accepted reply
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

const Bytes kAntennaDecoded = {0x00, 0x00, 0x03, 0x05, 0x00, 0x08};

const Bytes kLargestData = [] {
    Bytes d(CORVEX_MAX_REPLY_DATA);
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = static_cast<std::uint8_t>(i);
    }
    return d;
}();

Bytes largest_decoded() {
    Bytes body = {0x00, 0x00, 252, 0x05, 0x00};
    body.insert(body.end(), kLargestData.begin(), kLargestData.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    body.push_back(sum);
    return body;
}

std::vector<ReplyCase> reply_cases() {
    const Step good = Step::reply(0x05, 0x00);
    return {
        {"whole", good, CORVEX_OK, kAntennaDecoded},
        {"oneBytePerWrite", good.trickle(1, Millis(5)), CORVEX_OK,
         kAntennaDecoded},
        {"noiseFirst", good.noise({0x00, 0xFF, 0x03, 0x41}), CORVEX_OK,
         kAntennaDecoded},
        // Deliberate: an escape byte outside a frame is ignored.
        {"strayEscapeFirst", good.noise({0x10}), CORVEX_OK, kAntennaDecoded},
        {"strayEscapeTrickled", good.noise({0x10}).trickle(1, Millis(3)),
         CORVEX_OK, kAntennaDecoded},
        {"restartedFrame", good.noise({0x02, 0x00, 0x00, 0x07, 0x4B}),
         CORVEX_OK, kAntennaDecoded},
        {"allEscapedAndAddressed",
         good.escape_all().address(0x10, 0x7F).trickle(2, Millis(3)),
         CORVEX_OK,
         {0x10, 0x7F, 0x03, 0x05, 0x00, 0x97}},
        // Another request's reply first: skipped, the wait goes on.
        {"replyOfAnotherCodeFirst",
         good.noise(corvex::sim::encode_reply(0x1D, {0x00, {}})), CORVEX_OK,
         kAntennaDecoded},
        {"sentTwice", good.twice(), CORVEX_OK, kAntennaDecoded},
        {"badChecksum", good.bad_checksum(), CORVEX_ERR_LINK, {}},
        {"badChecksumTrickled",
         good.bad_checksum().trickle(1, Millis(3)),
         CORVEX_ERR_LINK,
         {}},
        {"lengthByteTooLarge", good.length(0x04), CORVEX_ERR_LINK, {}},
        {"earlyEndByte",
         Step::raw({0x02, 0x00, 0x00, 0x05, 0x05, 0x00, 0x10, 0x10, 0x03, 0x1D,
                    0x03}),
         CORVEX_ERR_LINK,
         {}},
        {"emptyFrame", Step::raw({0x02, 0x03}), CORVEX_ERR_LINK, {}},
        // L below 3: no status byte, refused by the link.
        {"lengthZero",
         Step::raw({0x02, 0x00, 0x00, 0x00, 0x03}),
         CORVEX_ERR_LINK,
         {}},
        {"lengthOne",
         Step::raw({0x02, 0x00, 0x00, 0x01, 0x01, 0x03}),
         CORVEX_ERR_LINK,
         {}},
        {"lengthTwo",
         Step::raw({0x02, 0x00, 0x00, 0x10, 0x02, 0x05, 0x07, 0x03}),
         CORVEX_ERR_LINK,
         {}},
        {"length255", good.length(0xFF), CORVEX_ERR_LINK, {}},
        // The largest reply: 249 data bytes, 255 decoded.
        {"largest", Step::reply(0x05, 0x00, kLargestData), CORVEX_OK,
         largest_decoded()},
        // A frame longer than any reply is in chatter_test.cpp: refused at
        // its 256th byte, without waiting for its end.
    };
}

class Reply : public Opened, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, AcceptedOrRejected) {
    const ReplyCase &c = GetParam();
    bed().expect(c.step);
    const auto before = rece_buf();
    ASSERT_EQ(SendDataGroup(0, 0x05, nullptr, 0), 8);
    int length = -1;
    EXPECT_EQ(SendReceData(fd, 0, 0x05, cSendBuf, 8, cReceBuf, &length),
              c.result);
    if (c.result == CORVEX_OK) {
        EXPECT_EQ(length, static_cast<int>(c.decoded.size()));
        EXPECT_EQ(decoded(static_cast<int>(c.decoded.size())), c.decoded);
        // Only the reply's own bytes are replaced.
        EXPECT_TRUE(
            std::equal(cReceBuf + c.decoded.size(), std::end(cReceBuf),
                       before.begin() + static_cast<long>(c.decoded.size())));
    } else {
        EXPECT_EQ(length, 0);
        EXPECT_EQ(rece_buf(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Reply, ::testing::ValuesIn(reply_cases()),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

TEST_F(Control, RejectedReplyIsFollowedByAGoodExchange) {
    bed().expect(Step::reply(0x05, 0x00, {0x11}).bad_checksum());
    bed().expect(Step::reply(0x3A, 0x00));
    const auto before = rece_buf();
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_ERR_LINK);
    EXPECT_EQ(rece_buf(), before);
    EXPECT_EQ(rfInitType(0, 0x41), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x3A);
}

// --- Port lifecycle -----------------------------------------------------

const std::vector<int (*)(int, unsigned char)> kControl = {
    rfAntennaSta, rfInitType, rfLight, rfBeep};

TEST(Lifecycle, NoPortMeansMinusFourAndNothingOnTheLine) {
    ScriptedReader bed({Step::reply(0x15, 0x00), Step::reply(0x15, 0x00)});
    ASSERT_EQ(fd, 0);
    for (auto call : kControl) {
        EXPECT_EQ(call(0, 1), CORVEX_ERR_NO_PORT);
    }
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    ASSERT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(fd, 0);
    for (auto call : kControl) {
        EXPECT_EQ(call(0, 1), CORVEX_ERR_NO_PORT);
    }
    // The line keeps its order: anything sent by the refused calls would sit
    // around the two line-speed requests.
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    ASSERT_TRUE(bed.wait_requests(2));
    Bytes twice = kInitFrame19200;
    twice.insert(twice.end(), kInitFrame19200.begin(), kInitFrame19200.end());
    EXPECT_EQ(bed.received(), twice);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

TEST(Lifecycle, ClosePortTwiceGivesZero) {
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int before = open_descriptors();
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(open_descriptors(), before - 1);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(fd, 0);
}

TEST(Lifecycle, InitComAgainReleasesThePortItHeld) {
    ScriptedReader first({Step::reply(0x15, 0x00), Step::reply(0x15, 0x00)});
    ScriptedReader second({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, first.port().c_str(), 19200), CORVEX_OK);
    const int held = open_descriptors();
    ASSERT_EQ(rfInitCom(0, first.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(open_descriptors(), held);
    ASSERT_EQ(rfInitCom(0, second.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(open_descriptors(), held);
    // The first port is free again: its lock went with its descriptor.
    const int other = openCom(first.port().c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(other, 0);
    EXPECT_EQ(closePort(other), 0);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

TEST(Lifecycle, APortTheLibraryHoldsCannotBeOpenedTwice) {
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int before = open_descriptors();
    EXPECT_EQ(openCom(bed.port().c_str(), 19200, 8, 1, 'N'), 0);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_EQ(rfClosePort(), CORVEX_OK);
    const int again = openCom(bed.port().c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(again, 0);
    EXPECT_EQ(closePort(again), 0);
}

TEST(Lifecycle, FailingCloseGivesOneAndStillLeavesNoPort) {
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    ASSERT_EQ(close(fd), 0); // taken away behind the library's back
    EXPECT_EQ(rfClosePort(), CORVEX_CLOSE_FAILED);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_NO_PORT);
}

// How the application takes the library's port away: closePort, which
// the library hears of, or close, which it does not.
struct TakenAway {
    const char *name;
    bool through_close_port;
};

void PrintTo(const TakenAway &c, std::ostream *os) {
    *os << c.name;
}

class PortNumberReused : public ::testing::TestWithParam<TakenAway> {
  protected:
    void TearDown() override { rfClosePort(); }
};

// Once the port is gone, the application may get the same descriptor
// number for something of its own; neither rfInitCom nor rfClosePort may
// close that.
TEST_P(PortNumberReused, SurvivesInitAndClose) {
    ScriptedReader bed({Step::reply(0x15, 0x00), Step::reply(0x15, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int number = fd;
    ASSERT_GT(number, 0);
    if (GetParam().through_close_port) {
        EXPECT_EQ(closePort(fd), 0);
        EXPECT_EQ(fd, 0);
        EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_NO_PORT);
    } else {
        ASSERT_EQ(close(fd), 0);
    }
    const int mine = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    if (mine != number) {
        ASSERT_EQ(dup2(mine, number), number);
        ASSERT_EQ(close(mine), 0);
    }
    struct stat held {};
    ASSERT_EQ(fstat(number, &held), 0);

    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_NE(fd, number);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    struct stat still {};
    ASSERT_EQ(fstat(number, &still), 0) << "the application's file was closed";
    EXPECT_EQ(still.st_dev, held.st_dev);
    EXPECT_EQ(still.st_ino, held.st_ino);
    EXPECT_EQ(close(number), 0);
}

// The application closes the library's port behind its back and gets the
// number again for a port of its own, which it closes with closePort: that
// closes the application's port (and frees its lock) like any other.
TEST(Lifecycle, ClosePortClosesTheAppsPortUnderALostNumber) {
    ScriptedReader bed({Step::reply(0x15, 0x00)});
    ScriptedReader other;
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const int number = fd;
    ASSERT_EQ(close(fd), 0);
    const int mine = openCom(other.port().c_str(), 19200, 8, 1, 'N');
    ASSERT_EQ(mine, number);
    EXPECT_EQ(closePort(mine), 0);
    EXPECT_EQ(fcntl(number, F_GETFD), -1) << "the application's port is open";
    EXPECT_EQ(fd, 0);
    const int again = openCom(other.port().c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(again, 0) << "the application's port is still locked";
    EXPECT_EQ(closePort(again), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, PortNumberReused,
                         ::testing::Values(TakenAway{"closePort", true},
                                           TakenAway{"closedBehind", false}),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

// --- The device going away ----------------------------------------------

struct VanishCase {
    const char *name;
    Step step;
};

void PrintTo(const VanishCase &c, std::ostream *os) {
    *os << c.name;
}

class Vanish : public Opened,
               public ::testing::WithParamInterface<VanishCase> {};

// A hung-up port ends the exchange with -7 at once. If the library missed
// the hang-up it would either spin (the test then runs into its CTest
// time-out) or wait out the 3 s 500 us gap: the call must return before
// that gap could have passed.
TEST_P(Vanish, EndsTheExchangeBeforeTheTimeOut) {
    bed().expect(GetParam().step);
    const auto before = rece_buf();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_ERR_LINK);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(3));
    EXPECT_EQ(rece_buf(), before);
    // The port is dead; the next exchange fails too, without hanging.
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_ERR_LINK);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Vanish,
    ::testing::Values(
        VanishCase{"onRequest", Step::vanish()},
        VanishCase{"afterADelay",
                   Step::silence().after(Millis(300)).then_vanish()},
        VanishCase{"midReply",
                   Step::reply(0x05, 0x00, {1, 2, 3}).cut_after(5)}),
    [](const auto &tp) { return std::string(tp.param.name); });

// --- A descriptor above FD_SETSIZE --------------------------------------

// select() cannot watch a descriptor of FD_SETSIZE or more. Every number
// below is taken, so the library's own port gets one above, and the reply
// trickles in so that the wait is entered several times.
TEST(HighDescriptor, PortAboveFdSetSizeIsServed) {
    constexpr rlim_t kWanted = FD_SETSIZE + 64;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < kWanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWanted) {
            GTEST_SKIP() << "RLIMIT_NOFILE hard limit " << limit.rlim_max;
        }
        rlimit raised = limit;
        raised.rlim_cur = kWanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    ScriptedReader bed({Step::reply(0x15, 0x00),
                        Step::reply(0x1D, 0x00, {0x5A}).trickle(3, Millis(5))});
    std::vector<int> filler;
    for (int d = 0; d < FD_SETSIZE + 8;) {
        d = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(d, 0);
        filler.push_back(d);
    }
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_GT(fd, FD_SETSIZE);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(decoded(7), (Bytes{0x00, 0x00, 0x04, 0x1D, 0x00, 0x5A, 0x7B}));
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    for (const int d : filler) {
        close(d);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(bed.wait_requests(2));
    EXPECT_EQ(bed.requests()[1].code, 0x1D);
    EXPECT_EQ(bed.requests()[1].payload, Bytes{0x0A});
}

} // namespace
} // namespace linktest
