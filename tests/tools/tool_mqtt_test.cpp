// tool_mqtt_test.cpp - `corvex watch --mqtt` against a real Mosquitto
// broker started here on the loopback address (a plain listener, a TLS one
// with a CA made by openssl for the test, a password file), corvex-sim
// processes whose field control takes cards out and puts them back, and a
// libmosquitto subscriber in the test: what arrives, in which order, with
// which sequence numbers, while the broker is there and while it is away,
// and how a refused login or certificate ends the watch.
#include "tool.hpp"

#include "field_control.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using corvex::testing::Child;
using corvex::testing::corvex;
using corvex::testing::Outcome;
using corvex::testing::Scratch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char *kUser = "door";
constexpr const char *kPassword = "Pw-9f3c1e-never-shown";

std::string program(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return std::string(dir) + name;
    return "";
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return up;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// A private Mosquitto: its files in `dir`, a plain and a TLS listener on
// free ports, logins from a password file, the state kept on disk across a
// restart (the persistent sessions, their queued messages, the retained
// ones).
class Broker {
  public:
    explicit Broker(const Scratch &files) : files_(files) {
        const std::string secrets = files_.path("passwd");
        write_file(secrets, std::string(kUser) + ":" + kPassword + "\n");
        // Hashed in place: the password goes on no command line.
        Outcome hashed =
            corvex::testing::run({program("mosquitto_passwd"), "-U", secrets});
        if (hashed.status != 0)
            throw std::runtime_error("mosquitto_passwd: " + hashed.err);
        make_certificates();
        for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
            port_ = free_port();
            tls_port_ = free_port();
            write_config();
            if (!start() && attempt == 2)
                throw std::runtime_error("mosquitto did not start: " + log_);
        }
    }

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    std::string file(const std::string &name) const {
        return files_.path(name);
    }

    // SIGTERM (it writes its state), then the same broker again.
    void stop() {
        Outcome o = process_->stop();
        log_ += o.err;
        process_.reset();
    }
    bool start() {
        process_.emplace(std::vector<std::string>{
            program("mosquitto"), "-c", files_.path("mosquitto.conf")});
        for (int i = 0; i < 500; ++i) {
            if (listening(port_) && listening(tls_port_))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        stop();
        return false;
    }

  private:
    void make_certificates() {
        const std::string dir = files_.path("");
        auto openssl = [&](const std::string &args) {
            Outcome o = corvex::testing::shell("cd '" + dir + "' && openssl " +
                                               args + " 2>&1");
            if (o.status != 0)
                throw std::runtime_error("openssl " + args + ": " + o.out);
        };
        const std::string key =
            "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        for (const char *ca : {"ca", "other-ca"})
            openssl("req -x509 " + key + "-keyout " + ca + ".key -out " + ca +
                    ".crt -days 2 -subj /CN=corvex-test-" + ca);
        write_file(files_.path("server.ext"),
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        for (const char *who : {"server", "client"}) {
            const std::string w = who;
            openssl("req " + key + "-keyout " + w + ".key -out " + w +
                    ".csr -subj /CN=" + w);
            openssl("x509 -req -in " + w +
                    ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " + w +
                    ".crt -days 2" +
                    (w == "server" ? " -extfile server.ext" : ""));
        }
    }

    void write_config() {
        write_file(files_.path("mosquitto.conf"),
                   "per_listener_settings false\n"
                   "allow_anonymous false\n"
                   "password_file " +
                       files_.path("passwd") +
                       "\n"
                       "persistence true\n"
                       "persistence_location " +
                       files_.path("") +
                       "/\n"
                       // The test's files are root's alone: no change of
                       // user when started as root.
                       "user root\n"
                       "listener " +
                       std::to_string(port_) +
                       " 127.0.0.1\n"
                       "listener " +
                       std::to_string(tls_port_) +
                       " 127.0.0.1\n"
                       "cafile " +
                       files_.path("ca.crt") + "\ncertfile " +
                       files_.path("server.crt") + "\nkeyfile " +
                       files_.path("server.key") +
                       "\nrequire_certificate true\n");
    }

    const Scratch &files_;
    int port_ = 0, tls_port_ = 0;
    std::optional<Child> process_;
    std::string log_;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A subscriber in a session of its own (persistent when given an id):
// every message on `filter`, QoS 1, as it comes.
class Subscriber {
  public:
    Subscriber(int port, const std::string &filter, const std::string &id = "")
        : filter_(filter) {
        mosquitto_lib_init();
        client_ =
            mosquitto_new(id.empty() ? nullptr : id.c_str(), id.empty(), this);
        mosquitto_username_pw_set(client_, kUser, kPassword);
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_callback_set(
            client_, [](mosquitto *m, void *self, int rc) {
                if (rc == 0)
                    mosquitto_subscribe(
                        m, nullptr,
                        static_cast<Subscriber *>(self)->filter_.c_str(), 1);
            });
        mosquitto_subscribe_callback_set(
            client_, [](mosquitto *, void *self, int, int, const int *) {
                auto &s = *static_cast<Subscriber *>(self);
                std::lock_guard lock(s.mutex_);
                s.subscribed_ = true;
                s.changed_.notify_all();
            });
        mosquitto_message_callback_set(
            client_, [](mosquitto *, void *self, const mosquitto_message *m) {
                auto &s = *static_cast<Subscriber *>(self);
                std::lock_guard lock(s.mutex_);
                s.messages_.push_back(
                    {m->topic,
                     std::string(static_cast<const char *>(m->payload),
                                 static_cast<std::size_t>(m->payloadlen)),
                     m->retain});
                s.changed_.notify_all();
            });
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the subscriber cannot connect");
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 10s, [&] { return subscribed_; }))
            throw std::runtime_error("the subscriber is not subscribed");
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    std::optional<Message> next(std::chrono::seconds within = 10s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within,
                               [&] { return !messages_.empty(); }))
            return std::nullopt;
        Message m = messages_.front();
        messages_.pop_front();
        return m;
    }
    // The messages until (and with) the first one `last` accepts.
    template <class Last>
    std::vector<Message> until(Last last, std::chrono::seconds within = 30s) {
        std::vector<Message> got;
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            auto m = next(std::chrono::duration_cast<std::chrono::seconds>(
                end - std::chrono::steady_clock::now() + 1s));
            if (!m)
                break;
            got.push_back(*m);
            if (last(*m))
                return got;
        }
        ADD_FAILURE() << "the awaited message did not come; " << got.size()
                      << " others did";
        return got;
    }

  private:
    std::string filter_;
    mosquitto *client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::deque<Message> messages_;
};

long long seq_of(const std::string &payload) {
    std::smatch m;
    return std::regex_search(payload, m, std::regex(R"("seq": (\d+))"))
               ? std::stoll(m[1])
               : -1;
}
std::string run_of(const std::string &payload) {
    std::smatch m;
    return std::regex_search(payload, m,
                             std::regex(R"re("run": "([0-9a-f]+)")re"))
               ? m[1].str()
               : "";
}

// An event's payload, every field checked.
std::regex event(const std::string &reader, const std::string &port,
                 long long seq, const std::string &what,
                 const std::string &family, const std::string &uid,
                 const std::string &card) {
    return std::regex(
        R"(\{"run": "[0-9a-f]{16}", "seq": )" + std::to_string(seq) +
        R"(, "host": "gate", "reader": ")" + reader + R"(", "port": ")" + port +
        R"(", "event": ")" + what + R"(", "family": ")" + family +
        R"(", "uid": ")" + uid + R"(", "card": ")" + card +
        R"(", "time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\})");
}

class Mqtt : public ::testing::Test {
  protected:
    void SetUp() override {
        if (program("mosquitto").empty() || program("openssl").empty())
            GTEST_SKIP() << "mosquitto or openssl is not installed (Debian: "
                            "mosquitto mosquitto-clients openssl)";
        broker_.emplace(files_);
        write_file(password_file_, std::string(kPassword) + "\n");
    }

    // A simulated reader with its field control at files_/NAME.
    corvex::sim::SimulatorProcess &reader(const std::string &name,
                                          std::vector<std::string> options) {
        options.push_back("--control=" + files_.path(name));
        readers_.push_back(
            std::make_unique<corvex::sim::SimulatorProcess>(options));
        return *readers_.back();
    }
    void field(const std::string &name, const std::string &command) {
        std::string error;
        EXPECT_EQ(
            corvex::sim::send_field_command(files_.path(name), command, error),
            "ok")
            << error;
    }
    std::string url(const std::string &prefix = "site") const {
        return "mqtt://" + std::string(kUser) +
               "@127.0.0.1:" + std::to_string(broker_->port()) + "/" + prefix;
    }
    // corvex --port P... watch --period 50 --mqtt-id gate ARGS
    void watch(const std::vector<std::string> &ports,
               const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}) {
        std::vector<std::string> argv = {CORVEX_TOOL};
        for (const auto &p : ports)
            argv.insert(argv.end(), {"--port", p});
        argv.insert(argv.end(),
                    {"watch", "--period", "50", "--mqtt-id", "gate"});
        argv.insert(argv.end(), args.begin(), args.end());
        watch_.emplace(argv, env);
    }
    std::string next_line() {
        auto line = watch_->read_line();
        EXPECT_TRUE(line) << "no event line";
        return line.value_or("");
    }
    // Nothing of the password anywhere the watch shows things.
    void expect_secret_kept(const Outcome &o) {
        EXPECT_EQ(o.out.find(kPassword), std::string::npos);
        EXPECT_EQ(o.err.find(kPassword), std::string::npos) << o.err;
    }

    Scratch files_;
    std::optional<Broker> broker_;
    const std::string password_file_ = files_.path("mqtt-password");
    std::vector<std::unique_ptr<corvex::sim::SimulatorProcess>> readers_;
    std::optional<Child> watch_;
};

// Arrivals and departures, each once, in order, with their UIDs and
// sequence numbers; presence around them; a new run id and sequence after
// a restart. The password comes from the environment and stays out of
// the process's command line and environment.
TEST_F(Mqtt, EventsReachASubscriberInOrderWithTheirSequence) {
    auto &sim = reader("field", {"--no-card", "--classic=1k", "--sam=none"});
    Subscriber subscriber(broker_->port(), "site/#");
    std::string first_run;
    for (int run = 0; run < 2; ++run) {
        watch({sim.port()}, {"--mqtt", url(), "--name", "door"},
              {std::string("CORVEX_MQTT_PASSWORD=") + kPassword});
        EXPECT_NE(next_line().find("arrived"), std::string::npos);
        for (const char *file : {"cmdline", "environ"}) {
            std::ifstream in("/proc/" + std::to_string(watch_->pid()) + "/" +
                             file);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
        }
        field("field", "remove classic");
        EXPECT_NE(next_line().find("left"), std::string::npos);
        field("field", "insert classic");
        EXPECT_NE(next_line().find("arrived"), std::string::npos);
        Outcome o = watch_->stop();
        EXPECT_EQ(o.status, 0) << o.err;
        expect_secret_kept(o);

        auto got = subscriber.until([](const Message &m) {
            return m.topic == "site/gate/status" && m.payload == "offline";
        });
        ASSERT_EQ(got.size(), 7u);
        const std::string classic = "MIFARE Classic 1K";
        auto is_event = [&](const Message &m, long long seq, const char *what) {
            return m.topic == "site/door/event" &&
                   std::regex_match(m.payload,
                                    event("door", sim.port(), seq, what,
                                          "iso14443a", "a1b2c3d4", classic));
        };
        EXPECT_EQ(got[0].topic, "site/gate/status");
        EXPECT_EQ(got[0].payload, "online");
        EXPECT_EQ(got[1].topic, "site/door/status");
        EXPECT_EQ(got[1].payload, "online");
        EXPECT_TRUE(is_event(got[2], 1, "arrived")) << got[2].payload;
        EXPECT_TRUE(is_event(got[3], 2, "left")) << got[3].payload;
        EXPECT_TRUE(is_event(got[4], 3, "arrived")) << got[4].payload;
        EXPECT_EQ(got[5].topic, "site/door/status");
        EXPECT_EQ(got[5].payload, "offline");
        const std::string run_id = run_of(got[2].payload);
        for (std::size_t i = 3; i <= 4; ++i)
            EXPECT_EQ(run_of(got[i].payload), run_id);
        if (run == 0)
            first_run = run_id;
        else
            EXPECT_NE(run_id, first_run) << "a restart reuses the run id";
    }
}

// Two readers through one watch: each on its own topics with its own
// sequence, one named by --name, the other by its port; their presence and
// their Home Assistant discovery retained for a subscriber that comes
// later.
TEST_F(Mqtt, EveryReaderHasItsOwnTopicsAndSequence) {
    auto &door = reader("door", {"--no-card", "--classic=1k", "--sam=none"});
    auto &desk = reader("desk", {"--no-card", "--felica", "--sam=none"});
    const std::string desk_id =
        std::regex_replace(desk.port().substr(5), std::regex("/"), "_");
    Subscriber events(broker_->port(), "site/+/event");
    watch({door.port(), desk.port()},
          {"--mqtt", url(), "--mqtt-password-file", password_file_, "--name",
           "door", "--mqtt-homeassistant"});
    next_line();
    next_line();
    field("desk", "remove felica");
    next_line();
    field("door", "remove classic");
    next_line();
    auto got = events.until([](const Message &m) {
        return m.topic == "site/door/event" && seq_of(m.payload) == 2;
    });
    ASSERT_EQ(got.size(), 4u);
    const std::string felica = "012e4c7d1a225b09";
    EXPECT_TRUE(std::regex_match(
        got[0].payload, event("door", door.port(), 1, "arrived", "iso14443a",
                              "a1b2c3d4", "MIFARE Classic 1K")))
        << got[0].payload;
    EXPECT_EQ(got[1].topic, "site/" + desk_id + "/event");
    EXPECT_TRUE(std::regex_match(
        got[1].payload,
        event(desk_id, desk.port(), 1, "arrived", "felica", felica, "FeliCa")))
        << got[1].payload;
    EXPECT_TRUE(
        std::regex_match(got[2].payload, event(desk_id, desk.port(), 2, "left",
                                               "felica", felica, "FeliCa")))
        << got[2].payload;
    EXPECT_EQ(got[3].topic, "site/door/event");

    // What a subscriber that comes now is told at once.
    Subscriber late(broker_->port(), "#");
    std::map<std::string, std::string> retained;
    while (auto m = late.next(2s))
        if (m->retained)
            retained[m->topic] = m->payload;
    EXPECT_EQ(retained["site/gate/status"], "online");
    EXPECT_EQ(retained["site/door/status"], "online");
    EXPECT_EQ(retained["site/" + desk_id + "/status"], "online");
    EXPECT_EQ(retained["homeassistant/tag/corvex/door/config"],
              R"({"topic": "site/door/event", "value_template": "{{ )"
              R"(value_json.uid if value_json.event == 'arrived' else '' }}", )"
              R"("device": {"identifiers": ["corvex_door"], "name": "corvex )"
              R"(reader door", "model": "corvex watch on gate", "sw_version": )"
              "\"" CORVEX_VERSION "\"}}");
    EXPECT_NE(retained["homeassistant/tag/corvex/" + desk_id + "/config"].find(
                  "\"topic\": \"site/" + desk_id + "/event\""),
              std::string::npos);
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
}

// The broker stopped for a burst of 50 events and started again: all 50
// come, each once at least and in order; a subscriber drops QoS 1's
// duplicates by their sequence numbers.
TEST_F(Mqtt, NothingIsLostWhileTheBrokerIsAway) {
    auto &sim = reader("field", {"--no-card", "--classic=1k", "--sam=none"});
    Subscriber subscriber(broker_->port(), "site/+/event", "burst-subscriber");
    watch({sim.port()}, {"--mqtt", url(), "--mqtt-password-file",
                         password_file_, "--name", "door"});
    next_line();
    ASSERT_TRUE(subscriber.next());
    broker_->stop();
    for (int i = 0; i < 25; ++i) {
        field("field", "remove classic");
        next_line();
        field("field", "insert classic");
        next_line();
    }
    ASSERT_TRUE(broker_->start());
    std::vector<long long> firsts;
    std::set<long long> seen;
    for (const Message &m : subscriber.until(
             [&](const Message &m) { return seq_of(m.payload) == 51; }))
        if (seen.insert(seq_of(m.payload)).second)
            firsts.push_back(seq_of(m.payload));
    std::vector<long long> expected;
    for (long long s = 2; s <= 51; ++s)
        expected.push_back(s);
    EXPECT_EQ(firsts, expected);
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    // Said once each: the connection lost, the attempts that failed while
    // the broker was away, the connection back.
    const std::string where = "127.0.0.1:" + std::to_string(broker_->port());
    auto count = [&](const std::string &text) {
        std::size_t n = 0;
        for (auto at = o.err.find(text); at != std::string::npos;
             at = o.err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("the connection to " + where + " was lost"), 1u) << o.err;
    EXPECT_EQ(count("cannot reach the broker at " + where +
                    " (Connection refused); trying again, events wait in "
                    "the queue"),
              1u)
        << o.err;
    EXPECT_EQ(count("connected to " + where), 2u) << o.err;
}

// While the broker is away, a full queue drops its oldest event, saying so
// with a count; what is left comes when it is back. Stopped while the
// broker is away, the watch says how many events it could not deliver.
TEST_F(Mqtt, AFullQueueDropsTheOldestAndSaysSo) {
    auto &sim = reader("field", {"--no-card", "--classic=1k", "--sam=none"});
    Subscriber subscriber(broker_->port(), "site/+/event", "queue-subscriber");
    watch({sim.port()},
          {"--mqtt", url(), "--mqtt-password-file", password_file_, "--name",
           "door", "--mqtt-queue", "5"});
    next_line();
    ASSERT_TRUE(subscriber.next());
    auto toggle = [&](int times) {
        for (int i = 0; i < times; ++i) {
            field("field", i % 2 ? "insert classic" : "remove classic");
            next_line();
        }
    };
    broker_->stop();
    toggle(8); // seq 2 to 9, of which 2, 3 and 4 go
    ASSERT_TRUE(broker_->start());
    std::set<long long> seen;
    for (const Message &m : subscriber.until(
             [](const Message &m) { return seq_of(m.payload) == 9; }))
        seen.insert(seq_of(m.payload));
    EXPECT_EQ(seen, (std::set<long long>{5, 6, 7, 8, 9}));
    broker_->stop();
    toggle(2);
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    for (int dropped = 1; dropped <= 3; ++dropped)
        EXPECT_NE(o.err.find("the queue is full (5 events wait for the "
                             "broker): the oldest, seq " +
                             std::to_string(dropped + 1) +
                             " of reader door, is dropped (" +
                             std::to_string(dropped) + " dropped in all)"),
                  std::string::npos)
            << o.err;
    EXPECT_EQ(o.err.find("4 dropped"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("2 events not delivered within 5 s of the stop"),
              std::string::npos)
        << o.err;
}

// A broker that takes the connection and never answers holds up no scan:
// every event is told on time on standard output while the publisher
// waits, and a stop still ends the watch, saying what was not delivered.
TEST_F(Mqtt, ABrokerThatNeverAnswersDelaysNoScan) {
    auto &sim = reader("field", {"--no-card", "--classic=1k", "--sam=none"});
    // Connections are taken by the kernel into the backlog; nobody ever
    // accepts them or reads what comes.
    int mute = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(mute, 8), 0);
    getsockname(mute, reinterpret_cast<sockaddr *>(&a), &n);
    watch({sim.port()},
          {"--mqtt",
           "mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/site"});
    EXPECT_NE(next_line().find("arrived"), std::string::npos);
    for (int i = 0; i < 6; ++i) {
        field("field", i % 2 ? "insert classic" : "remove classic");
        EXPECT_NE(next_line().find(i % 2 ? "arrived" : "left"),
                  std::string::npos);
    }
    Outcome o = watch_->stop();
    close(mute);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("7 events not delivered within 5 s of the stop"),
              std::string::npos)
        << o.err;
}

// Killed without a word, the watch is offline all the same: the broker
// publishes its last will.
TEST_F(Mqtt, TheLastWillTellsAWatchKilled) {
    auto &sim = reader("field", {"--sam=none"});
    Subscriber subscriber(broker_->port(), "site/gate/status");
    watch({sim.port()},
          {"--mqtt", url(), "--mqtt-password-file", password_file_});
    auto online = subscriber.next();
    ASSERT_TRUE(online);
    EXPECT_EQ(online->payload, "online");
    kill(watch_->pid(), SIGKILL);
    auto offline = subscriber.next();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->payload, "offline");
    Subscriber later(broker_->port(), "site/gate/status");
    auto retained = later.next();
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    EXPECT_EQ(retained->payload, "offline");
}

// A reader unplugged and plugged back behind its stable name (the
// simulator's --link) is offline while it is away and online again when
// it is back, the watch going on; a stop sets it offline.
TEST_F(Mqtt, AReaderUnpluggedAndBackIsOfflineThenOnline) {
    const std::string link = files_.path("serial-by-id");
    auto &sim = reader("field", {"--sam=none", "--link=" + link});
    Subscriber subscriber(broker_->port(), "site/door/status");
    watch({link}, {"--mqtt", url(), "--mqtt-password-file", password_file_,
                   "--name", "door"});
    auto status = [&] {
        auto m = subscriber.next();
        EXPECT_TRUE(m) << "no status came";
        return m ? m->payload : "";
    };
    EXPECT_EQ(status(), "online");
    EXPECT_EQ(sim.stop(), 0); // unplugged: the device and its link go
    EXPECT_EQ(status(), "offline");
    reader("field", {"--sam=none", "--link=" + link});
    EXPECT_EQ(status(), "online");
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(status(), "offline");
    EXPECT_NE(o.out.find(link + " reader went away"), std::string::npos)
        << o.out;
}

// The unit's command line, with the values systemd puts in (the instance,
// the credentials' directory, the host name, the variables of
// /etc/corvex/watch.conf), runs a watch that publishes; systemd finds
// nothing wrong with the unit where systemd-analyze is installed.
TEST_F(Mqtt, TheUnitRunsAWatchPerReader) {
    std::ifstream in(CORVEX_UNIT);
    std::string unit((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    std::smatch exec;
    ASSERT_TRUE(
        std::regex_search(unit, exec, std::regex("\nExecStart=(.*)\n")));
    auto &sim = reader("field", {"--sam=none"});
    const std::string instance = sim.port().substr(5); // pts/N, as %I
    const std::string credentials = files_.path("");
    std::map<std::string, std::string> values = {
        {"/usr/bin/corvex", CORVEX_TOOL},
        {"%I", instance},
        {"%d", credentials},
        {"%H", "gate"},
        {"${CORVEX_MQTT_URL}", url()},
    };
    std::vector<std::string> argv;
    std::istringstream words(exec[1].str());
    for (std::string word; words >> word;) {
        if (word == "$CORVEX_WATCH_OPTIONS") {
            argv.insert(argv.end(), {"--period", "50"});
            continue;
        }
        for (const auto &[from, to] : values)
            for (std::size_t at; (at = word.find(from)) != std::string::npos;)
                word.replace(at, from.size(), to);
        argv.push_back(word);
    }
    write_file(credentials + "/mqtt-password", std::string(kPassword) + "\n");
    const std::string level =
        std::regex_replace("gate-" + instance, std::regex("/"), "_");
    Subscriber subscriber(broker_->port(), "site/" + level + "/status");
    watch_.emplace(argv);
    auto online = subscriber.next();
    ASSERT_TRUE(online) << watch_->stop().err;
    EXPECT_EQ(online->payload, "online");
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;

    const std::string analyze = program("systemd-analyze");
    if (analyze.empty())
        return;
    // Checked as an instance, its program the one of this build.
    const std::string copy = files_.path("corvex-watch@ttyUSB0.service");
    write_file(copy, std::regex_replace(unit, std::regex("/usr/bin/corvex"),
                                        CORVEX_TOOL));
    Outcome verified =
        corvex::testing::run({analyze, "verify", "--man=no", copy});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.err, "");
}

// Logins and certificates: the broker's refusal, a CA that did not sign
// its certificate and a missing client certificate each end the watch
// with status 1 and say why; the right ones work. The password is never
// shown.
TEST_F(Mqtt, ARefusedLoginOrCertificateSaysWhy) {
    auto &sim = reader("field", {"--sam=none"});
    const std::string wrong = files_.path("wrong-password");
    write_file(wrong, "not-the-password\n");
    const std::string tls =
        "mqtts://door@127.0.0.1:" + std::to_string(broker_->tls_port()) +
        "/site";
    const std::vector<std::string> client = {
        "--mqtt-cert", broker_->file("client.crt"), "--mqtt-key",
        broker_->file("client.key")};
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"a wrong password",
         {"--mqtt", url(), "--mqtt-password-file", wrong},
         1,
         "the broker at 127.0.0.1:" + std::to_string(broker_->port()) +
             " refused the connection: Connection Refused: not authorised."},
        {"a CA that did not sign the broker's certificate",
         {"--mqtt", tls, "--mqtt-ca", broker_->file("other-ca.crt"),
          "--mqtt-password-file", password_file_},
         1,
         "TLS with 127.0.0.1:" + std::to_string(broker_->tls_port()) +
             " failed: error:0A000086:SSL routines::certificate verify "
             "failed (is --mqtt-ca the CA that signed the broker's "
             "certificate?)"},
        {"no client certificate",
         {"--mqtt", tls, "--mqtt-ca", broker_->file("ca.crt"),
          "--mqtt-password-file", password_file_},
         1,
         "certificate required"},
        {"a CA file that is not there",
         {"--mqtt", tls, "--mqtt-ca", broker_->file("none.crt"),
          "--mqtt-password-file", password_file_},
         2,
         "--mqtt-ca " + broker_->file("none.crt") + ": cannot be read"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"--port", sim.port(), "watch",
                                         "--mqtt-id", "gate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome o = corvex(argv);
        EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos)
            << c.what << ": " << o.err;
        expect_secret_kept(o);
    }
    // The right CA, certificate and password.
    Subscriber subscriber(broker_->port(), "site/+/event");
    std::vector<std::string> args = {"--mqtt",
                                     tls,
                                     "--mqtt-ca",
                                     broker_->file("ca.crt"),
                                     "--mqtt-password-file",
                                     password_file_};
    args.insert(args.end(), client.begin(), client.end());
    watch({sim.port()}, args);
    auto arrived = subscriber.next();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(seq_of(arrived->payload), 1);
    Outcome o = watch_->stop();
    EXPECT_EQ(o.status, 0) << o.err;
    expect_secret_kept(o);
}

// Mistakes on the command line: status 2 before anything is opened, the
// password never repeated.
TEST(MqttUsage, MistakesAreToldBeforeAnythingIsOpened) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::vector<std::string> ports = {"/nonexistent/tty"};
    } cases[] = {
        {{"--mqtt", "http://broker/site"}, "must begin with mqtt://"},
        {{"--mqtt", "mqtt://door:Pw-9f3c1e-never-shown@broker/site"},
         "a password never goes in the URL"},
        {{"--mqtt", "mqtt://broker:70000/site"}, "the port"},
        {{"--mqtt", "mqtt:///site"}, "no host"},
        {{"--mqtt", "mqtt://broker/site/+"}, "may not hold '+'"},
        {{"--mqtt", "mqtt://broker/a//b"}, "an empty level"},
        {{"--mqtt", "mqtt://broker/$SYS"}, "may not begin with '$'"},
        {{"--mqtt", "mqtt://broker/site", "--mqtt-ca", "/etc/hostname"},
         "the URL must be mqtts://"},
        {{"--mqtt", "mqtts://broker/site", "--mqtt-cert", "/etc/hostname"},
         "--mqtt-cert and --mqtt-key go together"},
        {{"--mqtt", "mqtt://broker/site", "--mqtt-queue", "0"}, "--mqtt-queue"},
        {{"--mqtt", "mqtt://broker/site", "--mqtt-password-file",
          "/etc/hostname"},
         "the URL names no user"},
        {{"--mqtt", "mqtt://door@broker/site", "--mqtt-password-file",
          "/nonexistent/password"},
         "--mqtt-password-file /nonexistent/password: No such file"},
        {{"--mqtt", "mqtt://broker/site", "--name", "a", "--name", "b"},
         "--name is given 2 times for 1 --port"},
        {{"--mqtt-homeassistant"}, "--mqtt-homeassistant needs --mqtt URL"},
        {{"--name", "door"}, "--name needs --mqtt URL"},
        // Topic levels made of names and ports: every run of other
        // characters one '_', a URL taken whole.
        {{"--mqtt", "mqtt://broker/site", "--name", "door 1/+#", "--name",
          "door_1"},
         "both publish as 'door_1': give each its own --name",
         {"/nonexistent/a", "/nonexistent/b"}},
        {{"--mqtt", "mqtt://broker/site"},
         "both publish as 'tcp_10.0.0.5_4001'",
         {"tcp://10.0.0.5:4001", "/dev/tcp_10.0.0.5_4001"}},
        {{"--mqtt", "mqtt://broker/site", "--mqtt-id", "pts_7"},
         "would publish as 'pts_7', the watch's own level",
         {"/dev/pts/7"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv;
        for (const std::string &port : c.ports)
            argv.insert(argv.end(), {"--port", port});
        argv.push_back("watch");
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome o = corvex(argv);
        EXPECT_EQ(o.status, 2) << c.says << ": " << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(kPassword), std::string::npos) << o.err;
    }
}

} // namespace
