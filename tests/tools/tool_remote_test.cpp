// tool_remote_test.cpp - a reader on another machine, as the README serves
// it: ser2net puts the serial port on a TCP port with the COM-PORT option,
// and the tool opens it as rfc2217://HOST:PORT, directly or through a TLS
// tunnel of socat's (OPENSSL) with a certificate at each end; doctor looks
// at the far side. Here the machine is the loopback address and the reader
// corvex-sim.
#include "tool.hpp"

#include "ser2net.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using corvex::testing::Child;
using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
using corvex::testing::Ser2net;

// The tool on `port`: its output, its exit status checked.
std::string tool(const std::string &port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port});
    Outcome o = corvex(args);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
    return o.out;
}

// What must come through every hop: the cards, bytes the frames escape and
// Telnet doubles, an APDU, a plain command.
void expect_the_reader_answers(const std::string &port) {
    auto scan = lines(tool(port, {"--baud", "57600", "scan"}));
    ASSERT_EQ(scan.size(), 9u);
    EXPECT_NE(corvex::testing::squeezed(scan[0]).find(
                  "MIFARE Classic 1K UID a1b2c3d4"),
              std::string::npos)
        << scan[0];
    EXPECT_EQ(scan[8].rfind("SAM slot", 0), 0u) << scan[8];
    EXPECT_EQ(tool(port, {"classic", "write", "4",
                          "ff02031002ffff1002031002031003ff"}),
              "ok\n");
    EXPECT_EQ(tool(port, {"classic", "read", "4"}),
              "block 4: ff02031002ffff1002031002031003ff\n");
    EXPECT_EQ(
        tool(port, {"apdu", "--sam", "00a404000e315041592e5359532e4444463031"}),
        "9000 (success)\n");
    EXPECT_EQ(tool(port, {"rfBeep", "0a"}), "ok\n");
}

std::optional<Ser2net> serve(const std::string &device,
                             Ser2net::Accepter accepter, std::string &why) {
    try {
        return std::optional<Ser2net>(std::in_place, device, accepter);
    } catch (const Ser2net::Unavailable &e) {
        why = e.what();
        return std::nullopt;
    }
}

TEST(Remote, TheToolReachesTheReaderThroughSer2netAsAnRfc2217Url) {
    corvex::sim::SimulatorProcess reader({"--all-cards"});
    std::string why;
    std::optional<Ser2net> server =
        serve(reader.port(), Ser2net::Accepter::rfc2217, why);
    if (!server)
        GTEST_SKIP() << why;
    expect_the_reader_answers(server->url());

    // doctor asks the far side and reports its answers.
    const std::string report = corvex::testing::squeezed(
        tool(server->url(), {"--baud", "38400", "doctor", "--probe"}));
    for (const char *line :
         {"ok connected to 127.0.0.1 port ",
          "ok the far side agreed to the COM-PORT option (RFC 2217)",
          "ok it signs as \"ser2net",
          "ok asked for 38400 baud 8N1, it set its port to 38400 baud, 8 data "
          "bits, no parity, 1 stop bit",
          "ok a reader answered the line-speed command at 38400 baud",
          "everything needed is in place"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // The same port taken for a raw one: it greets with Telnet.
    std::string raw = server->url();
    raw.replace(0, raw.find(':'), "tcp");
    EXPECT_NE(tool(raw, {"doctor"})
                  .find("warn  the far side greets with "
                        "Telnet: a Telnet port; open it as "
                        "rfc2217://"),
              std::string::npos);
    // Gone: the failure says what is missing.
    server->stop();
    Outcome gone = corvex({"--port", server->url(), "scan"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("no connection to port"), std::string::npos)
        << gone.err;
}

// The README's tunnel: socat with OpenSSL on each side, each checking the
// other's certificate; ser2net listens on the loopback address only.
TEST(Remote, TheToolReachesTheReaderThroughASocatOpensslTunnel) {
    if (access("/usr/bin/socat", X_OK) != 0 ||
        access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "socat or openssl is not installed (Debian: socat "
                        "openssl)";
    corvex::sim::SimulatorProcess reader({"--all-cards"});
    std::string why;
    std::optional<Ser2net> server =
        serve(reader.port(), Ser2net::Accepter::rfc2217, why);
    if (!server)
        GTEST_SKIP() << why;
    corvex::testing::Scratch files;
    for (const char *side : {"server", "client"}) {
        const std::string key = files.path(std::string(side) + ".key");
        const std::string crt = files.path(std::string(side) + ".crt");
        Outcome made = corvex::testing::run(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
             "-nodes", "-days", "1", "-subj", std::string("/CN=reader-") + side,
             "-keyout", key, "-out", crt});
        ASSERT_EQ(made.status, 0) << made.err;
        std::vector<std::uint8_t> pem = files.read(std::string(side) + ".key");
        const std::vector<std::uint8_t> cert =
            files.read(std::string(side) + ".crt");
        pem.insert(pem.end(), cert.begin(), cert.end());
        files.write(std::string(side) + ".pem", pem);
    }
    const int far = corvex::testing::free_tcp_port();
    Child far_end(
        {"/usr/bin/socat",
         "OPENSSL-LISTEN:" + std::to_string(far) +
             ",bind=127.0.0.1,reuseaddr,fork,cert=" + files.path("server.pem") +
             ",cafile=" + files.path("client.crt"),
         "TCP:127.0.0.1:" + std::to_string(server->port())});
    const int near = corvex::testing::free_tcp_port();
    Child near_end({"/usr/bin/socat",
                    "TCP-LISTEN:" + std::to_string(near) +
                        ",bind=127.0.0.1,reuseaddr,fork",
                    "OPENSSL:127.0.0.1:" + std::to_string(far) +
                        ",cert=" + files.path("client.pem") +
                        ",cafile=" + files.path("server.crt") +
                        ",commonname=reader-server"});
    for (int port : {far, near}) {
        for (int i = 0; i < 1000 && !corvex::testing::listening_on(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(corvex::testing::listening_on(port)) << "socat on " << port;
    }
    expect_the_reader_answers("rfc2217://127.0.0.1:" + std::to_string(near));
}

} // namespace
