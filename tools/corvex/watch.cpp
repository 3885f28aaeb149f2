// watch.cpp - a scan per period, compared with the last one. SIGINT and
// SIGTERM stay blocked: a poll in progress runs to its end, and the wait
// between two polls is a sigtimedwait that sleeps without using the CPU and
// returns at once when one of them comes.
#include "watch.hpp"

#include "json.hpp"
#include "reconnect.hpp"
#include "scan.hpp"
#include "task_args.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvex::tool {

namespace {

struct Stop {
    sigset_t signals;
    sigset_t before;

    Stop() {
        sigemptyset(&signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals, s);
        sigprocmask(SIG_BLOCK, &signals, &before);
    }
    ~Stop() { sigprocmask(SIG_SETMASK, &before, nullptr); }

    // Sleeps `ms`; true when a stop signal came instead.
    bool wait(long ms) const {
        timespec t{ms / 1000, (ms % 1000) * 1'000'000};
        for (;;) {
            if (sigtimedwait(&signals, nullptr, &t) >= 0)
                return true;
            if (errno == EAGAIN)
                return false;
            // EINTR: another signal; the time left is not known, so the
            // period starts over, which only delays the next poll.
        }
    }
};

// "12:00:01.250" for people, "2026-12-22T12:00:01.250Z" for scripts.
std::string now(bool utc_iso) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm parts{};
    if (utc_iso)
        gmtime_r(&tv.tv_sec, &parts);
    else
        localtime_r(&tv.tv_sec, &parts);
    char text[40];
    std::strftime(text, sizeof text, utc_iso ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S",
                  &parts);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03u",
                  static_cast<unsigned>(tv.tv_usec / 1000) % 1000);
    return std::string(text) + ms + (utc_iso ? "Z" : "");
}

// The port leads a line for people only when there are several readers.
void report(const char *event, const FoundCard &card, bool json,
            bool with_port) {
    if (json) {
        JsonObject line;
        line.add("event", event).add("time", now(true));
        card.add_fields(line);
        std::printf("%s\n", line.str().c_str());
    } else {
        std::string id =
            card.id_label.empty() ? "" : ", " + card.id_label + " " + card.id;
        std::string port = with_port ? card.port + " " : "";
        std::printf("%s %s%-7s %s, %s%s\n", now(false).c_str(), port.c_str(),
                    event, card.family_title.c_str(), card.name.c_str(),
                    id.c_str());
    }
    // Nobody reads the events any more: watching on would be for no one.
    if (std::fflush(stdout) != 0)
        throw OutputLost();
}

// The reader on `port` went away or came back: "TIME PORT reader went away
// (WHY)", "TIME PORT reader is back"; for scripts {"event": "reader-gone" or
// "reader-back", "time", "port", "reason"}.
void report_reader(bool back, const Reconnecting &reader, bool json) {
    const std::string &port = reader.port();
    if (json) {
        JsonObject line;
        line.add("event", back ? "reader-back" : "reader-gone")
            .add("time", now(true))
            .add("port", port);
        if (!back)
            line.add("reason", reader.why());
        std::printf("%s\n", line.str().c_str());
    } else if (back) {
        std::printf("%s %s reader is back\n", now(false).c_str(), port.c_str());
    } else {
        std::printf("%s %s reader went away (%s)\n", now(false).c_str(),
                    port.c_str(), reader.why().c_str());
    }
    if (std::fflush(stdout) != 0)
        throw OutputLost();
}

// The command of --exec, through the shell, the card in its environment
// only: nothing of the card's ever becomes part of the command line.
void run_command(const std::string &command, const FoundCard &card,
                 const Stop &stop) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string_view kv = *e;
        if (!kv.starts_with("CORVEX_UID=") && !kv.starts_with("CORVEX_CARD=") &&
            !kv.starts_with("CORVEX_FAMILY=") &&
            !kv.starts_with("CORVEX_EVENT="))
            env.emplace_back(kv);
    }
    env.push_back("CORVEX_EVENT=arrived");
    env.push_back("CORVEX_UID=" + card.id);
    env.push_back("CORVEX_CARD=" + card.name);
    env.push_back("CORVEX_FAMILY=" + card.family);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = fork();
    if (pid < 0)
        throw ReaderFailure(std::string("watch: --exec: cannot start: ") +
                            std::strerror(errno));
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &stop.before, nullptr);
        execve(argv[0], const_cast<char *const *>(argv), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::fprintf(stderr,
                     "corvex: watch: --exec: the command exited with "
                     "status %d\n",
                     WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::fprintf(stderr,
                     "corvex: watch: --exec: the command was killed "
                     "by signal %d\n",
                     WTERMSIG(status));
}

// One scan of a reader that may go away and come back: a reader whose
// device went away has no cards (they are told as left), is told gone,
// and is opened again at each later scan until it is back.
std::vector<FoundCard> scan_following(Reconnecting &reader, bool json) {
    if (reader.away()) {
        if (!reader.came_back())
            return {};
        report_reader(true, reader, json);
    }
    try {
        return scan_cards(reader.session());
    } catch (const ReaderFailure &) {
        if (!reader.went_away())
            throw;
    }
    report_reader(false, reader, json);
    return {};
}

} // namespace

void print_watch_help() {
    std::printf(
        "usage: corvex [OPTIONS] watch [--period MS] [--json] [--exec "
        "CMD]\n"
        "\n"
        "Reports cards arriving in the field (and the SAM slot) and leaving "
        "it,\none line per event, until interrupted (SIGINT, SIGTERM): the "
        "cards there at\nthe start arrive first. Every period it scans "
        "each reader (--port, once per\nreader) as `corvex scan` does; "
        "between two scans it sleeps and uses no CPU.\nA card is the same "
        "card while its reader, family, kind and identifier\nstay the same "
        "(corvex_card_same).\n"
        "\n"
        "options:\n"
        "  --period MS   time between two scans, 20 to 3600000 ms (default "
        "500)\n"
        "  --json        one JSON object per event: {\"event\": \"arrived\" "
        "or \"left\",\n"
        "                \"time\": UTC, then the card's fields as scan "
        "--json gives them}\n"
        "  --exec CMD    run CMD with /bin/sh for every arrival, the port let "
        "go\n"
        "                meanwhile (CMD may use the reader) and the next scan "
        "after it\n"
        "                ends; the card is in its environment, never in the "
        "command\n"
        "                line: CORVEX_EVENT=arrived, CORVEX_UID (hex, as "
        "scan shows it;\n"
        "                empty for a card without one), CORVEX_CARD, "
        "CORVEX_FAMILY\n"
        "\n"
        "prints: \"TIME arrived|left FAMILY, CARD, UID HEX\" per event (the "
        "port after\nTIME with several readers); \"TIME PORT reader went "
        "away (WHY)\" when a reader's\ndevice goes (its cards leave) and "
        "\"TIME PORT reader is back\" when the port opens\nagain: the "
        "watch tries it at every scan, and goes on; exit status 0 when\n"
        "interrupted, 1 when the port or the reader failed otherwise\n");
}

int run_watch(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed("watch", args,
                    {{"--period", true}, {"--json", false}, {"--exec", true}});
    if (!parsed.words().empty())
        throw UsageError("watch takes no arguments, got '" + parsed.words()[0] +
                         "'");
    long period = 500;
    if (const std::string *p = parsed.value("--period"))
        period = static_cast<long>(parse_number("--period", *p, 20, 3600000));
    const std::string *command = parsed.value("--exec");
    if (command && command->empty())
        throw UsageError("watch: --exec needs a command");
    const bool json = parsed.has("--json");

    Stop stop;
    std::vector<std::unique_ptr<Session>> readers;
    std::vector<Reconnecting> followed;
    for (const std::string &port : options.ports) {
        readers.push_back(std::make_unique<Session>(options, port));
        readers.back()->open();
    }
    for (const auto &reader : readers)
        followed.emplace_back(*reader);
    const bool with_port = readers.size() > 1;
    // In the order of the readers and their scans, which is the order
    // events are told in.
    std::vector<FoundCard> present;
    auto among = [](const std::vector<FoundCard> &cards, const FoundCard &c) {
        return std::any_of(cards.begin(), cards.end(),
                           [&](const auto &x) { return x.same(c); });
    };
    for (;;) {
        std::vector<FoundCard> seen;
        for (Reconnecting &reader : followed)
            for (FoundCard &card : scan_following(reader, json))
                seen.push_back(std::move(card));
        for (const FoundCard &card : present)
            if (!among(seen, card))
                report("left", card, json, with_port);
        std::vector<const FoundCard *> arrived;
        for (const FoundCard &card : seen)
            if (!among(present, card)) {
                report("arrived", card, json, with_port);
                arrived.push_back(&card);
            }
        if (command && !arrived.empty()) {
            for (const auto &reader : readers)
                reader->close();
            for (const FoundCard *card : arrived)
                run_command(*command, *card, stop);
            for (const auto &reader : readers)
                reader->open();
            followed.clear();
            for (const auto &reader : readers)
                followed.emplace_back(*reader);
        }
        present = std::move(seen);
        if (stop.wait(period))
            return 0;
    }
}

} // namespace corvex::tool
