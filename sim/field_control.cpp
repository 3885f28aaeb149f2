// field_control.cpp - the control socket's commands, its serving thread and
// its client.
#include "field_control.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace corvex::sim {

namespace {

// A command line is a few words; anything longer is not one.
constexpr std::size_t kMaxLine = 256;
// Further connections are accepted and closed at once by run().
constexpr std::size_t kMaxClients = 16;
constexpr const char *kVerbs = "remove, insert, retap, list, clear, restore, "
                               "hold, release, once, count";

// Cuts at spaces, tabs and carriage returns, so a line that ended in CR LF still parses. The views
// point into `line`; a blank line gives no words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() &&
               (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
            ++at;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' &&
               line[end] != '\r') {
            ++end;
        }
        if (end > at) {
            out.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return out;
}

std::string card_names() {
    std::string names;
    for (const CardKind &k : card_kinds()) {
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    }
    return names;
}

const char *where(const CardKind &kind) {
    return kind.answers == Answers::contact ? "the SAM slot" : "the field";
}

// Checks the name and the configuration before anything moves, so each refusal gets its own text.
// A verb that is neither retap nor remove is taken as insert, so the caller has to check it first.
std::string move_card(VirtualReader &reader, std::string_view verb,
                      std::string_view name) {
    const CardKind *kind = kind_named(name);
    if (kind == nullptr) {
        return "error: unknown card '" + std::string(name) + "' (" +
               card_names() + ")";
    }
    if (!reader.configured(kind->place)) {
        return "error: no " + std::string(name) +
               " card was configured when the simulator started";
    }
    if (verb == "retap") {
        // The insert runs only when the remove succeeded, so retap does not put in a card that was
        // out.
        return reader.remove(kind->place) && reader.insert(kind->place)
                   ? "ok"
                   : "error: " + std::string(name) + " is not in " +
                         where(*kind);
    }
    if (verb == "remove") {
        return reader.remove(kind->place) ? "ok"
                                          : "error: " + std::string(name) +
                                                " is not in " + where(*kind);
    }
    return reader.insert(kind->place)
               ? "ok"
               : "error: " + std::string(name) + " is in " + where(*kind) +
                     " already";
}

// Reports failure through `error` alone and does not clear it, so callers pass it in empty. The
// limit leaves room for the terminating zero: with the 108 bytes Linux gives sun_path, 107
// characters fit.
sockaddr_un address_of(const std::string &path, std::string &error) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) {
        error = "the socket path must hold 1 to " +
                std::to_string(sizeof a.sun_path - 1) + " characters";
        return a;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// Reads errno, so it has to run before close() or another call that may change it.
std::string system_error(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// A socket at `path` that nobody listens on any more.
bool stale_socket(const sockaddr_un &a) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    // A socket file that outlived its listener answers with ECONNREFUSED. Any other outcome counts
    // as still in use, so the file is kept. errno is read before close() can change it.
    const bool refused =
        ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 &&
        errno == ECONNREFUSED;
    ::close(s);
    return refused;
}

// Reads a hex number up to FF: 1d gives 29, while 100 is too large and 0x1d fails because parsing
// stops at the x.
bool number_from(std::string_view text, std::size_t &out) {
    unsigned long v = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || end != text.data() + text.size() || v > 0xFF) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

// Handles the verbs that act on the server itself and passes every other line, a blank one too, to
// field_command, which also words the error for unknown verbs. The answer carries no newline;
// run() adds it.
std::string control_command(Server &server, std::string_view line) {
    std::vector<std::string_view> w = words(line);
    const std::string_view verb = w.empty() ? "" : w[0];
    if (verb == "hold" || verb == "release") {
        if (w.size() != 1) {
            return "error: " + std::string(verb) + " takes no argument";
        }
        verb == "hold" ? server.hold() : server.release();
        return "ok";
    }
    if (verb == "count") {
        std::size_t code = 0;
        if (w.size() == 1) {
            return "ok " + std::to_string(server.request_count());
        }
        if (w.size() != 2 || !number_from(w[1], code)) {
            return "error: count takes a command code (hex, e.g. 1d) or "
                   "nothing";
        }
        return "ok " +
               std::to_string(server.count(static_cast<std::uint8_t>(code)));
    }
    if (verb == "once") {
        Faults faults;
        std::string error;
        // A true result alone is not enough, since a malformed value also returns true and fills
        // `error`. Line-wide options such as --line-speed add no rule, so the rule count refuses
        // them.
        if (w.size() != 2 || !apply_fault_option(faults, w[1], error) ||
            !error.empty() || faults.rules.size() != 1) {
            return "error: once takes one fault option (e.g. --no-reply@4b)" +
                   (error.empty() ? "" : ": " + error);
        }
        server.once(faults.rules[0]);
        return "ok";
    }
    return server.inspect<VirtualReader>(
        [&](VirtualReader &r) { return field_command(r, line); });
}

std::string field_command(VirtualReader &reader, std::string_view line) {
    std::vector<std::string_view> w = words(line);
    if (w.empty()) {
        return "error: empty command (" + std::string(kVerbs) + ")";
    }
    const std::string_view verb = w[0];
    if (verb == "remove" || verb == "insert" || verb == "retap") {
        if (w.size() != 2) {
            return "error: " + std::string(verb) + " takes one card name";
        }
        return move_card(reader, verb, w[1]);
    }
    if (verb != "list" && verb != "clear" && verb != "restore") {
        return "error: unknown command '" + std::string(verb) + "' (" +
               std::string(kVerbs) + ")";
    }
    if (w.size() != 1) {
        return "error: " + std::string(verb) + " takes no argument";
    }
    std::string answer = "ok";
    for (const CardKind &k : card_kinds()) {
        if (verb == "list" && reader.present(k.place)) {
            answer += ' ';
            answer += k.name;
        } else if (verb == "clear" && k.answers != Answers::contact) {
            // Cards in the SAM slot stay. The results of remove and insert are ignored in this
            // loop, so a card already out or in is no error.
            reader.remove(k.place);
        } else if (verb == "restore") {
            reader.insert(k.place);
        }
    }
    return answer;
}

FieldControl::FieldControl(Server &server, std::string path)
    : server_(server), path_(std::move(path)) {
    std::string error;
    const sockaddr_un a = address_of(path_, error);
    if (!error.empty()) {
        throw std::runtime_error("--control: " + error);
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        // lstat does not follow links, so a symbolic link counts as not a socket. Only a socket
        // file that refuses connections is replaced; anything else at the path stops the start.
        if (!S_ISSOCK(st.st_mode) || !stale_socket(a)) {
            throw std::runtime_error("--control: " + path_ +
                                     (S_ISSOCK(st.st_mode)
                                          ? " is another simulator's socket"
                                          : " exists and is not a socket"));
        }
        ::unlink(path_.c_str());
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0 ||
        ::bind(listen_, reinterpret_cast<const sockaddr *>(&a), sizeof a) !=
            0 ||
        ::listen(listen_, 8) != 0 || ::lstat(path_.c_str(), &st) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::string why = system_error("--control: cannot listen at " + path_);
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
        if (listen_ >= 0) {
            ::close(listen_);
        }
        throw std::runtime_error(why);
    }
    // Lets the destructor remove the path only while it still names this socket, not a file put
    // there since. The thread starts last, because run() uses `listen_` and `wake_` from its first
    // poll.
    inode_ = st.st_ino;
    thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends the poll in run(). The join has to come before the descriptors are
// closed, or the thread could still poll or accept on closed ones.
FieldControl::~FieldControl() {
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listen_);
    for (int fd : wake_) {
        ::close(fd);
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

// One thread serves all clients, so their commands run one after another. Each round polls the
// wake pipe at position 0, the listening socket at 1 and client i at i + 2; new clients join only
// at the end of a round, which keeps these positions valid.
void FieldControl::run() {
    struct Client {
        int fd;
        std::string pending;
    };
    std::vector<Client> clients;
    auto drop = [&](std::size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const Client &c : clients) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Clients first, from the last, so that dropping one leaves the
        // indexes of those still to look at as they were.
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (fds[i + 2].revents == 0) {
                continue;
            }
            char buf[512];
            ssize_t n = ::recv(clients[i].fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                drop(i);
                continue;
            }
            Client &c = clients[i];
            // A read may bring part of a line or several lines, so the rest waits in `pending`:
            // li, then st and a newline, run list once.
            c.pending.append(buf, static_cast<std::size_t>(n));
            bool keep = true;
            for (std::size_t nl;
                 keep && (nl = c.pending.find('\n')) != std::string::npos;) {
                std::string line = c.pending.substr(0, nl);
                c.pending.erase(0, nl + 1);
                std::string answer = line.size() > kMaxLine
                                         ? "error: line longer than " +
                                               std::to_string(kMaxLine) +
                                               " characters"
                                         : control_command(server_, line);
                answer += '\n';
                // Does not wait and raises no SIGPIPE. An answer that does not go out whole drops
                // the client, so one that stops reading cannot hold up the others.
                keep = ::send(c.fd, answer.data(), answer.size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT) ==
                       static_cast<ssize_t>(answer.size());
            }
            // Bounds the text kept for a client that sends no newline; with `keep` still true,
            // `pending` holds only an unfinished line here.
            if (keep && c.pending.size() > kMaxLine) {
                const char refusal[] = "error: line too long\n";
                (void)::send(c.fd, refusal, sizeof refusal - 1,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
                keep = false;
            }
            if (!keep) {
                drop(i);
            }
        }
        if (fds[1].revents != 0) {
            int fd = ::accept4(listen_, nullptr, nullptr,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
            // Accepted even when full, because a connection left waiting would keep `listen_`
            // readable and make poll return again and again.
            if (fd >= 0 && clients.size() >= kMaxClients) {
                ::close(fd);
            } else if (fd >= 0) {
                clients.push_back({fd, {}});
            }
        }
    }
    for (const Client &c : clients) {
        ::close(c.fd);
    }
}

// Sends one line and returns the first line of the answer, also when that line reports an error
// from the simulator. nullopt means that no answer came; `error` then holds the reason and must be
// empty at the call.
std::optional<std::string> send_field_command(const std::string &path,
                                              std::string_view command,
                                              std::string &error) {
    const sockaddr_un a = address_of(path, error);
    if (!error.empty()) {
        return std::nullopt;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 ||
        ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        error = system_error("cannot connect to " + path);
        if (s >= 0) {
            ::close(s);
        }
        return std::nullopt;
    }
    std::string line(command);
    line += '\n';
    std::string answer;
    bool done = ::send(s, line.data(), line.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(line.size());
    if (!done) {
        error = system_error("cannot send to " + path);
    }
    // One limit for the whole answer, so a peer that sends a byte now and then cannot stretch it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done && answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{s, POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        // The order matters: poll would take a negative time as no limit, and recv could block if
        // poll had not seen data first. Once more than 4 * 256 = 1024 characters have come without
        // a newline, the next read gives up.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 ||
            (n = ::recv(s, buf, sizeof buf, 0)) <= 0 ||
            answer.size() > 4 * kMaxLine) {
            error = "no answer from the simulator at " + path;
            done = false;
            break;
        }
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(s);
    if (!done) {
        return std::nullopt;
    }
    return answer.substr(0, answer.find('\n'));
}

} // namespace corvex::sim
