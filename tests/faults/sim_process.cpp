// sim_process.cpp - fork, serve, report.
#include "sim_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "reader.hpp"
#include "server.hpp"

namespace corvex::faults {
namespace {

// A pipe may take fewer bytes than offered, so the loop moves past what went out and tries again.
// An error, an interrupting signal included, gives false. With n == 0 it returns true and never
// touches `p`, so an empty payload needs no special case.
bool write_all(int to, const void *p, std::size_t n) {
    const auto *bytes = static_cast<const std::uint8_t *>(p);
    while (n > 0) {
        const ssize_t done = write(to, bytes, n);
        if (done <= 0) {
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// False also means end of file, which is how the parent learns that the child died. The buffer may
// then be partly filled.
bool read_all(int from, void *p, std::size_t n) {
    auto *bytes = static_cast<std::uint8_t *>(p);
    while (n > 0) {
        const ssize_t done = read(from, bytes, n);
        if (done <= 0) {
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Sent in the machine's own byte order: both ends are the same program, split by fork.
void put_u32(int to, std::uint32_t v) {
    (void)write_all(to, &v, sizeof v);
}

// The child keeps none of the test's descriptors: a copy of the port would
// keep its lock and its line alive behind the test's back.
void close_all_but(int keep1, int keep2) {
    // Numbers are gathered first and closed afterwards, because closing while walking
    // /proc/self/fd would change the listing being read.
    std::vector<int> others;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(dir)) {
            const int n = std::atoi(e->d_name);
            // Standard streams stay open. "." and ".." turn into 0 in atoi and drop out here too.
            if (n > 2 && n != keep1 && n != keep2 && n != dirfd(dir)) {
                others.push_back(n);
            }
        }
        closedir(dir);
    }
    for (const int n : others) {
        close(n);
    }
}

// The child: serve until told to stop, then report. Never returns.
[[noreturn]] void serve(const corvex::sim::Faults &faults,
                        const corvex::sim::ReaderConfig &config, int control,
                        int report) {
    // The inner block ends before _exit, which runs no destructors, so the server and the reader
    // are still destroyed.
    int code = 0;
    {
        corvex::sim::VirtualReader reader(config);
        corvex::sim::Server server(reader, faults);
        const std::string &port = server.port();
        put_u32(report, static_cast<std::uint32_t>(port.size()));
        (void)write_all(report, port.data(), port.size());
        char command = 0;
        // The loop also ends when read returns 0, once no process holds the control pipe's write
        // end; `command` is then not 'q' and the exit code is 1.
        while (read(control, &command, 1) == 1 && command != 'q') {
        }
        server.stop();
        const auto requests = server.requests();
        put_u32(report, static_cast<std::uint32_t>(requests.size()));
        for (const auto &r : requests) {
            put_u32(report, r.code);
            put_u32(report, static_cast<std::uint32_t>(r.payload.size()));
            (void)write_all(report, r.payload.data(), r.payload.size());
        }
        put_u32(report, static_cast<std::uint32_t>(server.bad_frames().size()));
        code = command == 'q' ? 0 : 1;
    }
    _exit(code); // the test framework's exit handlers belong to the parent
}

} // namespace

SimProcess::SimProcess(corvex::sim::Faults faults,
                       corvex::sim::ReaderConfig config) {
    int control[2];
    int report[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    // serve() never returns, so everything below runs in the parent alone.
    if (pid_ == 0) {
        close_all_but(control[0], report[1]);
        serve(faults, config, control[0], report[1]);
    }
    close(control[0]);
    // While the parent kept this write end, a dead child would never show as end of file and
    // read_all would block.
    close(report[1]);
    control_ = control[1];
    report_ = report[0];
    std::uint32_t size = 0;
    if (!read_all(report_, &size, sizeof size) || size == 0 || size > 4096) {
        throw std::runtime_error("the simulator did not start");
    }
    port_.resize(size);
    if (!read_all(report_, port_.data(), size)) {
        throw std::runtime_error("the simulator did not name its port");
    }
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        (void)finish();
    }
}

// Reads the whole report before waiting for the child. The soak test's 101001 requests need 8
// header bytes each, over 800 KB, far more than a pipe holds, so waiting first would leave both
// processes stuck. A second call returns an empty report.
LineReport SimProcess::finish() {
    LineReport out;
    if (pid_ <= 0) {
        return out;
    }
    const char command = 'q';
    (void)!write(control_, &command, 1);
    std::uint32_t count = 0;
    if (read_all(report_, &count, sizeof count)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t code = 0;
            std::uint32_t size = 0;
            if (!read_all(report_, &code, sizeof code) ||
                !read_all(report_, &size, sizeof size)) {
                break;
            }
            corvex::sim::Request r;
            // The code travels as 32 bits and is narrowed back here.
            r.code = static_cast<std::uint8_t>(code);
            r.payload.resize(size);
            if (size > 0 && !read_all(report_, r.payload.data(), size)) {
                break;
            }
            out.requests.push_back(std::move(r));
        }
        std::uint32_t refused = 0;
        if (read_all(report_, &refused, sizeof refused)) {
            out.refused_frames = refused;
        }
    }
    close(control_);
    close(report_);
    int status = 0;
    (void)waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor does not call finish() again.
    pid_ = -1;
    return out;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(dir);
    // With 0, 1, 2 and a port open, the listing shows five entries and the result is 4.
    return n - 1; // the directory's own descriptor
}

long resident_pages() {
    // Resident less file-backed pages: library text paged in for the first
    // time late in a run is not growth.
    long size = 0;
    long resident = 0;
    long shared = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return -1;
    }
    const int got = std::fscanf(f, "%ld %ld %ld", &size, &resident, &shared);
    std::fclose(f);
    // For example, 900 resident and 600 shared pages give 300; -1 means the figures could not be
    // read.
    return got == 3 ? resident - shared : -1;
}

} // namespace corvex::faults
