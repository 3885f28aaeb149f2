// settings_test.cpp - the line settings as the library builds them (the seam
// shows what a pseudo-terminal would not keep: CS7, parity, ISTRIP), and the
// port calls on a real pseudo-terminal: what sticks, what is refused, and
// what happens to the descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "corvex.h"
#include "serial_settings.hpp"

namespace {

// Checks how line settings are built and applied, first on plain `termios` values through
// `corvex::build_line_settings`, then through `serial_set_parity`, `openCom` and `closePort` on
// descriptors. The builder tests start from `cooked`, whose flags are mostly the opposite of raw
// mode, and compare the result with a table row. The `Pty` tests use a fresh master and slave pair
// each: bytes written to the master become input on the slave, which shows whether a call flushed
// the queue. Descriptor counts taken before and after a refused open show whether it left one
// behind.
constexpr tcflag_t kRawIflags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
constexpr tcflag_t kRawLflags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

// A terminal as a login shell leaves it: cooked, 7E2, no CLOCAL.
termios cooked(bool inpck) {
    // Nearly everything set here has to be cleared or replaced for raw 8N1, so a bit the builder
    // merely carries over shows up in the checks. `inpck` is a choice because space parity keeps
    // whatever the terminal had.
    termios t{};
    t.c_iflag = BRKINT | ICRNL | IXON | ISTRIP | (inpck ? INPCK : 0);
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | HUPCL;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

// Compares field by field, with the speeds read through their accessors, so padding in the struct
// cannot make two equal settings differ.
bool same(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// ISTRIP is left out of the mask because it depends on the framing: E71 expects it set, N81 clear.
// Callers check it themselves. VMIN and VTIME both 0 make a read return at once with whatever is
// queued.
void expect_raw(const termios &t) {
    EXPECT_EQ(t.c_iflag & (kRawIflags & ~static_cast<tcflag_t>(ISTRIP)), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & kRawLflags, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// --- Through the seam ---------------------------------------------------

struct Framing {
    const char *name;
    int data_bits;
    int stop_bits;
    int parity;
    tcflag_t size;
    bool parenb, parodd, cstopb;
    bool istrip, inpck; // expected input flags (from a start with INPCK set)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the bytes of the struct.
void PrintTo(const Framing &f, std::ostream *os) {
    *os << f.name;
}

class BuildFraming : public ::testing::TestWithParam<Framing> {};

// Row E71 starts from 7 data bits, odd parity and two stop bits. It must keep CS7 and PARENB, lose
// PARODD and CSTOPB, and end with ISTRIP and INPCK set.
TEST_P(BuildFraming, AsTheLetterSays) {
    const Framing &f = GetParam();
    termios out{};
    ASSERT_EQ(corvex::build_line_settings(cooked(true), 19200, f.data_bits,
                                          f.stop_bits, f.parity, &out),
              CORVEX_OK);
    expect_raw(out);
    EXPECT_EQ(out.c_cflag & CSIZE, f.size);
    EXPECT_EQ((out.c_cflag & PARENB) != 0, f.parenb);
    // PARODD has no effect while PARENB is clear, so rows without a parity bit leave its state
    // open.
    if (f.parenb) {
        EXPECT_EQ((out.c_cflag & PARODD) != 0, f.parodd);
    }
    EXPECT_EQ((out.c_cflag & CSTOPB) != 0, f.cstopb);
    EXPECT_EQ((out.c_iflag & ISTRIP) != 0, f.istrip);
    EXPECT_EQ((out.c_iflag & INPCK) != 0, f.inpck);
}

// Upper and lower case run through the same table rows.
INSTANTIATE_TEST_SUITE_P(
    Letters, BuildFraming,
    ::testing::Values(
        Framing{"N81", 8, 1, 'N', CS8, false, false, false, false, false},
        Framing{"n81", 8, 1, 'n', CS8, false, false, false, false, false},
        Framing{"N72", 7, 2, 'N', CS7, false, false, true, false, false},
        Framing{"E71", 7, 1, 'E', CS7, true, false, false, true, true},
        Framing{"e71", 7, 1, 'e', CS7, true, false, false, true, true},
        Framing{"E82", 8, 2, 'E', CS8, true, false, true, true, true},
        Framing{"O71", 7, 1, 'O', CS7, true, true, false, true, true},
        Framing{"o82", 8, 2, 'o', CS8, true, true, true, true, true},
        // Space: no parity bit, and INPCK stays as the terminal had it.
        Framing{"S81", 8, 1, 'S', CS8, false, false, false, false, true},
        Framing{"s81", 8, 1, 's', CS8, false, false, false, false, true},
        Framing{"S82", 8, 2, 'S', CS8, false, false, true, false, true},
        Framing{"s72", 7, 2, 's', CS7, false, false, true, false, true}),
    [](const auto &tp) { return std::string(tp.param.name); });

// The S rows above start with INPCK set and expect it set; this one starts with it clear. Only
// both together show that space parity leaves the flag alone rather than forcing a value.
TEST(BuildFraming, SpaceKeepsAClearInpckClear) {
    termios out{};
    ASSERT_EQ(
        corvex::build_line_settings(cooked(false), 19200, 8, 2, 'S', &out),
        CORVEX_OK);
    EXPECT_EQ(out.c_iflag & INPCK, 0u);
    EXPECT_NE(out.c_cflag & CSTOPB, 0u);
}

struct Speed {
    int baud;
    speed_t constant;
};

// GoogleTest allows only letters, digits and underscores in these names, so -9600 becomes
// "minus9600" and 0 becomes "b0".
std::string speed_name(const Speed &s) {
    return (s.baud < 0 ? "minus" : "b") + std::to_string(std::abs(s.baud));
}

void PrintTo(const Speed &s, std::ostream *os) {
    *os << s.baud;
}

class BuildSpeed : public ::testing::TestWithParam<Speed> {};

// A baud rate outside the table is not an error: 14400 still returns CORVEX_OK and gives B19200 in
// both directions.
TEST_P(BuildSpeed, BothDirectionsGetTheTableSpeed) {
    termios out{};
    ASSERT_EQ(corvex::build_line_settings(cooked(true), GetParam().baud, 8, 1,
                                          'N', &out),
              CORVEX_OK);
    EXPECT_EQ(cfgetispeed(&out), GetParam().constant);
    EXPECT_EQ(cfgetospeed(&out), GetParam().constant);
    EXPECT_EQ(corvex::speed_constant(GetParam().baud), GetParam().constant);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildSpeed,
    ::testing::Values(Speed{2400, B2400}, Speed{4800, B4800},
                      Speed{9600, B9600}, Speed{19200, B19200},
                      Speed{38400, B38400}, Speed{57600, B57600},
                      Speed{115200, B115200},
                      // not in the table: 19200
                      Speed{14400, B19200}, Speed{28800, B19200},
                      Speed{0, B19200}, Speed{-9600, B19200},
                      Speed{230400, B19200}, Speed{1200, B19200}),
    [](const auto &tp) { return speed_name(tp.param); });

struct Refusal {
    int data_bits;
    int stop_bits;
    int parity;
};

// Every unsupported combination is refused with the output left alone,
// whichever of the three arguments is wrong and in whatever mix.
TEST(BuildRefusal, UnsupportedArgumentsLeaveTheOutputUntouched) {
    for (const Refusal r :
         {Refusal{9, 1, 'N'}, Refusal{6, 1, 'N'}, Refusal{5, 1, 'E'},
          Refusal{8, 1, 'X'}, Refusal{8, 1, 'M'}, Refusal{8, 1, 0},
          Refusal{8, 3, 'N'}, Refusal{8, 0, 'S'}, Refusal{9, 3, 'X'},
          Refusal{7, 3, 'X'}, Refusal{9, 1, 'X'}, Refusal{9, 3, 'N'}}) {
        // The output starts with INPCK set and its own VEOF, while the input has INPCK clear. Even
        // copying the input to the output before refusing would therefore make `same` fail.
        termios out = cooked(true);
        out.c_cc[VEOF] = 0x7E;
        const termios before = out;
        EXPECT_EQ(corvex::build_line_settings(cooked(false), 19200, r.data_bits,
                                              r.stop_bits, r.parity, &out),
                  CORVEX_ERR_PARAM)
            << r.data_bits << r.stop_bits << static_cast<char>(r.parity);
        EXPECT_TRUE(same(out, before));
    }
}

// --- On a real pseudo-terminal ------------------------------------------

class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0) << std::strerror(errno);
        // The slave side can be opened only after `grantpt` and `unlockpt` have succeeded on the
        // master.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0) << std::strerror(errno);
    }
    void TearDown() override {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    termios attributes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    // TearDown runs even when an assertion in SetUp fails, and -1 tells it that a descriptor was
    // never opened.
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The count includes the descriptor the directory iterator itself holds. That one is present in
// each call, so only the difference between two counts means anything.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// `Pty` already derives from `::testing::Test`, so the parameter comes from `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class PtySpeed : public Pty, public ::testing::WithParamInterface<Speed> {};

TEST_P(PtySpeed, RawEightNoneOneAtTheTableSpeed) {
    ASSERT_EQ(serial_set_parity(slave_, GetParam().baud, 8, 1, 'N'), CORVEX_OK);
    const termios t = attributes();
    expect_raw(t);
    EXPECT_EQ(t.c_iflag & ISTRIP, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(cfgetispeed(&t), GetParam().constant);
    EXPECT_EQ(cfgetospeed(&t), GetParam().constant);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PtySpeed,
    ::testing::Values(Speed{2400, B2400}, Speed{9600, B9600},
                      Speed{57600, B57600}, Speed{115200, B115200},
                      Speed{14400, B19200}, Speed{0, B19200}),
    [](const auto &tp) { return speed_name(tp.param); });

TEST_F(Pty, TwoStopBitsAndLowerCaseLettersStick) {
    ASSERT_EQ(serial_set_parity(slave_, 38400, 8, 2, 's'), CORVEX_OK);
    EXPECT_NE(attributes().c_cflag & CSTOPB, 0u);
    // The second call must clear the CSTOPB that the first one set, not just leave a default in
    // place.
    ASSERT_EQ(serial_set_parity(slave_, 38400, 8, 1, 'n'), CORVEX_OK);
    EXPECT_EQ(attributes().c_cflag & CSTOPB, 0u);
}

TEST_F(Pty, RefusalsLeaveTheTerminalAndItsInputAlone) {
    // 4800 baud with two stop bits differs from the 115200 asked for below, so a refused call that
    // applied only the speed would still be noticed. The call also makes the terminal raw, so the
    // queued bytes can be read without waiting for a newline.
    ASSERT_EQ(serial_set_parity(slave_, 4800, 8, 2, 'N'), CORVEX_OK);
    const termios before = attributes();
    // Input already queued for the host must survive a refused call: the
    // refusal comes before the flush.
    const unsigned char queued[] = {0x02, 0x00, 0x41};
    ASSERT_EQ(write(master_, queued, sizeof queued), 3);
    for (const Refusal r : {Refusal{9, 1, 'N'}, Refusal{8, 1, 'X'},
                            Refusal{8, 3, 'N'}, Refusal{9, 3, 'X'}}) {
        EXPECT_EQ(serial_set_parity(slave_, 115200, r.data_bits, r.stop_bits,
                                    r.parity),
                  CORVEX_ERR_PARAM);
        EXPECT_TRUE(same(attributes(), before));
    }
    // A read that waits up to a second: the queued bytes, or 0 if they had
    // been flushed.
    termios blocking = before;
    blocking.c_cc[VMIN] = 0;
    blocking.c_cc[VTIME] = 10;
    // TCSANOW keeps queued input. TCSAFLUSH would discard it here, and the read would return 0
    // whatever the refused calls had done.
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &blocking), 0);
    unsigned char got[8] = {};
    EXPECT_EQ(read(slave_, got, sizeof got), 3);
    EXPECT_EQ(std::memcmp(got, queued, 3), 0);
}

TEST_F(Pty, AcceptedSettingsDiscardUnreadInput) {
    const unsigned char stale[] = {0x02, 0x00, 0x00, 0x10};
    ASSERT_EQ(write(master_, stale, sizeof stale), 4);
    // The counterpart of the refusal test: there three bytes go in and three come out, here four
    // go in and the accepted call must leave none.
    ASSERT_EQ(serial_set_parity(slave_, 19200, 8, 1, 'N'), CORVEX_OK);
    termios t = attributes();
    t.c_cc[VTIME] = 3; // a short wait, so an empty queue shows as 0
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    unsigned char got[8];
    EXPECT_EQ(read(slave_, got, sizeof got), 0);
}

TEST(NotATerminal, ConfigurationFailsWithMinusEight) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    // The line arguments are valid, so the error can only come from the descriptor, which has no
    // terminal attributes to read or set.
    for (int d : {pipe_ends[0], pipe_ends[1], null_fd}) {
        EXPECT_EQ(serial_set_parity(d, 19200, 8, 1, 'N'), CORVEX_ERR_OPEN);
    }
    // A descriptor that is not a terminal is also no port for openCom.
    const int before = open_descriptors();
    // Opening /dev/null succeeds by itself, so `openCom` already holds a descriptor when it finds
    // no terminal. It must close that one before returning 0, which the count below checks.
    EXPECT_EQ(openCom("/dev/null", 19200, 8, 1, 'N'), 0);
    EXPECT_EQ(open_descriptors(), before);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    close(null_fd);
}

TEST_F(Pty, OpenComRefusalsGiveZeroAndLeakNothing) {
    const int before = open_descriptors();
    EXPECT_EQ(openCom("/dev/corvex-no-such-port", 19200, 8, 1, 'N'), 0);
    // Never handed to open(), whose path the sanitizers read.
    EXPECT_EQ(openCom(nullptr, 19200, 8, 1, 'N'), 0);
    // The path is a real, free port in these three calls, so only the parity, data bits or stop
    // bits can be the cause of the refusal.
    EXPECT_EQ(openCom(path_.c_str(), 19200, 8, 1, 'X'), 0);
    EXPECT_EQ(openCom(path_.c_str(), 19200, 9, 1, 'N'), 0);
    EXPECT_EQ(openCom(path_.c_str(), 19200, 8, 3, 'N'), 0);
    EXPECT_EQ(open_descriptors(), before);
    // A refused open is not held against the next one (no lock left behind).
    const int port = openCom(path_.c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(port, 0);
    EXPECT_EQ(closePort(port), 0);
}

TEST_F(Pty, OpenComGivesANonBlockingCloseOnExecPort) {
    const int port = openCom(path_.c_str(), 57600, 8, 1, 'N');
    ASSERT_GT(port, 0);
    const int status = fcntl(port, F_GETFL);
    EXPECT_NE(status & O_NONBLOCK, 0);
    // The access mode is a small number rather than separate bits, so it is masked out and
    // compared whole. Close-on-exec belongs to the descriptor and needs F_GETFD instead of
    // F_GETFL.
    EXPECT_EQ(status & O_ACCMODE, O_RDWR);
    EXPECT_NE(fcntl(port, F_GETFD) & FD_CLOEXEC, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(port, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(closePort(port), 0);
}

TEST_F(Pty, OpenComNeverHandsOutDescriptorZero) {
    // `openCom` reports failure as 0, so a port on descriptor 0 would look like a failed open.
    // With stdin closed, 0 is the lowest free number and the one the kernel hands out next.
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(close(0), 0);
    const int port = openCom(path_.c_str(), 19200, 8, 1, 'N');
    // Has to be sampled before `dup2` restores stdin, because descriptor 0 is valid again after
    // that.
    const bool zero_left_open = fcntl(0, F_GETFD) != -1;
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
    EXPECT_GT(port, 0);
    EXPECT_FALSE(zero_left_open);
    // Descriptor 0 is the restored stdin by now, so a failed open must not be passed to
    // `closePort`.
    if (port > 0) {
        EXPECT_EQ(closePort(port), 0);
    }
}

TEST_F(Pty, SecondOpenOfAHeldPortIsRefusedUntilItIsClosed) {
    // The fixture's own `slave_` is open on the same terminal all along and does not count as
    // holding the port; only a port from `openCom` does.
    const int first = openCom(path_.c_str(), 19200, 8, 1, 'N');
    ASSERT_GT(first, 0);
    // Counted with the first port open, so the refused second call has to close whatever it opened
    // itself.
    const int before = open_descriptors();
    EXPECT_EQ(openCom(path_.c_str(), 19200, 8, 1, 'N'), 0);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_EQ(closePort(first), 0);
    const int again = openCom(path_.c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(again, 0);
    EXPECT_EQ(closePort(again), 0);
}

TEST(ClosePort, ClosedOrInvalidDescriptorGivesOne) {
    const int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(d, 0);
    EXPECT_EQ(closePort(d), 0);
    // Nothing may open a descriptor between the two calls: the kernel reuses the lowest free
    // number, and the second call would then close the newcomer and return 0.
    EXPECT_EQ(closePort(d), 1);
    EXPECT_EQ(closePort(-1), 1);
}

} // namespace
