// watch.cpp - a scan per period, compared with the last one. SIGINT and
// SIGTERM stay blocked: a poll in progress runs to its end, and the wait
// between two polls is a poll of a signalfd that sleeps without using the
// CPU and returns at once when one of them comes (or when the MQTT
// publisher has failed for good).
#include "watch.hpp"

#include "json.hpp"
#include "mqtt_config.hpp"
#include "mqtt_publisher.hpp"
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
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvex::tool {

namespace {

struct Stop {
    sigset_t signals;
    sigset_t before;
    int fd = -1;

    Stop() {
        sigemptyset(&signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals, s);
        sigprocmask(SIG_BLOCK, &signals, &before);
        fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd < 0)
            throw ReaderFailure(std::string("watch: signalfd: ") +
                                std::strerror(errno));
    }
    ~Stop() {
        // A stop signal that came while the watch was ending anyway is
        // taken here, not delivered with the old mask: the exit status
        // stays the watch's own.
        // errno stays what it was: main reports an output lost by it.
        const int error = errno;
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof info) > 0) {
        }
        close(fd);
        errno = error;
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    Stop(const Stop &) = delete;
    Stop &operator=(const Stop &) = delete;

    enum class Woken { time, signal, other };
    // Sleeps `ms`, or less when a stop signal comes or `other` (a
    // descriptor, or -1) becomes readable.
    Woken wait(long ms, int other) const {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long end =
            now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + ms;
        for (;;) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left =
                end - (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000);
            if (left <= 0)
                return Woken::time;
            pollfd p[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
            int n = poll(p, other >= 0 ? 2 : 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw ReaderFailure(std::string("watch: poll: ") +
                                    std::strerror(errno));
            if (n == 0)
                return Woken::time;
            if (p[0].revents & POLLIN) {
                // Taken, so that it is not delivered when unblocked.
                signalfd_siginfo info{};
                if (read(fd, &info, sizeof info) < 0 && errno == EINTR)
                    continue;
                return Woken::signal;
            }
            return Woken::other;
        }
    }
};

// "12:00:01.250" for people, "2026-12-22T12:00:01.250Z" for scripts and
// the broker.
std::string time_text(const timeval &tv, bool utc_iso) {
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

timeval now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

// Nobody reads the events any more: watching on would be for no one.
void flush_events() {
    if (std::fflush(stdout) != 0)
        throw OutputLost();
}

// What the watch tells: every event on standard output and, with --mqtt,
// to the broker; a reader going away and coming back likewise (its
// retained status offline and online again).
class Events {
  public:
    Events(bool json, bool with_port, MqttPublisher *mqtt)
        : json_(json), with_port_(with_port), mqtt_(mqtt) {}

    void card(std::size_t reader, const char *event, const FoundCard &card) {
        const timeval tv = now();
        if (json_) {
            JsonObject line;
            line.add("event", event).add("time", time_text(tv, true));
            card.add_fields(line);
            std::printf("%s\n", line.str().c_str());
        } else {
            // The port leads a line only when there are several readers.
            std::string id = card.id_label.empty()
                                 ? ""
                                 : ", " + card.id_label + " " + card.id;
            std::string port = with_port_ ? card.port + " " : "";
            std::printf("%s %s%-7s %s, %s%s\n", time_text(tv, false).c_str(),
                        port.c_str(), event, card.family_title.c_str(),
                        card.name.c_str(), id.c_str());
        }
        flush_events();
        if (mqtt_)
            mqtt_->event(reader, event, card, time_text(tv, true));
    }

    // The reader is open and answering, at the start.
    void reader_here(std::size_t reader) {
        if (mqtt_)
            mqtt_->reader_status(reader, true);
    }

    // The reader on `port` went away or came back: "TIME PORT reader went
    // away (WHY)", "TIME PORT reader is back"; for scripts {"event":
    // "reader-gone" or "reader-back", "time", "port", "reason"}.
    void reader_moved(std::size_t reader, bool back,
                      const Reconnecting &followed) {
        const std::string &port = followed.port();
        const timeval tv = now();
        if (json_) {
            JsonObject line;
            line.add("event", back ? "reader-back" : "reader-gone")
                .add("time", time_text(tv, true))
                .add("port", port);
            if (!back)
                line.add("reason", followed.why());
            std::printf("%s\n", line.str().c_str());
        } else if (back) {
            std::printf("%s %s reader is back\n", time_text(tv, false).c_str(),
                        port.c_str());
        } else {
            std::printf("%s %s reader went away (%s)\n",
                        time_text(tv, false).c_str(), port.c_str(),
                        followed.why().c_str());
        }
        flush_events();
        if (mqtt_)
            mqtt_->reader_status(reader, back);
    }

  private:
    bool json_;
    bool with_port_;
    MqttPublisher *mqtt_;
};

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
std::vector<FoundCard> scan_following(Reconnecting &reader, std::size_t i,
                                      Events &events) {
    if (reader.away()) {
        if (!reader.came_back())
            return {};
        events.reader_moved(i, true, reader);
    }
    try {
        return scan_cards(reader.session());
    } catch (const ReaderFailure &) {
        if (!reader.went_away())
            throw;
    }
    events.reader_moved(i, false, reader);
    return {};
}

} // namespace

void print_watch_help() {
    std::printf(
        "usage: corvex [OPTIONS] watch [--period MS] [--json] [--exec "
        "CMD]\n"
        "                              [--mqtt URL [MQTT OPTIONS]]\n"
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
        "MQTT (each event also published to a broker, QoS 1, persistent "
        "session):\n"
        "  --mqtt URL    mqtt://[user@]host[:port]/topic-prefix, or mqtts:// "
        "for TLS\n"
        "                (ports 1883 and 8883; prefix \"corvex\" when none)\n"
        "  --mqtt-ca FILE        the CA that signed the broker's certificate "
        "(mqtts;\n"
        "                        the system's CAs without it)\n"
        "  --mqtt-cert FILE, --mqtt-key FILE   a client certificate and its "
        "key\n"
        "  --mqtt-password-file FILE   the password, the file's first line; "
        "else\n"
        "                        $CORVEX_MQTT_PASSWORD (never on the command "
        "line)\n"
        "  --mqtt-queue N        events kept while the broker is away, 1 to "
        "1000000\n"
        "                        (default 1000); when full the oldest is "
        "dropped, with\n"
        "                        a warning that counts them\n"
        "  --mqtt-id ID          the watch's own topic level (default: the "
        "host name)\n"
        "  --mqtt-homeassistant  announce each reader to Home Assistant as a "
        "tag\n"
        "                        scanner (retained, homeassistant/tag/...)\n"
        "  --name NAME           a reader's topic level, once per --port in "
        "their order\n"
        "                        (default: the port's stable name, e.g. "
        "its\n"
        "                        /dev/serial/by-id name; every run of "
        "characters\n"
        "                        other than letters, digits, - _ . becomes "
        "one _)\n"
        "  topics: PREFIX/READER/event (JSON: run, seq, host, reader, port, "
        "event,\n"
        "  family, uid, card, time), PREFIX/READER/status and "
        "PREFIX/ID/status\n"
        "  (retained online/offline, the latter the last will). On SIGTERM "
        "every\n"
        "  status goes offline and what is queued is sent for up to %d s.\n"
        "\n"
        "prints: \"TIME arrived|left FAMILY, CARD, UID HEX\" per event (the "
        "port after\nTIME with several readers); \"TIME PORT reader went "
        "away (WHY)\" when a reader's\ndevice goes (its cards leave) and "
        "\"TIME PORT reader is back\" when the port opens\nagain: the "
        "watch tries it at every scan, and goes on; exit status 0 when\n"
        "interrupted, 1 when the port or the reader failed otherwise, or the "
        "broker\n(a refused login, a certificate that does not verify), 2 "
        "for a bad command line\n",
        kMqttFlushSeconds);
}

namespace {

int watch_readers(const std::vector<std::unique_ptr<Session>> &readers,
                  long period, const std::string *command, Events &events,
                  MqttPublisher *mqtt, const Stop &stop) {
    std::vector<Reconnecting> followed;
    for (const auto &reader : readers)
        followed.emplace_back(*reader);
    auto index = [&](const FoundCard &card) {
        std::size_t i = 0;
        while (i + 1 < readers.size() && readers[i]->port() != card.port)
            ++i;
        return i;
    };
    // In the order of the readers and their scans, which is the order
    // events are told in.
    std::vector<FoundCard> present;
    auto among = [](const std::vector<FoundCard> &cards, const FoundCard &c) {
        return std::any_of(cards.begin(), cards.end(),
                           [&](const auto &x) { return x.same(c); });
    };
    for (;;) {
        std::vector<FoundCard> seen;
        for (std::size_t i = 0; i < followed.size(); ++i)
            for (FoundCard &card : scan_following(followed[i], i, events))
                seen.push_back(std::move(card));
        for (const FoundCard &card : present)
            if (!among(seen, card))
                events.card(index(card), "left", card);
        std::vector<const FoundCard *> arrived;
        for (const FoundCard &card : seen)
            if (!among(present, card)) {
                events.card(index(card), "arrived", card);
                arrived.push_back(&card);
            }
        if (command && !arrived.empty()) {
            // A reader that is away keeps its number for its reopens.
            for (Reconnecting &reader : followed)
                if (!reader.away())
                    reader.session().close();
            for (const FoundCard *card : arrived)
                run_command(*command, *card, stop);
            for (Reconnecting &reader : followed)
                if (!reader.away())
                    reader.session().open();
        }
        present = std::move(seen);
        switch (stop.wait(period, mqtt ? mqtt->wake_fd() : -1)) {
        case Stop::Woken::signal:
            return 0;
        case Stop::Woken::other:
            if (auto why = mqtt->failure())
                throw ReaderFailure("watch: mqtt: " + *why);
            break;
        case Stop::Woken::time:
            break;
        }
    }
}

} // namespace

int run_watch(const Options &options, const std::vector<std::string> &args) {
    std::vector<TaskOption> known = {
        {"--period", true}, {"--json", false}, {"--exec", true}};
    known.insert(known.end(), kMqttOptions.begin(), kMqttOptions.end());
    TaskArgs parsed("watch", args, known);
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
    std::optional<MqttConfig> mqtt_options = mqtt_config(parsed, options.ports);

    Stop stop;
    // Before the readers: a TLS file that cannot be read is the command
    // line's mistake, told before anything is opened.
    std::unique_ptr<MqttPublisher> mqtt;
    if (mqtt_options)
        mqtt = make_mqtt_publisher(std::move(*mqtt_options), options.ports);
    Events events(json, options.ports.size() > 1, mqtt.get());
    try {
        std::vector<std::unique_ptr<Session>> readers;
        for (const std::string &port : options.ports) {
            readers.push_back(std::make_unique<Session>(options, port));
            readers.back()->open();
            events.reader_here(readers.size() - 1);
        }
        int status =
            watch_readers(readers, period, command, events, mqtt.get(), stop);
        if (mqtt)
            mqtt->finish();
        return status;
    } catch (const ReaderFailure &) {
        // Told offline, as at any other end, unless the broker is what
        // failed.
        if (mqtt && !mqtt->failure())
            mqtt->finish();
        throw;
    } catch (const OutputLost &) {
        if (mqtt)
            mqtt->finish();
        throw;
    }
}

} // namespace corvex::tool
