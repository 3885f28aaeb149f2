// tool.hpp - running the corvex binary of this build from a test, and
// reading what it printed.
#pragma once

#include "child.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace corvex::testing {

inline Outcome corvex(std::vector<std::string> args,
                      const std::string &input = "") {
    args.insert(args.begin(), CORVEX_TOOL);
    return run(args, {}, "", input);
}

// With every run of blanks made one: the tool aligns its tables, the tests
// judge their words.
inline std::string squeezed(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace corvex::testing
