// corvex_sim_main.cpp - the corvex-sim program: a simulated reader with its
// virtual cards on a pseudo-terminal, optionally running one unmodified
// program against it through the LD_PRELOAD shim.
#include "faults.hpp"
#include "field_control.hpp"
#include "network_listener.hpp"
#include "reader.hpp"
#include "reader_config.hpp"
#include "server.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// Starts a simulated reader and keeps it serving until a signal arrives or the program it launched
// ends. main parses the options, builds the reader, blocks the signals and only then creates the
// Server, whose thread has to inherit that mask. Control socket and link are set up next; then
// either run_program forks the program with the shim preloaded, or the port is printed and main
// waits in sigwait. Once the server is gone, the card dumps are saved from the reader. The control
// form takes none of these steps: it sends one command to a simulator that is already running and
// turns the answer into an exit status.
extern char **environ;

namespace {

using namespace corvex::sim;

constexpr const char *kShimName = "libcorvex_sim_preload.so";

// Only the first part of the help: parse prints the card names, the fault options and the reader
// options after it, so the --control text can refer to a CARD list that follows.
const char *const kUsage =
    R"(usage: corvex-sim [options]
       corvex-sim run [options] -- PROGRAM [ARGS...]
       corvex-sim control PATH COMMAND...

The first form creates a pseudo-terminal with a simulated card reader on it,
prints the path of its slave side (the serial device to open), or with
--listen the URL of its TCP port, on one line, and serves until SIGINT or
SIGTERM.

The second form starts the simulator, runs PROGRAM with ARGS, and serves
until PROGRAM exits; corvex-sim then exits with PROGRAM's status (128 + the
signal number when it was killed). PROGRAM is not changed: a preloaded shim
turns its opens of /dev/ttyUSB0 into opens of the pseudo-terminal (and,
with --adapter, plays the adapter's driver for it: low latency and the
port's sysfs entries). Nothing under /dev is touched and no privileges are
needed. SIGINT and SIGTERM are passed on to PROGRAM.

The third form sends one COMMAND to the field control of a simulator
started with --control=PATH, prints its answer and exits 0 on "ok", 1
otherwise.

General:
  --help                 this text
  --device=PATH          (run) the device path to redirect instead of
                         /dev/ttyUSB0
  --control=PATH         take the field's commands at run time on a Unix
                         stream socket at PATH (removed at exit): one
                         command per line, one answer line each, "ok" or
                         "error: <why>":
                           remove CARD   take the card out of the field
                                         (or the SAM out of its slot)
                           insert CARD   put it back, its memory as it was
                           list          "ok" and the names of the cards in
                           clear         empty the field (the SAM stays)
                           restore       every configured card back
                           retap CARD    out and back in between two
                                         requests (a fresh card)
                           hold          leave requests unanswered ...
                           release       ... until this
                           once FAULT    a fault option for the next
                                         request it selects
                           count [CODE]  "ok" and how many requests (with
                                         this command code, hex) came in
  --link=PATH            make PATH a symbolic link to the port (a stable
                         name, as udev's /dev/serial/by-id links): an
                         existing link is re-pointed in one step, as when
                         a device comes back; removed at exit if it still
                         points here
)";

// The names of the card kinds, for --control's CARD.
void print_card_names() {
    std::string line = "                         CARD:";
    for (const CardKind &kind : card_kinds()) {
        // The last kind is told by its address, so card_kinds() must give the same elements on
        // each call, not a fresh copy.
        const bool last = &kind == &card_kinds().back();
        std::string word = " " + std::string(kind.name) + (last ? "" : ",");
        // The test comes before the word is added, so a line is broken ahead of the word that
        // would take it past 77 columns. Each word brings its own leading space.
        if (line.size() + word.size() > 77) {
            std::printf("%s\n", line.c_str());
            line = "                        ";
        }
        line += word;
    }
    std::printf("%s\n\n", line.c_str());
}

struct Options {
    Faults faults;
    ReaderConfig reader;
    // In device, control and link an empty string means the option was not given.
    std::string device;
    std::string control;
    std::string link;
    bool run = false;
    std::vector<std::string> program;
};

// Returns 2 so that parse and send_control can pass it straight on as the exit status; failures
// after parsing give 1 instead.
int usage_error(const std::string &message) {
    std::fprintf(stderr, "corvex-sim: %s\n(see corvex-sim --help)\n",
                 message.c_str());
    return 2;
}

// Parses argv into `opt`; returns -1 to go on, else the exit status.
int parse(int argc, char **argv, Options &opt) {
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "run") == 0) {
        opt.run = true;
        ++i;
    }
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            print_card_names();
            // fputs stops at a zero byte, so the texts behind these data() calls must be
            // zero-terminated.
            std::fputs(fault_options_help().data(), stdout);
            std::fputs("\n", stdout);
            std::fputs(reader_options_help().data(), stdout);
            return 0;
        }
        if (arg == "--") {
            if (!opt.run) {
                return usage_error("'--' only comes after 'run [options]'");
            }
            // Everything after '--' is taken as it stands, so a --help there goes to PROGRAM and
            // not to corvex-sim.
            for (++i; i < argc; ++i) {
                opt.program.emplace_back(argv[i]);
            }
            break;
        }
        if (arg.starts_with("--device=")) {
            opt.device = arg.substr(9);
            continue;
        }
        if (arg.starts_with("--link=")) {
            opt.link = arg.substr(7);
            if (opt.link.empty()) {
                return usage_error("--link needs a path");
            }
            continue;
        }
        if (arg == "--control" || arg.starts_with("--control=")) {
            if (arg == "--control" && i + 1 >= argc) {
                return usage_error("--control needs a socket path");
            }
            // The path may also be the next argument; ++i then steps over it, so that it is not
            // parsed as an option itself.
            opt.control = arg == "--control" ? argv[++i] : arg.substr(10);
            if (opt.control.empty()) {
                return usage_error("--control needs a socket path");
            }
            continue;
        }
        std::string error;
        // True means the argument was a fault option, even one with a bad value; the error text
        // tells the two apart. That is why error is declared afresh, and empty, for each argument.
        if (apply_fault_option(opt.faults, arg, error)) {
            if (!error.empty()) {
                return usage_error(error);
            }
            continue;
        }
        // Null at the end of the line, so that a reader option can tell that no separate value
        // follows it.
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        OptionResult r = apply_reader_option(opt.reader, arg, next);
        if (r.kind == OptionResult::Kind::error) {
            return usage_error(r.message);
        }
        if (r.kind == OptionResult::Kind::unknown) {
            return usage_error("unknown option " + std::string(arg));
        }
        // consumed includes the option itself and the loop adds one as well: an option with a
        // separate value consumes 2, so i moves by 1 here and by 1 in the loop header.
        i += r.consumed - 1;
    }
    // These checks wait until all arguments are read, because they depend on combinations that can
    // come in any order.
    if (opt.run && opt.program.empty()) {
        return usage_error("run needs '-- PROGRAM [ARGS...]'");
    }
    if (opt.run && opt.reader.listen) {
        return usage_error("--listen serves the first form only: the "
                           "program of 'run' opens the pseudo-terminal");
    }
    // 0 is taken by --help as a finished run, so going on needs a negative value.
    return -1;
}

// The shim sits next to the executable in the build tree, and in the
// private library directory once installed (a shared object has no place
// among the commands), which lies the same way from the installed
// executable whatever the prefix.
std::string find_shim() {
    std::error_code ec;
    // The link gives the executable's real path, which argv[0] need not do when the program was
    // found through PATH. With ec nothing is thrown; an empty result means not found.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    for (const std::filesystem::path &dir :
         {self.parent_path(),
          self.parent_path() / CORVEX_SIM_INSTALLED_SHIM_DIR}) {
        auto shim = dir / kShimName;
        if (std::filesystem::exists(shim, ec)) {
            // Normalising drops the detours of a relative directory: /usr/bin/../lib/x becomes
            // /usr/lib/x.
            return shim.lexically_normal().string();
        }
    }
    return {};
}

std::vector<std::string> child_environment(const Options &opt,
                                           const std::string &port,
                                           const std::string &adapter,
                                           const std::string &shim) {
    std::vector<std::string> env;
    std::string preload = shim;
    // A sanitized program wants its sanitizer runtime first among the
    // loaded libraries and refuses to start behind a preloaded one. The
    // shim wraps no allocation, so the order does not matter here.
    std::string asan = "verify_asan_link_order=0";
    for (char **e = environ; *e != nullptr; ++e) {
        std::string_view kv = *e;
        if (kv.starts_with("LD_PRELOAD=")) {
            // An LD_PRELOAD the user has set is kept behind the shim; an empty one is skipped, as
            // it would only leave a trailing colon.
            if (kv.size() > 11) {
                preload += ':';
                preload += kv.substr(11);
            }
        } else if (kv.starts_with("ASAN_OPTIONS=")) {
            // The user's options stay and ours goes last, so that it wins over an earlier setting
            // of the same flag: detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0.
            asan = std::string(kv.substr(13)) + ":" + asan;
        } else if (!kv.starts_with("CORVEX_SIM_PORT=") &&
                   !kv.starts_with("CORVEX_SIM_ADAPTER=") &&
                   !(kv.starts_with("CORVEX_SIM_DEVICE=") &&
                     !opt.device.empty())) {
            // Port and adapter values inherited from an outer simulator are dropped, since they
            // would name the wrong port. An inherited CORVEX_SIM_DEVICE still counts unless
            // --device replaces it.
            env.emplace_back(kv);
        }
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("CORVEX_SIM_PORT=" + port);
    if (!opt.device.empty()) {
        env.push_back("CORVEX_SIM_DEVICE=" + opt.device);
    }
    if (!adapter.empty()) {
        env.push_back("CORVEX_SIM_ADAPTER=" + adapter);
    }
    return env;
}

// The pointers lead into the strings, which must therefore outlive the result and stay unchanged.
// exec finds the end of the list by the final null.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Runs the program and returns its exit status for corvex-sim to pass on.
int run_program(Options &opt, const std::string &port,
                const std::string &adapter, const sigset_t &blocked,
                const sigset_t &old_mask) {
    std::string shim = find_shim();
    if (shim.empty()) {
        std::fprintf(stderr,
                     "corvex-sim: %s not found next to corvex-sim nor in "
                     "%s from it\n",
                     kShimName, CORVEX_SIM_INSTALLED_SHIM_DIR);
        return 127;
    }
    // Everything that allocates memory is done before the fork, because the child may not
    // allocate.
    std::vector<std::string> env = child_environment(opt, port, adapter, shim);
    std::vector<char *> envp = c_strings(env);
    std::vector<char *> args = c_strings(opt.program);

    pid_t pid = fork();
    if (pid < 0) {
        std::perror("corvex-sim: fork");
        return 127;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the server
        // thread's locks do not exist in the child.
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        // Returns only on failure. PATH is searched as corvex-sim has it, not as envp does.
        execvpe(args[0], args.data(), envp.data());
        const char msg[] = "corvex-sim: cannot run the program\n";
        (void)!write(2, msg, sizeof msg - 1);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    for (;;) {
        int sig = 0;
        // SIGCHLD has been blocked since before the fork, so even a program that ends at once
        // leaves it pending for this call.
        sigwait(&blocked, &sig);
        if (sig == SIGCHLD) {
            int status = 0;
            // SIGCHLD also arrives when the program is merely stopped or continued; waitpid then
            // returns 0 and the loop goes on.
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (WIFEXITED(status)) {
                    return WEXITSTATUS(status);
                }
                // What did not exit was killed by a signal: SIGTERM, number 15, gives 143.
                return 128 + WTERMSIG(status);
            }
        } else {
            // Passing the signal on does not end the loop: the program decides how to react, and
            // the simulator serves it until it exits.
            kill(pid, sig);
        }
    }
}

// Points `link` at `port`: a new link beside it renamed over it, so that
// the name never goes missing or points anywhere else in between.
bool point_link(const std::string &link, const std::string &port,
                std::string &error) {
    // The process number keeps two simulators that start together from using the same temporary
    // name.
    const std::string fresh = link + ".new-" + std::to_string(getpid());
    ::unlink(fresh.c_str());
    if (::symlink(port.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), link.c_str()) != 0) {
        // The message is put together before the unlink below, which could overwrite errno.
        error = "--link: cannot point " + link + " at " + port + ": " +
                std::strerror(errno);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// Removes the link unless another simulator has re-pointed it since.
void drop_link(const std::string &link, const std::string &port) {
    std::error_code ec;
    // If the link is missing or is no longer a symbolic link, ec is set and nothing is removed.
    if (std::filesystem::read_symlink(link, ec).string() == port && !ec) {
        ::unlink(link.c_str());
    }
}

// `corvex-sim control PATH COMMAND...`
int send_control(int argc, char **argv) {
    if (argc < 4) {
        return usage_error("usage: corvex-sim control PATH COMMAND...");
    }
    // The words are joined with single spaces, so a command such as "remove CARD" needs no quotes
    // in the shell.
    std::string command;
    for (int i = 3; i < argc; ++i) {
        if (i > 3) {
            command += ' ';
        }
        command += argv[i];
    }
    std::string error;
    std::optional<std::string> answer =
        send_field_command(argv[2], command, error);
    if (!answer) {
        std::fprintf(stderr, "corvex-sim: control: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", answer->c_str());
    // Some answers carry data after "ok", hence the second test; its space keeps longer words that
    // begin with "ok" from passing.
    const bool ok = *answer == "ok" || answer->starts_with("ok ");
    // Output that could not be written counts as a failure too, even if the simulator answered
    // "ok".
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
        return send_control(argc, argv);
    }
    Options opt;
    if (int status = parse(argc, argv, opt); status >= 0) {
        return status;
    }
    std::string error;
    std::unique_ptr<VirtualReader> reader = make_reader(opt.reader, error);
    if (!reader) {
        std::fprintf(stderr, "corvex-sim: %s\n", error.c_str());
        return 1;
    }

    // Signals are taken with sigwait on this thread; the server thread
    // inherits the mask and never sees them.
    sigset_t blocked;
    // Kept for run_program: a signal mask survives exec, so without restoring it the program would
    // start with SIGINT and SIGTERM blocked.
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // Only run waits for a child. In the first form any signal in this set ends the simulator.
    if (opt.run) {
        sigaddset(&blocked, SIGCHLD);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    // Nobody reads the records of a standalone simulator, and a soak of
    // many exchanges must not grow its memory.
    opt.faults.line.record = false;
    int status = 0;
    {
        // The block makes sure that control and then the server are destroyed before the dumps are
        // read from the reader. The control object is declared after the server it works on, so it
        // goes first.
        Server server(*reader, opt.faults);
        std::optional<FieldControl> control;
        if (!opt.control.empty()) {
            try {
                control.emplace(server, opt.control);
            } catch (const std::runtime_error &e) {
                std::fprintf(stderr, "corvex-sim: %s\n", e.what());
                return 1;
            }
        }
        if (!opt.link.empty() && !point_link(opt.link, server.port(), error)) {
            std::fprintf(stderr, "corvex-sim: %s\n", error.c_str());
            return 1;
        }
        if (opt.run) {
            status = run_program(
                opt, server.port(),
                server.adapter() != nullptr ? server.adapter()->dir() : "",
                blocked, old_mask);
        } else {
            std::optional<NetworkListener> listener;
            if (opt.reader.listen) {
                try {
                    listener.emplace(server.port(), *opt.reader.listen);
                } catch (const std::system_error &e) {
                    std::fprintf(stderr, "corvex-sim: --listen: %s\n",
                                 e.what());
                    return 1;
                }
            }
            std::printf("%s\n", listener ? listener->url().c_str()
                                         : server.port().c_str());
            // Into a pipe stdout is fully buffered, so without the flush a script waiting for this
            // line would hang while the simulator sits in sigwait.
            std::fflush(stdout);
            int sig = 0;
            sigwait(&blocked, &sig);
        }
        if (!opt.link.empty()) {
            drop_link(opt.link, server.port());
        }
    }
    if (!save_reader_dumps(*reader, opt.reader, error)) {
        std::fprintf(stderr, "corvex-sim: %s\n", error.c_str());
        // A failed save turns success into 1 but does not hide a status the program itself has
        // failed with.
        if (status == 0) {
            status = 1;
        }
    }
    return status;
}
