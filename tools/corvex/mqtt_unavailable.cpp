// mqtt_unavailable.cpp - the publisher of a build without libmosquitto:
// --mqtt is refused before anything is opened.
#include "mqtt_publisher.hpp"

#include "session.hpp"

namespace corvex::tool {

std::unique_ptr<MqttPublisher>
make_mqtt_publisher(MqttConfig, const std::vector<std::string> &) {
    throw UsageError("watch: --mqtt: this corvex was built without MQTT "
                     "(libmosquitto-dev was not installed)");
}

} // namespace corvex::tool
