// mqtt_config.hpp - what `corvex watch --mqtt` is told on its command line:
// the broker's URL, TLS files, the password (from a file or the
// environment, never the command line), the queue's bound and the names
// its topics are made of. Everything is checked here, before a reader is
// opened or anything goes on the network.
#pragma once

#include "task_args.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvex::tool {

// The watch's own options for MQTT, for its TaskArgs.
extern const std::vector<TaskOption> kMqttOptions;

// mqtt://[user@]host[:port]/topic-prefix, or mqtts:// for TLS.
struct MqttUrl {
    bool tls = false;
    std::string user;   // percent-decoded; empty for none
    std::string host;   // a name, an IPv4 address, or an IPv6 one unbracketed
    int port = 0;       // 1883, or 8883 with TLS, unless given
    std::string prefix; // topic levels without a leading or trailing '/'
};

// Throws UsageError saying what is wrong, never repeating a password.
MqttUrl parse_mqtt_url(const std::string &url);

// The password, wiped when it goes.
struct Password {
    std::string text;
    bool given = false;
    Password() = default;
    Password(Password &&other) noexcept;
    Password &operator=(Password &&other) noexcept;
    ~Password();
};

struct MqttConfig {
    MqttUrl url;
    std::string ca_file, cert_file, key_file;
    Password password;
    std::size_t queue = 1000; // events waiting for the broker at most
    bool homeassistant = false;
    std::string host_id; // the watch's own topic level
    // One READER-ID per --port, in their order.
    std::vector<std::string> reader_ids;
};

// The configuration asked for by `args`, or nothing without --mqtt. The
// password comes from --mqtt-password-file, else from CORVEX_MQTT_PASSWORD,
// which is then wiped from the environment so that no --exec command
// inherits it.
std::optional<MqttConfig> mqtt_config(const TaskArgs &args,
                                      const std::vector<std::string> &ports);

} // namespace corvex::tool
