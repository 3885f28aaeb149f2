// mqtt_publisher.cpp - the publisher over libmosquitto.
//
// Two threads share one Link under its mutex. The scanning thread queues
// messages and hands them to libmosquitto while connected; in threaded
// mode mosquitto_publish only queues the packet and wakes the network
// thread, so that call never waits for the network. The network thread is
// ours, not mosquitto_loop_start's: that one gives up for good when the
// first connect fails, on a TLS error or a failed name lookup, and a watch
// must go on trying. Ours connects with blocking calls (harmless there),
// runs mosquitto_loop, and decides what is retried and what is fatal.
//
// Each connection is a fresh libmosquitto client (same client id, a
// persistent session): what was handed to the last one and not
// acknowledged goes back to the head of the queue and is sent again, in
// order. A subscriber may so see a message twice; (run, seq) tells.
#include "mqtt_publisher.hpp"

#include "mqtt_topics.hpp"
#include "session.hpp"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace corvex::tool {

namespace {

// Messages handed to a connection before their acknowledgement; beyond
// these, messages wait in our queue, where the oldest can be dropped.
constexpr int kInFlight = 20;
constexpr int kKeepAliveSeconds = 30;
constexpr int kMaxRetrySeconds = 5;
// Longest the network thread may take to end once asked.
constexpr auto kThreadEnd = std::chrono::milliseconds(1500);

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
    bool event = false;
    std::string reader = {}; // of an event, for the warning when dropped
    long long seq = 0;
};

Message retained_message(std::string topic, std::string payload) {
    return {std::move(topic), std::move(payload), true};
}

struct Link {
    MqttConfig config;
    std::string where; // host:port, as messages say it
    std::string client_id;
    std::string host_status;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> waiting;
    std::size_t waiting_events = 0;
    std::list<std::pair<int, Message>> in_flight; // in the order handed
    std::map<std::string, std::string> retained;  // the last handed, by topic
    mosquitto *client = nullptr;                  // while a connection runs
    bool connected = false;      // the broker accepted this connection
    bool ever_connected = false; // since the start
    bool stopping = false;
    bool abandon = false; // stop without a DISCONNECT: the will goes out
    bool thread_done = false;
    unsigned long accepted = 0; // connections the broker accepted
    unsigned long long dropped = 0;
    std::optional<std::string> failure;
    int wake = -1;

    // Apart, as libmosquitto may log from any call.
    std::mutex log_mutex;
    std::string tls_error; // the last one libmosquitto logged
};

void warn(const std::string &text) {
    std::fprintf(stderr, "corvex: watch: mqtt: %s\n", text.c_str());
}

// Under the mutex: what stops the watch.
void fail(Link &link, std::string why) {
    if (link.failure)
        return;
    link.failure = std::move(why);
    std::uint64_t one = 1;
    if (write(link.wake, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing to do.
    }
    link.changed.notify_all();
}

// Under the mutex, while connected.
bool hand(Link &link, const Message &m) {
    int mid = 0;
    int rc = mosquitto_publish(link.client, &mid, m.topic.c_str(),
                               static_cast<int>(m.payload.size()),
                               m.payload.data(), 1, m.retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    link.in_flight.emplace_back(mid, m);
    if (m.retain)
        link.retained[m.topic] = m.payload;
    return true;
}

// Under the mutex: hands the queue's head to the connection while the
// window has room.
void pump(Link &link) {
    while (link.connected && link.in_flight.size() < kInFlight &&
           !link.waiting.empty()) {
        Message m = std::move(link.waiting.front());
        link.waiting.pop_front();
        if (m.event)
            --link.waiting_events;
        if (!hand(link, m)) {
            // The connection is going; its end puts things right.
            if (m.event)
                ++link.waiting_events;
            link.waiting.push_front(std::move(m));
            break;
        }
    }
    link.changed.notify_all();
}

// Under the mutex: a connection's unacknowledged messages back to the head
// of the queue, in their order.
// Under the mutex: the queue's oldest events dropped, with a warning that
// counts them, until at most `room` are left.
void drop_oldest(Link &link, std::size_t room) {
    while (link.waiting_events > room) {
        auto oldest = std::find_if(link.waiting.begin(), link.waiting.end(),
                                   [](const Message &w) { return w.event; });
        ++link.dropped;
        warn("the queue is full (" + std::to_string(link.config.queue) +
             " events wait for the broker): the oldest, seq " +
             std::to_string(oldest->seq) + " of reader " + oldest->reader +
             ", is dropped (" + std::to_string(link.dropped) +
             " dropped in all)");
        link.waiting.erase(oldest);
        --link.waiting_events;
    }
}

void take_back(Link &link) {
    for (auto it = link.in_flight.rbegin(); it != link.in_flight.rend(); ++it) {
        if (it->second.event)
            ++link.waiting_events;
        link.waiting.push_front(std::move(it->second));
    }
    link.in_flight.clear();
    link.connected = false;
    drop_oldest(link, link.config.queue);
}

void on_connect(mosquitto *, void *object, int rc) {
    Link &link = *static_cast<Link *>(object);
    std::lock_guard lock(link.mutex);
    if (rc == 0) {
        link.connected = true;
        link.ever_connected = true;
        ++link.accepted;
        warn("connected to " + link.where);
        // The retained messages first, as the broker may have lost them
        // (a restart without persistence) and the last will may have
        // set the watch offline.
        auto retained = link.retained;
        retained.erase(link.host_status);
        hand(link, retained_message(link.host_status, "online"));
        for (const auto &[topic, payload] : retained)
            hand(link, retained_message(topic, payload));
        pump(link);
    } else if (rc == 3) {
        warn("the broker at " + link.where +
             " is unavailable; trying again, events wait in the queue");
    } else {
        fail(link, "the broker at " + link.where + " refused the connection: " +
                       mosquitto_connack_string(rc));
    }
}

void on_disconnect(mosquitto *, void *object, int) {
    Link &link = *static_cast<Link *>(object);
    std::lock_guard lock(link.mutex);
    take_back(link);
}

void on_publish(mosquitto *, void *object, int mid) {
    Link &link = *static_cast<Link *>(object);
    std::lock_guard lock(link.mutex);
    // An acknowledgement of a message handed to an earlier connection
    // finds nothing: that message is queued again already.
    auto it = std::find_if(link.in_flight.begin(), link.in_flight.end(),
                           [&](const auto &f) { return f.first == mid; });
    if (it != link.in_flight.end())
        link.in_flight.erase(it);
    pump(link);
}

void on_log(mosquitto *, void *object, int level, const char *text) {
    constexpr std::string_view openssl = "OpenSSL Error[";
    std::string_view line = text;
    if (!(level & MOSQ_LOG_ERR) || !line.starts_with(openssl))
        return;
    Link &link = *static_cast<Link *>(object);
    std::lock_guard lock(link.log_mutex);
    auto colon = line.find("]: ");
    link.tls_error = line.substr(colon == line.npos ? 0 : colon + 3);
}

// A client for one connection; nothing on failure, `why` saying what.
mosquitto *new_client(Link &link, std::string &why) {
    const MqttConfig &c = link.config;
    mosquitto *client = mosquitto_new(link.client_id.c_str(), false, &link);
    if (!client) {
        why = std::string("cannot make a client: ") + std::strerror(errno);
        return nullptr;
    }
    auto refuse = [&](std::string text) {
        mosquitto_destroy(client);
        why = std::move(text);
        return nullptr;
    };
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(client, kInFlight);
    if (!c.url.user.empty() &&
        mosquitto_username_pw_set(client, c.url.user.c_str(),
                                  c.password.given
                                      ? c.password.text.c_str()
                                      : nullptr) != MOSQ_ERR_SUCCESS)
        return refuse("the user name or the password is not valid UTF-8");
    if (c.url.tls) {
        if (c.ca_file.empty())
            mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (!c.ca_file.empty() &&
            mosquitto_tls_set(client, c.ca_file.c_str(), nullptr,
                              c.cert_file.empty() ? nullptr
                                                  : c.cert_file.c_str(),
                              c.key_file.empty() ? nullptr : c.key_file.c_str(),
                              nullptr) != MOSQ_ERR_SUCCESS)
            return refuse("--mqtt-ca " + c.ca_file +
                          (c.cert_file.empty()
                               ? ""
                               : ", --mqtt-cert " + c.cert_file +
                                     " or --mqtt-key " + c.key_file) +
                          ": cannot be read");
    }
    if (mosquitto_will_set(client, link.host_status.c_str(), 7, "offline", 1,
                           true) != MOSQ_ERR_SUCCESS)
        return refuse("the last will is refused");
    mosquitto_connect_callback_set(client, on_connect);
    mosquitto_disconnect_callback_set(client, on_disconnect);
    mosquitto_publish_callback_set(client, on_publish);
    mosquitto_log_callback_set(client, on_log);
    return client;
}

std::string connect_error(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// The network thread: connects, serves the connection, waits, connects
// again, until the watch stops or something fatal happens.
void serve(std::shared_ptr<Link> shared) {
    Link &link = *shared;
    std::string last_warning;
    int retry = 0;
    for (;;) {
        // Whether the broker accepts this connection tells a connection
        // lost from one that never was.
        unsigned long accepted_before = 0;
        {
            std::lock_guard lock(link.mutex);
            if (link.stopping || link.failure)
                break;
            accepted_before = link.accepted;
        }
        {
            std::lock_guard lock(link.log_mutex);
            link.tls_error.clear();
        }
        std::string why;
        mosquitto *client = new_client(link, why);
        if (!client) {
            std::lock_guard lock(link.mutex);
            fail(link, why);
            break;
        }
        int rc = mosquitto_connect(client, link.config.url.host.c_str(),
                                   link.config.url.port, kKeepAliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            {
                std::lock_guard lock(link.mutex);
                link.client = client;
            }
            do {
                rc = mosquitto_loop(client, 1000, 1);
                std::lock_guard lock(link.mutex);
                if (link.abandon || (link.stopping && !link.connected))
                    break;
            } while (rc == MOSQ_ERR_SUCCESS);
        }
        bool over = false;
        std::string tls_error;
        {
            std::lock_guard lock(link.log_mutex);
            tls_error = link.tls_error;
        }
        {
            std::lock_guard lock(link.mutex);
            link.client = nullptr;
            take_back(link);
            const bool accepted = link.accepted != accepted_before;
            if (link.failure || link.stopping) {
                over = true;
            } else if (!link.ever_connected &&
                       (rc == MOSQ_ERR_TLS || !tls_error.empty())) {
                // TLS failing before the broker ever accepted the watch is
                // a wrong CA, certificate or key (a broker that wants a
                // client certificate says so only after the handshake):
                // trying again cannot help.
                fail(link,
                     "TLS with " + link.where + " failed: " +
                         (tls_error.empty() ? "no reason given" : tls_error) +
                         (tls_error.find("verify failed") != std::string::npos
                              ? " (is --mqtt-ca the CA that signed "
                                "the broker's certificate?)"
                              : ""));
                over = true;
            } else {
                std::string text =
                    accepted
                        ? "the connection to " + link.where + " was lost (" +
                              connect_error(rc) + ")"
                        : "cannot reach the broker at " + link.where + " (" +
                              (!tls_error.empty() ? tls_error
                                                  : connect_error(rc)) +
                              ")";
                if (accepted)
                    retry = 0;
                if (text != last_warning)
                    warn(text + "; trying again, events wait in the queue");
                last_warning = accepted ? "" : text;
            }
        }
        // Outside the mutex: destroying a client may call back.
        mosquitto_destroy(client);
        if (over)
            break;
        retry = std::min(retry + 1, kMaxRetrySeconds);
        std::unique_lock lock(link.mutex);
        link.changed.wait_for(lock, std::chrono::seconds(retry),
                              [&] { return link.stopping; });
    }
    std::lock_guard lock(link.mutex);
    link.thread_done = true;
    link.changed.notify_all();
}

class MosquittoPublisher final : public MqttPublisher {
  public:
    MosquittoPublisher(MqttConfig config, const std::vector<std::string> &ports)
        : link_(std::make_shared<Link>()), ports_(ports), run_id_(new_run_id()),
          next_seq_(ports.size(), 0), online_(ports.size(), false) {
        static const int library = mosquitto_lib_init();
        (void)library;
        Link &link = *link_;
        link.config = std::move(config);
        const MqttUrl &url = link.config.url;
        link.where =
            (url.host.find(':') != std::string::npos ? "[" + url.host + "]"
                                                     : url.host) +
            ":" + std::to_string(url.port);
        link.client_id = "corvex-watch-" + link.config.host_id;
        link.host_status = topic(link.config.host_id, "status");
        link.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (link.wake < 0)
            throw ReaderFailure(std::string("watch: mqtt: eventfd: ") +
                                std::strerror(errno));
        // The files are tried before anything is opened: a mistake there
        // is the command line's.
        std::string why;
        mosquitto *trial = new_client(link, why);
        if (!trial)
            throw UsageError("watch: " + why);
        mosquitto_destroy(trial);
        if (link.config.homeassistant)
            for (const std::string &reader : link.config.reader_ids)
                queue(retained_message(
                    homeassistant_topic(reader),
                    homeassistant_config(reader, link.config.host_id,
                                         topic(reader, "event"))));
        thread_ = std::thread(serve, link_);
    }

    ~MosquittoPublisher() override {
        if (!thread_.joinable())
            return;
        // Not finished: no DISCONNECT, so that the broker sends the last
        // will once the connection is gone.
        std::unique_lock lock(link_->mutex);
        link_->stopping = true;
        link_->abandon = true;
        link_->changed.notify_all();
        end_thread(lock);
    }

    void reader_status(std::size_t reader, bool online) override {
        std::lock_guard lock(link_->mutex);
        if (online_[reader] == online)
            return;
        online_[reader] = online;
        queue(
            retained_message(topic(link_->config.reader_ids[reader], "status"),
                             online ? "online" : "offline"));
        pump(*link_);
    }

    void event(std::size_t reader, std::string_view event,
               const FoundCard &card, const std::string &time) override {
        std::lock_guard lock(link_->mutex);
        const std::string &id = link_->config.reader_ids[reader];
        EventMessage m{run_id_,
                       link_->config.host_id,
                       id,
                       ports_[reader],
                       ++next_seq_[reader],
                       event,
                       card.family,
                       card.id,
                       card.name,
                       time};
        queue({topic(id, "event"), event_payload(m), false, true, id, m.seq});
        pump(*link_);
    }

    int wake_fd() const override { return link_->wake; }

    std::optional<std::string> failure() const override {
        std::lock_guard lock(link_->mutex);
        return link_->failure;
    }

    void finish() override {
        std::unique_lock lock(link_->mutex);
        Link &link = *link_;
        for (std::size_t i = 0; i < online_.size(); ++i)
            if (online_[i]) {
                online_[i] = false;
                queue(retained_message(
                    topic(link.config.reader_ids[i], "status"), "offline"));
            }
        queue(retained_message(link.host_status, "offline"));
        pump(link);
        link.changed.wait_for(
            lock, std::chrono::seconds(kMqttFlushSeconds), [&] {
                return link.failure ||
                       (link.waiting.empty() && link.in_flight.empty());
            });
        std::size_t left = link.waiting_events;
        for (const auto &f : link.in_flight)
            left += f.second.event ? 1 : 0;
        link.stopping = true;
        if (link.client && link.connected)
            mosquitto_disconnect(link.client);
        link.changed.notify_all();
        end_thread(lock);
        if (left > 0)
            warn(std::to_string(left) + " event" + (left == 1 ? "" : "s") +
                 " not delivered within " + std::to_string(kMqttFlushSeconds) +
                 " s of the stop");
    }

  private:
    std::string topic(const std::string &level, const char *leaf) const {
        return link_->config.url.prefix + "/" + level + "/" + leaf;
    }

    // Under the mutex. A status replaces its own that waits still; an
    // event beyond the bound drops the oldest waiting event.
    void queue(Message m) {
        Link &link = *link_;
        if (!m.event) {
            std::erase_if(link.waiting, [&](const Message &w) {
                return !w.event && w.topic == m.topic;
            });
            link.waiting.push_back(std::move(m));
            return;
        }
        drop_oldest(link, link.config.queue - 1);
        link.waiting.push_back(std::move(m));
        ++link.waiting_events;
    }

    // With the mutex held by `lock`: waits a moment for the network thread;
    // one stuck in a name lookup or a connect is left to end with the
    // process (it holds its own share of the Link).
    void end_thread(std::unique_lock<std::mutex> &lock) {
        bool done = link_->changed.wait_for(lock, kThreadEnd,
                                            [&] { return link_->thread_done; });
        lock.unlock();
        if (done)
            thread_.join();
        else
            thread_.detach();
    }

    std::shared_ptr<Link> link_;
    std::vector<std::string> ports_;
    std::string run_id_;
    std::vector<long long> next_seq_;
    std::vector<bool> online_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<MqttPublisher>
make_mqtt_publisher(MqttConfig config, const std::vector<std::string> &ports) {
    return std::make_unique<MosquittoPublisher>(std::move(config), ports);
}

} // namespace corvex::tool
