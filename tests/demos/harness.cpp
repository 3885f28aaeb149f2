// harness.cpp - child processes for the end-to-end tests (posix_spawn, both
// output streams drained through poll so neither pipe can fill up and stall
// the child) and the transcript checks.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program as a child process and judges its standard output against regular expressions.
// run() merges the environment, spawns the child with its output on two pipes, drains both until
// they close, then reaps it and fills an Outcome. text(), bytes() and some_bytes() build the Line
// patterns that expect_transcript() matches one by one against lines_of() the captured output.
// System call failures in run() surface as std::runtime_error through fail().
extern char **environ;

namespace corvex::demos {

namespace {

// An entry without '=' is its own name, because find() then gives npos and substr() keeps the
// whole string.
std::string name_of(const std::string &entry) {
    return entry.substr(0, entry.find('='));
}

// The programs run with the simulator's shim preloaded, so in a sanitizer
// build the ASan runtime is not the first library; that is expected here.
std::string asan_options() {
    // Options already set are kept in front: "a=1" becomes
    // "ASAN_OPTIONS=a=1:verify_asan_link_order=0", and an unset or empty variable adds no stray
    // colon.
    const char *current = std::getenv("ASAN_OPTIONS");
    std::string options = current != nullptr ? current : "";
    return "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") +
           "verify_asan_link_order=0";
}

std::vector<std::string> merged_environment(std::vector<std::string> extra) {
    extra.push_back(asan_options());
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto &x : extra) {
            replaced = replaced || name_of(x) == name_of(entry);
        }
        // Inherited entries are dropped when an extra one has the same name, so the child doesn't
        // see two values for it.
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers borrow the strings' own buffers, so `strings` must outlive them and stay unchanged.
// The closing null is the end marker posix_spawn needs.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void fail(const char *what, int error) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

} // namespace

Outcome run(const std::vector<std::string> &argv,
            const std::vector<std::string> &env) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on
    // descriptors 1 and 2 don't inherit the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail("pipe2", errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> environment = merged_environment(env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(environment);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                         arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or read() would never report end of file and the loop
    // below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // posix_spawn returns its error number, so rc goes to fail() rather than errno.
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        fail(args[0].c_str(), rc);
    }

    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll", errno);
        }
        for (int i = 0; i < 2; ++i) {
            // poll() skips negative descriptors, which is how a finished stream is retired. Any
            // event leads to a read, so a hang-up without data still reaches end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid", errno);
        }
    }
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

// Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Line text(const std::string &t) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // "$&" stands for the matched character and the backslash before it is literal, so "a.b"
    // becomes "a\.b".
    return {std::regex_replace(t, special, R"(\$&)")};
}

Line bytes(const std::string &label, int digits, const std::string &tail) {
    // `digits` counts hex digits, not bytes: 16 with tail "9000" matches eight bytes followed by
    // 9000.
    return {text(label).pattern + "[0-9a-f]{" + std::to_string(digits) + "}" +
            text(tail).pattern};
}

Line some_bytes(const std::string &label) {
    return {text(label).pattern + "([0-9a-f]{2})+"};
}

void expect_transcript(const Outcome &outcome,
                       const std::vector<Line> &expected) {
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    // ASSERT leaves the function here, since back() on an empty string is undefined.
    ASSERT_FALSE(outcome.out.empty()) << outcome.err;
    EXPECT_EQ(outcome.out.back(), '\n');
    const auto lines = lines_of(outcome.out);
    EXPECT_EQ(lines.size(), expected.size()) << outcome.out << outcome.err;
    // A wrong line count doesn't end the check; the shorter length bounds the loop, so the first
    // differing line is still reported.
    for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i].pattern)))
            << "line " << i + 1 << ": \"" << lines[i] << "\" does not match "
            << expected[i].pattern;
    }
}

std::string demo_path(const std::string &name) {
    return std::string(DEMO_BIN_DIR) + "/" + name;
}

} // namespace corvex::demos
