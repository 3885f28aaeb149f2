// tool.hpp - running the corvex binary of this build from a test, reading
// what it printed, and the files it reads and writes.
#pragma once

#include "child.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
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

// A directory of one test's own, removed with its files at the test's end.
class Scratch {
  public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvex-tool-XXXXXX")
                .string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::string path(const std::string &name) const { return dir_ / name; }
    // Returns the file's path.
    std::string write(const std::string &name,
                      const std::vector<std::uint8_t> &bytes) const {
        std::string file = path(name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::vector<std::uint8_t> read(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path dir_;
};

} // namespace corvex::testing
