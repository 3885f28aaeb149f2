// mqtt_topics.hpp - the names and messages the watch publishes: topic
// levels made from ports and host names, each event's JSON, and Home
// Assistant's discovery of a reader as a tag scanner. Pure: no I/O beyond
// reading /dev/serial/by-id for a port's stable name.
#pragma once

#include <string>
#include <string_view>

namespace corvex::tool {

// `text` as one topic level: every run of characters other than ASCII
// letters, digits, '-', '_' and '.' becomes one '_' (so '/', '+', '#', '$',
// ':' and blanks never reach a topic), '_' at either end is dropped, and an
// empty result is "reader".
std::string topic_level(std::string_view text);

// A reader's level when --name gives none: its port's stable name. A path
// that is a link under /dev/serial/by-id (or by-path) gives the link's
// name; another device path gives the /dev/serial/by-id name of the same
// device when there is one, else the path less "/dev/"; a URL
// (tcp://host:port, rfc2217://...) is taken whole. Then topic_level:
// "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts_3",
// "tcp://10.0.0.5:4001" -> "tcp_10.0.0.5_4001".
std::string derived_reader_id(const std::string &port);

// The host's name as a topic level.
std::string default_host_id();

// A random run id, 16 hex digits, new for every start of the watch.
std::string new_run_id();

struct EventMessage {
    std::string run, host, reader, port;
    long long seq = 0;
    std::string_view event; // "arrived" or "left"
    std::string family, uid, card, time;
};
std::string event_payload(const EventMessage &m);

// homeassistant/tag/corvex/<reader>/config and its retained payload: the
// reader as a tag scanner whose scans are the arrivals on `event_topic`.
std::string homeassistant_topic(const std::string &reader_id);
std::string homeassistant_config(const std::string &reader_id,
                                 const std::string &host_id,
                                 const std::string &event_topic);

} // namespace corvex::tool
