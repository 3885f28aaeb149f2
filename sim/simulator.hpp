// simulator.hpp - the whole simulated reader for tests, two ways:
//
//   Simulator sim;                     // in this process, on a thread
//   rfInitCom(0, sim.port().c_str(), 19200);
//   auto blocks = sim.inspect([](VirtualReader &r) { return ...; });
//
//   SimulatorProcess child({"--vanish-after=3", "--classic=4k"});
//   rfInitCom(0, child.port().c_str(), 19200);  // corvex-sim on its own
//   int status = child.stop();                  // SIGTERM, reaped
//
// The in-process form lets a test read and change the cards between two
// library calls; the child process form is the real program, for tests of
// a device that vanishes, of signals and of descriptors.
#pragma once

#include "faults.hpp"
#include "reader.hpp"
#include "reader_config.hpp"
#include "server.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvex::sim {

class Simulator {
  public:
    // Throws std::runtime_error when `config` cannot be built (e.g. a dump
    // file that does not load).
    explicit Simulator(const ReaderConfig &config = {}, Faults faults = {});

    const std::string &port() const { return server_->port(); }
    Server &server() { return *server_; }

    // Runs `f(reader)` while the server cannot call the reader.
    template <typename F> decltype(auto) inspect(F &&f) {
        return server_->inspect<VirtualReader>(std::forward<F>(f));
    }

  private:
    // In this order: the server goes first and stops its thread before
    // the reader it calls is destroyed.
    std::unique_ptr<VirtualReader> reader_;
    std::unique_ptr<Server> server_;
};

class SimulatorProcess {
  public:
    // Starts `program` (corvex-sim) with `options` and reads the port path
    // it prints. Throws std::runtime_error when it does not start.
    explicit SimulatorProcess(std::vector<std::string> options = {},
                              std::string program = default_program());
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    const std::string &port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends SIGTERM (SIGKILL if it does not end within 5 s), reaps the
    // process and returns its exit status (128 + signal when killed).
    // Idempotent.
    int stop();

    // The corvex-sim of this build tree.
    static std::string default_program();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string port_;
};

} // namespace corvex::sim
