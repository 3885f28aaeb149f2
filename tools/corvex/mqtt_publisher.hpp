// mqtt_publisher.hpp - a watch's events and presence, published to an MQTT
// broker. The watch's scanning thread only queues: every network step
// (name lookup, connect, TLS, acknowledgements, reconnects) happens in the
// publisher's own thread, so a slow or dead broker never delays a scan.
//
//   PREFIX/READER-ID/event   one JSON object per arrival and departure, QoS 1
//   PREFIX/READER-ID/status  "online" / "offline", retained
//   PREFIX/HOST-ID/status    "online" / "offline", retained; the last will
//   homeassistant/tag/corvex/READER-ID/config  with --mqtt-homeassistant
//
// Built only where libmosquitto is; elsewhere make_mqtt_publisher says the
// feature is not there.
#pragma once

#include "mqtt_config.hpp"
#include "scan.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

// How long a stopped watch goes on delivering what is queued.
inline constexpr int kMqttFlushSeconds = 5;

class MqttPublisher {
  public:
    virtual ~MqttPublisher() = default;
    // Reader `reader` (its place among the --port) came or went.
    virtual void reader_status(std::size_t reader, bool online) = 0;
    // `event` ("arrived", "left") of `card` on reader `reader`, seen at
    // `time` (RFC 3339, UTC, milliseconds).
    virtual void event(std::size_t reader, std::string_view event,
                       const FoundCard &card, const std::string &time) = 0;
    // Becomes readable when the publisher has failed for good; failure()
    // then says why (a refused login, a certificate that does not verify).
    virtual int wake_fd() const = 0;
    virtual std::optional<std::string> failure() const = 0;
    // Every reader and the watch offline, then what is queued delivered
    // for up to kMqttFlushSeconds, then the connection closed.
    virtual void finish() = 0;
};

// Throws UsageError when the build has no MQTT, or a TLS file cannot be
// used; connects in the background.
std::unique_ptr<MqttPublisher>
make_mqtt_publisher(MqttConfig config, const std::vector<std::string> &ports);

} // namespace corvex::tool
