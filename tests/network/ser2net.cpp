// ser2net.cpp - starting, waiting for and stopping a private ser2net.
#include "ser2net.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvex::testing {

namespace {

namespace fs = std::filesystem;

} // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before the number is returned, so the port is only likely to be free still when ser2net
// binds it.
int free_tcp_port() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        throw Ser2net::Unavailable("no free port on 127.0.0.1");
    }
    close(s);
    return ntohs(a.sin_port);
}

// Without connecting: a connection would make ser2net open the device.
bool listening_on(int port) {
    std::ifstream table("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") {
            return true;
        }
    }
    return false;
}

std::string Ser2net::program() {
    for (const char *candidate : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

Ser2net::Ser2net(std::string device, Accepter accepter)
    : device_(std::move(device)), accepter_(accepter) {
    if (program().empty()) {
        throw Unavailable("ser2net is not installed (Debian: ser2net)");
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/corvex-ser2net-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw Unavailable("no temporary directory");
    }
    dir_ = pattern;
    // Another test may take the free port first: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_tcp_port();
        if (launch()) {
            return;
        }
    }
    // Read before the directory goes; launch appends, so the log covers all three attempts. The
    // directory is removed here because a constructor that throws does not run the destructor.
    std::ifstream log(dir_ + "/log");
    std::stringstream text;
    text << log.rdbuf();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw Unavailable("ser2net did not start: " + text.str());
}

Ser2net::~Ser2net() {
    // Stop first: the running process still has its log and pid file in dir_.
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string Ser2net::url() const {
    return std::string(accepter_ == Accepter::raw ? "tcp" : "rfc2217") +
           "://127.0.0.1:" + std::to_string(port_);
}

bool Ser2net::launch() {
    const std::string accepter =
        std::string("  accepter: ") +
        (accepter_ == Accepter::raw ? "tcp" : "telnet(rfc2217),tcp") +
        ",127.0.0.1," + std::to_string(port_);
    // Each -Y adds one line of YAML, and its leading spaces are the nesting. -n keeps ser2net in
    // the foreground, so pid_ is the server itself and not a parent that has already left.
    std::vector<std::string> args = {program(),
                                     "-n",
                                     "-u",
                                     "-P",
                                     dir_ + "/pid",
                                     "-Y",
                                     "connection: &reader",
                                     "-Y",
                                     accepter,
                                     "-Y",
                                     "  connector: serialdev," + device_ +
                                         ",19200n81,local",
                                     "-Y",
                                     "  options:",
                                     "-Y",
                                     "    kickolduser: true",
                                     "-Y",
                                     "    chardelay: false"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string log = dir_ + "/log";
    // The argument pointers and the log path are built before the fork, so the child only has to
    // open, redirect and exec.
    pid_ = fork();
    if (pid_ < 0) {
        throw Unavailable("fork failed");
    }
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(argv[0], argv.data());
        // _exit leaves the parent's copied stdio buffers and exit handlers alone; the parent
        // learns of the failure through waitpid.
        _exit(127);
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (listening_on(port_)) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped, so its number may be reused and stop must not signal it.
            pid_ = -1;
            return false; // the port was taken, or it cannot run here
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop();
    return false;
}

void Ser2net::stop() {
    // Besides covering the case that nothing runs, this keeps 0 and -1 from kill, where they
    // address a process group or every process it may signal.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // 0 means still running. After five seconds SIGKILL, which cannot be caught, lets the blocking
    // waitpid finish.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

// Reuses port_ so that url() stays valid across a stop and start; unlike the constructor it tries
// no other port.
void Ser2net::start() {
    if (pid_ > 0) {
        return;
    }
    if (!launch()) {
        throw Unavailable("ser2net did not start again on port " +
                          std::to_string(port_));
    }
}

} // namespace corvex::testing
