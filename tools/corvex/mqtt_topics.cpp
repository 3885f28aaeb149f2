// mqtt_topics.cpp - topic levels, run ids and the JSON of the messages.
#include "mqtt_topics.hpp"

#include "corvex.h"
#include "hex.hpp"
#include "json.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <sys/random.h>
#include <unistd.h>

namespace corvex::tool {

namespace fs = std::filesystem;

namespace {

// The ranges are ASCII and do not depend on the locale. The bytes of a UTF-8 character fall
// outside all of them, whether char is signed or not, so topic_level treats such a character as a
// separator.
bool topic_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The name of a link in `dir` that leads to the same device as `path`.
std::string link_to(const fs::path &dir, const fs::path &device) {
    // With an error code given, a directory that cannot be opened yields an empty iteration
    // instead of an exception, and the caller gets "" as if no link had matched.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::error_code e;
        // equivalent follows links, so the link's target is compared with the device. On an error
        // it returns false, so a dangling link is passed over. The first match in directory order
        // wins.
        if (fs::equivalent(entry.path(), device, e))
            return entry.path().filename().string();
    }
    return "";
}

} // namespace

std::string topic_level(std::string_view text) {
    std::string level;
    for (char c : text) {
        // '_' is itself a safe character and is copied as it stands. A replaced one is added only
        // after something other than '_': "a+/b" gives "a_b", the '/' finding the '_' of the '+'
        // already there.
        if (topic_safe(c))
            level += c;
        else if (!level.empty() && level.back() != '_')
            level += '_';
    }
    while (!level.empty() && level.back() == '_')
        level.pop_back();
    return level.empty() ? "reader" : level;
}

std::string derived_reader_id(const std::string &port) {
    if (port.find("://") != std::string::npos)
        return topic_level(port);
    const fs::path path(port);
    const fs::path parent = path.parent_path();
    // The link's own name is taken from the path alone, without touching the device, so it holds
    // while the reader is unplugged. A by-path name is kept and not exchanged for a by-id one.
    if (parent == "/dev/serial/by-id" || parent == "/dev/serial/by-path")
        return topic_level(path.filename().string());
    if (std::string by_id = link_to("/dev/serial/by-id", path); !by_id.empty())
        return topic_level(by_id);
    std::string_view name = port;
    if (name.starts_with("/dev/"))
        name.remove_prefix(5);
    return topic_level(name);
}

std::string default_host_id() {
    // One byte less than the zeroed buffer is offered, so a name that fills it still ends in a
    // zero.
    char name[256] = {};
    // The empty text comes back from topic_level as "reader", so a failing call still gives a
    // usable level.
    if (gethostname(name, sizeof name - 1) != 0)
        return topic_level("");
    return topic_level(name);
}

std::string new_run_id() {
    std::uint8_t bytes[8];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so each round asks for the rest: after 3 of 8,
    // the next call fills 5 from offset 3. An interrupted call leaves `got` as it was.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("watch: no random bytes for a run id");
        got += static_cast<std::size_t>(n);
    }
    return to_hex(bytes);
}

std::string event_payload(const EventMessage &m) {
    JsonObject o;
    o.add("run", m.run)
        .add("seq", m.seq)
        .add("host", m.host)
        .add("reader", m.reader)
        .add("port", m.port)
        .add("event", m.event)
        .add("family", m.family)
        .add("uid", m.uid)
        .add("card", m.card)
        .add("time", m.time);
    return o.str();
}

std::string homeassistant_topic(const std::string &reader_id) {
    // Home Assistant's object ids take no '.'.
    std::string object = reader_id;
    for (char &c : object)
        if (c == '.')
            c = '_';
    return "homeassistant/tag/corvex/" + object + "/config";
}

std::string homeassistant_config(const std::string &reader_id,
                                 const std::string &host_id,
                                 const std::string &event_topic) {
    // A scan is an arrival with an identifier: departures, and the SAM,
    // which has none, render empty, and Home Assistant ignores those.
    JsonObject device;
    // identifiers has to be a JSON array, so it is put in as ready JSON, with json_string quoting
    // the one element. The device object goes into config the same way, since add would make a
    // string of it.
    device
        .add_json("identifiers", "[" + json_string("corvex_" + reader_id) + "]")
        .add("name", "corvex reader " + reader_id)
        .add("model", "corvex watch on " + host_id)
        .add("sw_version", CORVEX_VERSION_STRING);
    JsonObject config;
    config.add("topic", event_topic)
        .add("value_template",
             "{{ value_json.uid if value_json.event == 'arrived' else '' }}")
        .add_json("device", device.str());
    return config.str();
}

} // namespace corvex::tool
