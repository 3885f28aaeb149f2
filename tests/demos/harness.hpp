// harness.hpp - what the demo tests share: running a real binary as a child
// process, collecting what it printed and how it ended, and judging the
// transcript line by line against the expected lines.
#pragma once

#include <string>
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

// One expected line, as a regular expression over the whole line.
struct Line {
    std::string pattern;
};

// A fixed text, trailing blank and all.
Line text(const std::string &t);
// A label and bytes that are the card's own (random or the card's choice):
// only their shape is fixed, `digits` lowercase hex digits, then `tail`.
Line bytes(const std::string &label, int digits, const std::string &tail = {});
// A label and a whole number of bytes, at least one.
Line some_bytes(const std::string &label);

// Judges one run: no signal, exit status 0, a complete last line, and
// exactly the expected lines in order.
void expect_transcript(const Outcome &outcome,
                       const std::vector<Line> &expected);

// The path of a demo program in the build tree.
std::string demo_path(const std::string &name);

} // namespace corvex::demos
