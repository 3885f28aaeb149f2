// tool_remote_test.cpp - a reader on another machine, as the README serves
// it: ser2net puts the serial port on a TCP port, socat makes that a local
// pseudo-terminal, and the tool (the library in it) runs through the chain.
// Here the machine is the loopback address and the reader corvex-sim.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using corvex::testing::Child;
using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
namespace fs = std::filesystem;

// The program on PATH or in the system directories ser2net lives in.
std::string program(const std::string &name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        fs::path candidate = fs::path(path.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

// A TCP port of the loopback address that nobody listens on right now.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return up;
}

template <class Ready> bool within_5_s(Ready ready) {
    for (int i = 0; i < 500; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Remote, TheToolReachesTheReaderThroughSer2netAndSocat) {
    const std::string ser2net = program("ser2net"), socat = program("socat");
    if (ser2net.empty() || socat.empty())
        GTEST_SKIP() << "ser2net or socat is not installed (Debian: ser2net "
                        "socat); the chain is not tested";
    corvex::testing::Scratch files;
    corvex::sim::SimulatorProcess reader({"--all-cards"});

    // ser2net serves the reader's port on the loopback address; its
    // configuration is the README's, on a port free at run time.
    std::optional<Child> server;
    int port = 0;
    for (int attempt = 0; attempt < 3 && !server; ++attempt) {
        port = free_port();
        const std::string tcp = std::to_string(port);
        server.emplace(std::vector<std::string>{
            ser2net, "-n", "-u", "-P", files.path("ser2net.pid"), "-Y",
            "connection: &reader", "-Y", "  accepter: tcp,127.0.0.1," + tcp,
            "-Y", "  connector: serialdev," + reader.port() + ",19200n81,local",
            "-Y", "  options:", "-Y", "    kickolduser: true"});
        if (!within_5_s([&] { return listening(port); })) {
            Outcome o = server->stop();
            server.reset();
            if (attempt == 2)
                GTEST_SKIP() << "ser2net did not start here (it may need "
                                "rights this environment lacks); the chain "
                                "is not tested: "
                             << o.out << o.err;
        }
    }
    // socat turns the TCP connection back into a serial port of this host.
    const std::string tty = files.path("ttyREMOTE");
    Child link({socat, "pty,link=" + tty + ",raw,echo=0",
                "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(within_5_s([&] { return fs::exists(tty); }))
        << "socat made no pseudo-terminal";

    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", tty});
        Outcome o = corvex(args);
        EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
        return o.out;
    };
    auto scan = lines(tool({"scan"}));
    ASSERT_EQ(scan.size(), 9u);
    EXPECT_NE(corvex::testing::squeezed(scan[0]).find(
                  "MIFARE Classic 1K UID a1b2c3d4"),
              std::string::npos)
        << scan[0];
    EXPECT_EQ(scan[8].rfind("SAM slot", 0), 0u) << scan[8];
    // Bytes the frames escape, through both hops and back.
    EXPECT_EQ(
        tool({"classic", "write", "4", "02031002031002031002031002031003"}),
        "ok\n");
    EXPECT_EQ(tool({"classic", "read", "4"}),
              "block 4: 02031002031002031002031002031003\n");
    EXPECT_EQ(tool({"apdu", "--sam", "00a404000e315041592e5359532e4444463031"}),
              "9000 (success)\n");
    EXPECT_EQ(tool({"rfBeep", "0a"}), "ok\n");
}

} // namespace
