// child.cpp - fork, exec, pipes.
#include "child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts child processes with their standard streams on pipes and gathers what they print along
// with how they ended. The one-shot path is spawn, write the input, drain both outputs, then reap;
// a long-lived child splits this up, with lines read while it runs and the draining and reaping
// left to stop(). Draining comes before reaping in both, since a child blocked on a full pipe
// would never exit. The nobody runner builds on the one-shot path, first to list a program's
// libraries and later to run the copy.
extern char **environ;

namespace corvex::testing {

namespace {

// `in`, when given, receives the writing end of the child's standard
// input; otherwise the child reads an empty input.
int spawn(const std::vector<std::string> &argv,
          const std::vector<std::string> &env, const std::string &cwd, int &out,
          int &err, int *in = nullptr) {
    int o[2], e[2], i[2];
    // Close-on-exec keeps these descriptors out of the new program; the dup2 copies on 0, 1 and 2
    // don't inherit the flag and survive.
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0 ||
        pipe2(i, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(o[1], 1);
        dup2(e[1], 2);
        dup2(i[0], 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer rather than a copy, which is fine here because `env` outlives
        // the execve below.
        for (const auto &entry : env)
            putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // No PATH search happens, and a relative argv[0] is resolved after the chdir above.
        execve(args[0], args.data(), environ);
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run or print twice.
        _exit(127);
    }
    // While the parent held a writing end, drain would never see end of file.
    close(o[1]);
    close(e[1]);
    close(i[0]);
    if (in)
        *in = i[1];
    else
        close(i[1]);
    out = o[0];
    err = e[0];
    return pid;
}

// Reads both pipes until both are at end of file.
void drain(int out, int err, Outcome &o) {
    // Both pipes are polled together: reading one to its end first could hang with a child stuck
    // writing to the other.
    pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *dest[2] = {&o.out, &o.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                dest[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(p[i].fd);
                // poll ignores negative descriptors, so a finished pipe no longer wakes the loop.
                p[i].fd = -1;
                --open_count;
            }
        }
    }
}

int reap(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Outcome run(const std::vector<std::string> &argv,
            const std::vector<std::string> &env, const std::string &cwd,
            const std::string &input) {
    int out, err, in;
    int pid = spawn(argv, env, cwd, out, err, &in);
    // Small enough for the pipe: written whole before the output is read.
    if (!input.empty() && write(in, input.data(), input.size()) < 0)
        throw std::runtime_error("cannot write to the child");
    // A child that reads to end of file, such as cat, finishes only once this end is closed.
    close(in);
    Outcome o;
    drain(out, err, o);
    o.status = reap(pid);
    return o;
}

Outcome shell(const std::string &command) {
    return run({"/bin/sh", "-c", command});
}

namespace {

bool in_system_directory(const std::string &path) {
    for (const char *system : {"/lib/", "/lib64/", "/usr/"})
        if (path.rfind(system, 0) == 0)
            return true;
    return false;
}

} // namespace

AsNobody::AsNobody(const std::string &program) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/corvex-nobody-XXXXXX";
    // mkdtemp fills in the name in place and makes the folder with mode 0700, so nobody could not
    // enter without the chmod.
    if (!mkdtemp(pattern.data()) || chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a folder for nobody");
    dir_ = pattern;
    const auto copy = [&](const std::string &from, const std::string &name) {
        const std::string to = dir_ + "/" + name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
        return to;
    };
    program_ = copy(program, fs::path(program).filename());
    // The dynamic loader lists what the program loads, one
    // "soname => path (address)" line each.
    const Outcome listed =
        corvex::testing::run({program}, {"LD_TRACE_LOADED_OBJECTS=1"});
    std::istringstream in(listed.out);
    for (std::string name, arrow, path; in >> name >> arrow;) {
        // A line such as "/lib64/ld.so (0x7f00)" has no arrow; its second word is the address, and
        // the rest is dropped.
        if (arrow != "=>") {
            in.ignore(1024, '\n');
            continue;
        }
        in >> path;
        in.ignore(1024, '\n');
        // For "libx.so => not found" the path reads as "not" and is skipped. Copies take the
        // soname, the name the loader looks up in LD_LIBRARY_PATH.
        if (path.rfind('/', 0) == 0 && !in_system_directory(path))
            copy(path, name);
    }
}

AsNobody::~AsNobody() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

Outcome AsNobody::run(const std::vector<std::string> &args,
                      const std::string &input) const {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups",
                                     program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return corvex::testing::run(argv, {"LD_LIBRARY_PATH=" + dir_}, "", input);
}

Child::Child(const std::vector<std::string> &argv,
             const std::vector<std::string> &env) {
    pid_ = spawn(argv, env, "", out_, err_);
}

Child::~Child() {
    if (pid_ > 0)
        stop();
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            // One read may bring several lines: from "a\nb\nc" this returns "a" and leaves "b\nc"
            // for later calls.
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof buf);
        // An unfinished last line stays in pending_ and comes out through stop().
        if (n <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

Outcome Child::stop() {
    Outcome o;
    if (pid_ <= 0)
        return o;
    kill(pid_, SIGTERM);
    drain(out_, err_, o);
    o.out = pending_ + o.out;
    o.status = reap(pid_);
    // Makes a second stop(), or the destructor, do nothing instead of signalling a pid that may
    // have been reused.
    pid_ = -1;
    return o;
}

} // namespace corvex::testing
