// child.hpp - real processes for the tool and packaging tests: run one to
// its end and collect its output, or keep one running (the simulator in
// its serving mode) and read its first line while it serves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvex::testing {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1; // exit status, -1 when a signal ended it
};

// Runs argv[0] (a path) with the environment plus `env` ("NAME=value"),
// `input` on its standard input.
Outcome run(const std::vector<std::string> &argv,
            const std::vector<std::string> &env = {},
            const std::string &cwd = "", const std::string &input = "");

// "sh -c" for the few steps that are shell pipelines by nature.
Outcome shell(const std::string &command);

// A program run as user nobody must be reachable by nobody, and the build
// tree may sit in a folder only its owner may enter (a CI clone made in
// `mktemp -d`). This copies `program` and the libraries it loads from
// outside the system's directories into a fresh folder of mode 0755 under
// /tmp, runs the copy as nobody (user and group 65534, no other groups,
// through setpriv), and removes the folder with itself. Needs root.
class AsNobody {
  public:
    explicit AsNobody(const std::string &program);
    ~AsNobody();
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    Outcome run(const std::vector<std::string> &args,
                const std::string &input = "") const;

  private:
    std::string dir_;
    std::string program_;
};

class Child {
  public:
    // `env` ("NAME=value") is added to the test's environment.
    explicit Child(const std::vector<std::string> &argv,
                   const std::vector<std::string> &env = {});
    ~Child(); // terminates and reaps a child still running
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line of its standard output, or nothing within `timeout`.
    std::optional<std::string>
    read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM, then waits; the rest of its output and its exit status.
    Outcome stop();
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
};

} // namespace corvex::testing
