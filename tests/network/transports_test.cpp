// transports_test.cpp - readers on the network through the public calls:
// the simulated reader behind the simulator's own listener and behind a
// real ser2net, raw TCP and RFC 2217. What must hold there as on a serial
// line: bytes 255 in keys, data and replies arrive whole, the speed reaches
// the far port (RFC 2217) or is only told to the reader (raw TCP), a far
// side that goes away is "device gone" at once and a reopen reconnects, a
// far side that never answers or a connect that hangs is bounded and
// cancellable, a late reply is not taken after a reopen of the same name,
// and remote and local readers work side by side from several threads.
#include "network_listener.hpp"
#include "scripted_reader.hpp"
#include "ser2net.hpp"
#include "simulator.hpp"

#include "corvex.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using corvex::sim::Fault;
using corvex::sim::Faults;
using corvex::sim::ListenOptions;
using corvex::sim::Millis;
using corvex::sim::NetworkListener;
using corvex::sim::ReaderConfig;
using corvex::sim::Simulator;
using corvex::sim::Step;
using corvex::testing::Ser2net;
using Bytes = std::vector<std::uint8_t>;

enum class Far { sim_tcp, sim_rfc2217, ser2net_tcp, ser2net_rfc2217 };

const char *name_of(Far far) {
    switch (far) {
    case Far::sim_tcp:
        return "simTcp";
    case Far::sim_rfc2217:
        return "simRfc2217";
    case Far::ser2net_tcp:
        return "ser2netTcp";
    case Far::ser2net_rfc2217:
        return "ser2netRfc2217";
    }
    return "";
}

bool telnet(Far far) {
    return far == Far::sim_rfc2217 || far == Far::ser2net_rfc2217;
}

// The serial server in front of a simulated reader, which can go away and
// come back on the same port, as a restarted server does.
class FarSide {
  public:
    FarSide(Far far, std::string device)
        : far_(far), device_(std::move(device)) {
        if (far_ == Far::ser2net_tcp || far_ == Far::ser2net_rfc2217) {
            ser2net_ = std::make_unique<Ser2net>(
                device_, far_ == Far::ser2net_tcp ? Ser2net::Accepter::raw
                                                  : Ser2net::Accepter::rfc2217);
            url_ = ser2net_->url();
            return;
        }
        come_back();
        url_ = listener_->url();
    }

    const std::string &url() const { return url_; }

    // Its connections close and it listens no more.
    void go_away() {
        if (ser2net_) {
            ser2net_->stop();
        } else {
            options_.port = static_cast<std::uint16_t>(
                std::stoi(url_.substr(url_.rfind(':') + 1)));
            listener_.reset();
        }
    }
    void come_back() {
        if (ser2net_) {
            ser2net_->start();
            return;
        }
        options_.protocol = far_ == Far::sim_tcp
                                ? ListenOptions::Protocol::raw
                                : ListenOptions::Protocol::rfc2217;
        listener_ = std::make_unique<NetworkListener>(device_, options_);
    }

  private:
    Far far_;
    std::string device_;
    std::string url_;
    ListenOptions options_;
    std::unique_ptr<NetworkListener> listener_;
    std::unique_ptr<Ser2net> ser2net_;
};

// A simulated reader and the far side in front of it; skips the test where
// ser2net is not there.
struct Remote {
    explicit Remote(Far far, Faults faults = {}, ReaderConfig config = {})
        : sim(config, std::move(faults)) {
        try {
            side = std::make_unique<FarSide>(far, sim.port());
        } catch (const Ser2net::Unavailable &e) {
            skipped = e.what();
        }
    }
    const std::string &url() const { return side->url(); }
    std::size_t requests() { return sim.server().request_count(); }

    Simulator sim;
    std::unique_ptr<FarSide> side;
    std::string skipped;
};

#define SKIP_WITHOUT(remote)                                                   \
    if (!(remote).skipped.empty())                                             \
    GTEST_SKIP() << (remote).skipped

// The Classic card found and selected.
int select_classic(int reader) {
    corvex_card card{};
    std::size_t found = 0;
    return corvex_scan(reader, &card, 1, &found, CORVEX_SCAN_TYPE_A);
}

class Side : public ::testing::TestWithParam<Far> {};

std::string far_name(const ::testing::TestParamInfo<Far> &info) {
    return name_of(info.param);
}

// A key, block data and a reply full of Telnet's IAC (0xFF), and a request
// of the largest payload made of it, reach the far end and come back whole.
TEST_P(Side, Bytes255ArriveWholeBothWays) {
    Remote remote(GetParam());
    SKIP_WITHOUT(remote);
    const int reader = corvex_open(remote.url().c_str(), 19200);
    ASSERT_GT(reader, 0) << remote.url();
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char block[16] = {0xFF, 0xFF, 0x02, 0x03, 0x10, 0xFF,
                                     0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x10,
                                     0xFF, 0x03, 0xFF, 0xFF};
    unsigned char length = 0;
    ASSERT_EQ(select_classic(reader), CORVEX_OK);
    ASSERT_EQ(rfM1Authentication2(reader, 0x60, 4, key), CORVEX_OK);
    ASSERT_EQ(rfM1Write(reader, 4, block), CORVEX_OK);
    unsigned char read[CORVEX_MAX_REPLY_DATA] = {};
    ASSERT_EQ(rfM1read(reader, 4, read, &length), CORVEX_OK);
    EXPECT_EQ(Bytes(read, read + length), Bytes(block, block + 16));
    // 252 bytes of 0xFF: the largest frame, every payload byte doubled.
    const Bytes apdu(252, 0xFF);
    unsigned char answer[CORVEX_MAX_REPLY_DATA];
    (void)rfSamCos(reader, apdu.data(), 252, answer, &length);
    const auto requests = remote.sim.server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, 0x38);
    EXPECT_EQ(requests.back().payload, apdu);
    EXPECT_EQ(corvex_close(reader), CORVEX_OK);
}

// RFC 2217 sets the far port to the speed before the reader is told it;
// raw TCP can only tell the reader, and the far port keeps its 19200.
TEST_P(Side, SpeedReachesTheFarPortByTelnetOnly) {
    Remote remote(GetParam());
    SKIP_WITHOUT(remote);
    for (const int speed : {57600, 9600, 14400, 115200}) {
        const int reader = corvex_open(remote.url().c_str(), speed);
        ASSERT_GT(reader, 0) << speed;
        EXPECT_EQ(remote.sim.server().host_baud(),
                  telnet(GetParam()) ? static_cast<unsigned>(speed) : 19200u)
            << speed;
        EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_OK) << speed;
        EXPECT_EQ(corvex_close(reader), CORVEX_OK);
    }
    const auto requests = remote.sim.server().requests();
    ASSERT_GE(requests.size(), 8u);
    EXPECT_EQ(requests[0].code, 0x15);
    EXPECT_EQ(requests[0].payload, Bytes{0x06}); // 57600's code
}

// The far side goes away (ser2net stopped, the listener gone) while the
// reader is idle, then while a call waits for its reply: each time the call
// fails at once as "device gone" (the silence would have been a time-out),
// corvex_reopen fails while nothing listens, and once the far side is back
// it reconnects the reader under its number, at its speed.
TEST_P(Side, GoneIsDeviceGoneAndReopenReconnects) {
    Remote remote(GetParam(), Faults().add(Fault::no_reply().on(0x6A)));
    SKIP_WITHOUT(remote);
    const int reader = corvex_open(remote.url().c_str(), 57600);
    ASSERT_GT(reader, 0);
    ASSERT_EQ(rfBeep(reader, 0x0A), CORVEX_OK);

    remote.side->go_away();
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_ERR_LINK);
        EXPECT_EQ(corvex_last_error(reader), CORVEX_REASON_DEVICE_GONE);
    }
    EXPECT_EQ(corvex_reopen(reader), CORVEX_ERR_OPEN);
    EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_ERR_NO_PORT);
    remote.side->come_back();
    ASSERT_EQ(corvex_reopen(reader), CORVEX_OK);
    EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_OK);
    EXPECT_EQ(remote.sim.server().host_baud(),
              telnet(GetParam()) ? 57600u : 19200u);

    const std::size_t before = remote.requests();
    int result = 0;
    int reason = 0;
    std::thread call([&] {
        result = rfLight(reader, 0x01);
        reason = corvex_last_error(reader);
    });
    ASSERT_TRUE(remote.sim.server().wait_requests(before + 1));
    remote.side->go_away();
    call.join();
    EXPECT_EQ(result, CORVEX_ERR_LINK);
    EXPECT_EQ(reason, CORVEX_REASON_DEVICE_GONE);

    remote.side->come_back();
    ASSERT_EQ(corvex_reopen(reader), CORVEX_OK);
    EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_OK);
    EXPECT_EQ(corvex_close(reader), CORVEX_OK);
}

// A failed exchange's reply that comes while the name is closed and opened
// again is not taken for the next request of the same code: the line of a
// network reader is remembered by its name, so the reopened line settles
// first. (Without that, the open's line-speed exchange would go out at
// once and the block-4 reply, 40 ms late, would answer the read of block
// 5, whose own reply takes 300 ms.)
TEST_P(Side, LateReplyNotTakenAcrossAReopen) {
    const Bytes four(16, 0x44);
    const Bytes five(16, 0x55);
    corvex::sim::ScriptedReader reader;
    reader.expect(Step::reply(0x15, 0x00));
    reader.expect(Step::reply(0x4B, 0x00, four)
                      .bad_checksum()
                      .then_send(corvex::sim::encode_reply(0x4B, {0x00, four}),
                                 Millis(40)));
    reader.expect(Step::reply(0x15, 0x00));
    reader.expect(Step::reply(0x4B, 0x00, five).after(Millis(300)));
    std::unique_ptr<FarSide> side;
    try {
        side = std::make_unique<FarSide>(GetParam(), reader.port());
    } catch (const Ser2net::Unavailable &e) {
        GTEST_SKIP() << e.what();
    }
    int opened = corvex_open(side->url().c_str(), 19200);
    ASSERT_GT(opened, 0);
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    EXPECT_EQ(rfM1read(opened, 4, data, &length), CORVEX_ERR_LINK);
    EXPECT_EQ(corvex_last_error(opened), CORVEX_REASON_BAD_FRAME);
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    opened = corvex_open(side->url().c_str(), 19200);
    ASSERT_GT(opened, 0);
    ASSERT_EQ(rfM1read(opened, 5, data, &length), CORVEX_OK);
    EXPECT_EQ(Bytes(data, data + length), five);
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
}

INSTANTIATE_TEST_SUITE_P(Far, Side,
                         ::testing::Values(Far::sim_tcp, Far::sim_rfc2217,
                                           Far::ser2net_tcp,
                                           Far::ser2net_rfc2217),
                         far_name);

// A listening socket of the test's own on 127.0.0.1.
class Listener {
  public:
    explicit Listener(int backlog) {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&a), n), 0);
        EXPECT_EQ(listen(socket_, backlog), 0);
        EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &n),
                  0);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        for (const int s : held_) {
            close(s);
        }
        close(socket_);
    }
    std::string url(const char *scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // Fills its queue of connections: the next connect hangs.
    void fill() {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        held_.push_back(s);
    }

  private:
    int socket_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

// Accepts (the kernel does, the test never reads) and never answers: over
// raw TCP the line-speed command times out, and the port stays open as
// for a serial reader that does not answer; the Telnet negotiation times
// out and nothing is held.
TEST(FarSideSilent, TheOpenFailsWithinItsBound) {
    for (const char *scheme : {"tcp", "rfc2217"}) {
        Listener silent(8);
        const std::string url = silent.url(scheme);
        EXPECT_EQ(rfInitCom(0, url.c_str(), 19200), CORVEX_ERR_OPEN) << url;
        EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_TIMED_OUT) << url;
        EXPECT_EQ(fd > 0, std::string(scheme) == "tcp") << url;
        EXPECT_EQ(rfClosePort(), CORVEX_OK);
    }
}

// A connect the far side never completes (its queue is full, so the
// kernel drops the handshake) ends on the time-out, or at once on a cancel
// of the port being opened.
TEST(ConnectHangs, EndsOnItsTimeOutOrOnACancel) {
    Listener full(0);
    full.fill();
    const std::string url = full.url("tcp");
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done.load()) {
            corvex_cancel(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(rfInitCom(0, url.c_str(), 19200), CORVEX_ERR_OPEN);
    done.store(true);
    canceller.join();
    EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_CANCELLED);

    EXPECT_EQ(rfInitCom(0, url.c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_TIMED_OUT);
    EXPECT_EQ(corvex_open(url.c_str(), 19200), CORVEX_ERR_OPEN);
}

TEST(Names, MalformedOnesOpenNothing) {
    for (const char *name :
         {"tcp://127.0.0.1", "rfc2217://127.0.0.1:0", "tcp://[::1]:x",
          "rfc2217://127.0.0.1:4001?baud=9600"}) {
        EXPECT_EQ(corvex_open(name, 19200), CORVEX_ERR_PARAM) << name;
        EXPECT_EQ(rfInitCom(0, name, 19200), CORVEX_ERR_PARAM) << name;
        EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_BAD_ARGUMENT) << name;
    }
    // Well formed, but nobody listens there any more: refused at once.
    std::string url;
    {
        Listener gone(1);
        url = gone.url("tcp");
    }
    EXPECT_EQ(rfInitCom(0, url.c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_OPEN_FAILED);
}

// One reader per name in a process, as one per serial device: a second
// open is refused while the first holds it, whichever call makes it.
TEST(Names, ANameHeldIsRefusedUntilItIsClosed) {
    Remote remote(Far::sim_rfc2217);
    const int first = corvex_open(remote.url().c_str(), 19200);
    ASSERT_GT(first, 0);
    EXPECT_EQ(corvex_open(remote.url().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(rfInitCom(0, remote.url().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(rfBeep(first, 0x0A), CORVEX_OK);
    EXPECT_EQ(corvex_close(first), CORVEX_OK);
    ASSERT_EQ(rfInitCom(0, remote.url().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Two readers on the network and a local one, each from a thread of its
// own: every call gets its own reader's answer.
TEST(Threads, TwoRemoteReadersAndALocalOneWorkSideBySide) {
    ReaderConfig configs[3];
    configs[0].classic_uid = {0x11, 0x11, 0x11, 0x11};
    configs[1].classic_uid = {0x22, 0x22, 0x22, 0x22};
    configs[2].classic_uid = {0x33, 0x33, 0x33, 0x33};
    Remote through_ser2net(Far::ser2net_rfc2217, {}, configs[0]);
    SKIP_WITHOUT(through_ser2net);
    Remote through_listener(Far::sim_tcp, {}, configs[1]);
    Simulator local(configs[2]);
    const std::string names[3] = {through_ser2net.url(), through_listener.url(),
                                  local.port()};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            const int reader = corvex_open(names[i].c_str(), 115200);
            if (reader <= 0) {
                wrong.fetch_add(1000);
                return;
            }
            for (int round = 0; round < 20; ++round) {
                corvex_card card{};
                std::size_t found = 0;
                if (corvex_scan(reader, &card, 1, &found, CORVEX_SCAN_TYPE_A) !=
                        CORVEX_OK ||
                    Bytes(card.uid, card.uid + card.uid_length) !=
                        Bytes(configs[i].classic_uid.begin(),
                              configs[i].classic_uid.end())) {
                    wrong.fetch_add(1);
                }
            }
            corvex_close(reader);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A stream socket the caller connected: its settings stay as they were,
// the line-speed command goes out only when asked for, and the descriptor
// is the library's until corvex_close closes it.
TEST(Adopted, AStreamSocketIsDrivenAsItIs) {
    Remote remote(Far::sim_tcp);
    // A reader opened by name and closed leaves its slot to the next.
    const int named = corvex_open(remote.url().c_str(), 19200);
    ASSERT_GT(named, 0);
    ASSERT_EQ(corvex_close(named), CORVEX_OK);
    for (const unsigned flags : {0u, unsigned{CORVEX_OPEN_SET_SPEED}}) {
        const std::string &url = remote.url();
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(
            std::stoi(url.substr(url.rfind(':') + 1))));
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        const int status_flags = fcntl(s, F_GETFL);
        const std::size_t before = remote.requests();
        const int reader = corvex_open_fd(s, 57600, flags);
        ASSERT_GT(reader, 0);
        EXPECT_EQ(fcntl(s, F_GETFL), status_flags);
        // No name to open again by (the slot's earlier reader had one).
        EXPECT_EQ(corvex_reopen(reader), CORVEX_ERR_NO_PORT);
        EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_OK);
        const auto requests = remote.sim.server().requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests[before].code, flags != 0 ? 0x15 : 0x1D);
        EXPECT_EQ(corvex_close(reader), CORVEX_OK);
        EXPECT_EQ(fcntl(s, F_GETFD), -1) << "not closed by corvex_close";
    }
}

// A terminal the caller opened is set up as corvex_open sets one up.
TEST(Adopted, ATerminalIsSetToTheSpeed) {
    Simulator local;
    const int tty = open(local.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    const int reader = corvex_open_fd(tty, 38400, CORVEX_OPEN_SET_SPEED);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(local.server().host_baud(), 38400u);
    EXPECT_NE(fcntl(tty, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(rfBeep(reader, 0x0A), CORVEX_OK);
    const auto requests = local.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].payload, Bytes{0x05}); // 38400's code
    EXPECT_EQ(corvex_close(reader), CORVEX_OK);
    EXPECT_EQ(fcntl(tty, F_GETFD), -1);
}

// What cannot be a reader's line is refused, and stays the caller's.
TEST(Adopted, WhatIsNoLineIsRefusedAndLeftOpen) {
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int closed = dup(file);
    close(closed);
    struct Case {
        int fd;
        int baud;
        unsigned flags;
    };
    for (const Case &c :
         {Case{file, 19200, 0}, Case{datagram, 19200, 0},
          Case{closed, 19200, 0}, Case{-1, 19200, 0}, Case{0, 19200, 0},
          Case{pair[0], 4800, 0}, Case{pair[0], 19200, 2}}) {
        EXPECT_EQ(corvex_open_fd(c.fd, c.baud, c.flags), CORVEX_ERR_PARAM)
            << c.fd << " " << c.baud << " " << c.flags;
    }
    for (const int fd : {file, datagram, pair[0]}) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
        close(fd);
    }
    close(pair[1]);
}

} // namespace
