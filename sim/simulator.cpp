// simulator.cpp - the simulated reader in this process or as a child.
#include "simulator.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvex::sim {

// Provides the simulated reader either inside this process, behind a Server, or as a child
// program. The in-process form builds the reader first because the Server keeps a reference to it.
// The child form sends the program's standard output into a pipe, reads the port path from its
// first line, and keeps the process id until stop() has ended and reaped the child.
Simulator::Simulator(const ReaderConfig &config, Faults faults) {
    std::string error;
    reader_ = make_reader(config, error);
    if (!reader_) {
        throw std::runtime_error("simulator: " + error);
    }
    server_ = std::make_unique<Server>(*reader_, std::move(faults));
}

std::string SimulatorProcess::default_program() {
#ifdef CORVEX_SIM_PROGRAM
    return CORVEX_SIM_PROGRAM;
#else
    // Without a slash in the name, execvp() looks for it in PATH.
    return "corvex-sim";
#endif
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> options,
                                   std::string program) {
    int out[2];
    // The flag closes both pipe ends when the child executes the program; the copy that dup2()
    // puts on standard output does not inherit it.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("simulator: pipe failed");
    }
    std::vector<std::string> args{program};
    args.insert(args.end(), options.begin(), options.end());
    // Points into the strings of `args`, which must not change from here on. It is built before
    // fork() so that the child need not allocate memory.
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("simulator: fork failed");
    }
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // Reached only if execvp() failed. _exit() skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    ::close(out[1]);

    // The path is the first line; the program prints nothing else there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // Waits in slices of 100 ms so the deadline is checked even if the child stays silent.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        ssize_t n = ::read(out[0], &c, 1);
        // Zero means the child closed its output, for example after a failed execvp(). The parent
        // had to close its own write end for this to show.
        if (n <= 0) {
            break;
        }
        if (c == '\n') {
            done = true;
        } else {
            line.push_back(c);
        }
    }
    ::close(out[0]);
    if (!done || line.empty()) {
        // The destructor does not run when a constructor throws, so the child must be reaped here.
        stop();
        throw std::runtime_error("simulator: " + program +
                                 " did not print its port");
    }
    port_ = line;
}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

int SimulatorProcess::stop() {
    if (pid_ <= 0) {
        return status_;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Does not block: zero means the child is still running, and the loop looks again after 5
        // ms.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Makes later calls return the saved status instead of signalling an id that may have been
    // reused.
    pid_ = -1;
    return status_;
}

} // namespace corvex::sim
