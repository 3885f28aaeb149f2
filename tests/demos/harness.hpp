// process.hpp - runs a program as a child process and collects what it
// printed and how it ended, so a test can judge a whole run of a real binary.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvex::demos {

struct Outcome {
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
    int exit_status = -1; // the exit status, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, if any
};

// Runs `argv` (argv[0] is a path) with the test's environment plus `env`
// entries ("NAME=value", replacing any of the same name) and waits for it.
Outcome run(const std::vector<std::string> &argv,
            const std::vector<std::string> &env = {});

// The lines of `text`, each without its newline; an unterminated last line
// counts as a line too (whether the text ends with a newline is the
// caller's to check).
std::vector<std::string> lines_of(const std::string &text);

} // namespace corvex::demos
