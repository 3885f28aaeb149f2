// mqtt_config.cpp - the broker's URL, the password and the watch's MQTT
// options, checked before anything is opened.
#include "mqtt_config.hpp"

#include "hex.hpp"
#include "mqtt_topics.hpp"
#include "session.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvex::tool {

// Turns the watch's MQTT options into one checked MqttConfig, or into nothing when --mqtt is
// absent. mqtt_config parses the URL, checks the TLS files against it, settles one topic level per
// reader, and takes the password last. The helpers throw UsageError at the first problem, so a
// returned configuration has passed all the checks. A password is held in a Password object, whose
// destructor overwrites it, and this list also serves to detect options given without --mqtt.
const std::vector<TaskOption> kMqttOptions = {{"--mqtt", true},
                                              {"--mqtt-ca", true},
                                              {"--mqtt-cert", true},
                                              {"--mqtt-key", true},
                                              {"--mqtt-password-file", true},
                                              {"--mqtt-queue", true},
                                              {"--mqtt-homeassistant", false},
                                              {"--mqtt-id", true},
                                              {"--name", true}};

namespace {

constexpr std::size_t kMaxPassword = 1024;
constexpr const char *kPasswordVariable = "CORVEX_MQTT_PASSWORD";

// Callers rely on this not returning: they go on to use the checked value without a branch of
// their own.
[[noreturn]] void bad_url(const std::string &why) {
    throw UsageError("watch: --mqtt: " + why +
                     " (mqtt://[user@]host[:port]/topic-prefix, or mqtts://)");
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie within the text; in "ab%4" the second is missing and the name is
        // refused. "a%40b" gives 4 * 16 + 0 = 64, so it decodes to "a@b". "%00" is refused as
        // well, which keeps zero bytes out of the name.
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            bad_url("a '%' in the user name is not followed by two hex "
                    "digits");
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Topic levels of the prefix: no wildcards, no empty level, no '$' first
// (the broker's own topics), nothing a subscriber's filter would trip on.
std::string checked_prefix(std::string_view path) {
    // Outer slashes are dropped before the checks: "/home/door/" becomes "home/door", and a path
    // of slashes alone gives the default "corvex". The '$' test therefore also sees "/$x".
    while (path.starts_with('/'))
        path.remove_prefix(1);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty())
        return "corvex";
    if (path.starts_with('$'))
        bad_url("the topic prefix may not begin with '$'");
    if (path.find("//") != std::string_view::npos)
        bad_url("the topic prefix has an empty level");
    for (char c : path)
        if (c == '+' || c == '#' || c == '?' ||
            static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            bad_url("the topic prefix may not hold '+', '#', '?' or control "
                    "characters");
    return std::string(path);
}

// The first line of `file`, without its line end.
void read_password_file(const std::string &file, Password &password) {
    // O_CLOEXEC keeps a program started later from inheriting the open password file.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UsageError("watch: --mqtt-password-file " + file + ": " +
                         std::strerror(errno));
    std::string &text = password.text;
    // An accepted line never outgrows this room, so appending does not move it and leave an
    // earlier copy behind in freed memory.
    text.reserve(kMaxPassword + 1);
    char buffer[256];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close may change errno before the message is built.
            int error = errno;
            close(fd);
            explicit_bzero(buffer, sizeof buffer);
            throw UsageError("watch: --mqtt-password-file " + file + ": " +
                             std::strerror(error));
        }
        if (n == 0)
            break;
        std::string_view got(buffer, static_cast<std::size_t>(n));
        // Without a line end in this piece, end is npos and substr takes the whole piece; the loop
        // then reads on. The end of the file also ends the line.
        std::size_t end = got.find('\n');
        text.append(got.substr(0, end));
        // Tested after each piece, so a huge file without line ends is refused early instead of
        // being read whole.
        if (text.size() > kMaxPassword) {
            close(fd);
            explicit_bzero(buffer, sizeof buffer);
            wipe(text);
            throw UsageError("watch: --mqtt-password-file " + file +
                             ": its first line is longer than " +
                             std::to_string(kMaxPassword) + " characters");
        }
        if (end != std::string_view::npos)
            break;
    }
    close(fd);
    explicit_bzero(buffer, sizeof buffer);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // Set even for an empty file or an empty first line: the password is then given, and empty.
    password.given = true;
}

// The variable's value, then the value wiped where it lay and the
// variable removed: neither /proc/PID/environ nor a child shows it.
void take_password_variable(Password &password) {
    char *value = std::getenv(kPasswordVariable);
    // An absent variable leaves given false, while one set to an empty text counts as an empty
    // password that was given.
    if (!value)
        return;
    password.text = value;
    password.given = true;
    // The copy above must come first, and the overwrite must precede unsetenv, which removes the
    // entry but need not clear its bytes.
    explicit_bzero(value, std::strlen(value));
    unsetenv(kPasswordVariable);
}

// Returns the name as topic_level makes it, so later comparisons work on what is published, not on
// what was typed.
std::string checked_level(std::string_view option, const std::string &given) {
    if (given.empty())
        throw UsageError("watch: " + std::string(option) + ": an empty name");
    return topic_level(given);
}

} // namespace

Password::Password(Password &&other) noexcept
    : text(std::move(other.text)), given(other.given) {
    other.text.clear();
    other.given = false;
}

Password &Password::operator=(Password &&other) noexcept {
    // Without this test, assigning an object to itself would wipe its own password. Otherwise the
    // old text is wiped and emptied first, so the swap leaves the source with an empty string.
    if (this != &other) {
        wipe(text);
        text.swap(other.text);
        given = other.given;
        other.given = false;
    }
    return *this;
}

// Runs during an exception too, so a password partly read when read_password_file fails is
// overwritten as the stack unwinds.
Password::~Password() {
    wipe(text);
}

MqttUrl parse_mqtt_url(const std::string &url) {
    MqttUrl parsed;
    std::string_view rest = url;
    if (rest.starts_with("mqtts://")) {
        parsed.tls = true;
        rest.remove_prefix(8);
    } else if (rest.starts_with("mqtt://")) {
        rest.remove_prefix(7);
    } else {
        bad_url("the URL must begin with mqtt:// or mqtts://");
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? "" : rest.substr(slash);
    // The last '@' divides user from host, so with "ann:p@ss@host" the whole of "ann:p@ss" is
    // tested for ':' and refused as holding a password.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view user = authority.substr(0, at);
        // Said without the URL, which would show what came after the ':'.
        if (user.find(':') != std::string_view::npos)
            throw UsageError(
                "watch: --mqtt: a password never goes in the URL (the "
                "process list shows it): give it with --mqtt-password-file "
                "FILE or in CORVEX_MQTT_PASSWORD");
        if (user.empty())
            bad_url("an empty user name before '@'");
        // Decoded only after the test for ':', so a user name that really contains a colon can be
        // written with "%3A".
        parsed.user = percent_decoded(user);
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // Brackets are needed because an IPv6 address has colons of its own. In "[::1]:1884" the ']'
    // is at index 4, the host is the 3 characters "::1", and the port is what follows the next
    // colon.
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            bad_url("an IPv6 address without its closing ']'");
        parsed.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            bad_url("something other than ':PORT' after the IPv6 address");
        if (!after.empty())
            port = after.substr(1);
    } else {
        std::size_t colon = authority.find(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty())
                bad_url("an empty port after ':'");
        }
    }
    if (parsed.host.empty())
        bad_url("no host");
    for (char c : parsed.host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '?' ||
            c == '#' || c == '%')
            bad_url("the host '" + parsed.host + "' is not a host name");
    // The customary MQTT ports, with and without TLS, apply unless the URL names one.
    parsed.port = parsed.tls ? 8883 : 1883;
    if (!port.empty())
        parsed.port = static_cast<int>(
            parse_number("watch: --mqtt: the port", port, 1, 65535));
    parsed.prefix = checked_prefix(path);
    return parsed;
}

std::optional<MqttConfig> mqtt_config(const TaskArgs &args,
                                      const std::vector<std::string> &ports) {
    const std::string *url = args.value("--mqtt");
    if (!url) {
        // Stops an MQTT option from being silently ignored when the URL is forgotten; --name is in
        // the list too.
        for (const auto &option : kMqttOptions)
            if (args.has(option.name))
                throw UsageError("watch: " + std::string(option.name) +
                                 " needs --mqtt URL");
        return std::nullopt;
    }
    if (url->empty())
        throw UsageError("watch: --mqtt needs a URL");
    MqttConfig config;
    config.url = parse_mqtt_url(*url);
    // Leaves the field empty when the option is absent, and refuses an empty value. An empty field
    // below therefore means "not given".
    auto file = [&](const char *option, std::string &into) {
        if (const std::string *given = args.value(option)) {
            if (given->empty())
                throw UsageError("watch: " + std::string(option) +
                                 " needs a file");
            into = *given;
        }
    };
    file("--mqtt-ca", config.ca_file);
    file("--mqtt-cert", config.cert_file);
    file("--mqtt-key", config.key_file);
    const bool tls_file = !config.ca_file.empty() ||
                          !config.cert_file.empty() || !config.key_file.empty();
    if (tls_file && !config.url.tls)
        throw UsageError("watch: --mqtt-ca, --mqtt-cert and --mqtt-key are "
                         "for TLS: the URL must be mqtts://");
    // True when exactly one of the two is present; both or neither pass.
    if (config.cert_file.empty() != config.key_file.empty())
        throw UsageError("watch: --mqtt-cert and --mqtt-key go together");
    if (const std::string *n = args.value("--mqtt-queue"))
        config.queue = static_cast<std::size_t>(
            parse_number("watch: --mqtt-queue", *n, 1, 1'000'000));
    config.homeassistant = args.has("--mqtt-homeassistant");
    config.host_id = default_host_id();
    if (const std::string *id = args.value("--mqtt-id"))
        config.host_id = checked_level("--mqtt-id", *id);

    std::vector<std::string> names;
    // --name may be repeated, so the options are walked in the order given; the first name goes to
    // the first port.
    for (const auto &given : args.in_order())
        if (given.name == "--name")
            names.push_back(checked_level("--name", given.value));
    if (names.size() > ports.size())
        throw UsageError("watch: --name is given " +
                         std::to_string(names.size()) + " times for " +
                         std::to_string(ports.size()) +
                         " --port: one name per reader at most, in the "
                         "order of the ports");
    // Ports beyond the given names get a derived level: with two ports and one name, the second
    // uses derived_reader_id. Afterwards reader_ids[i] belongs to ports[i], which the messages
    // below rely on.
    for (std::size_t i = 0; i < ports.size(); ++i)
        config.reader_ids.push_back(
            i < names.size() ? names[i] : derived_reader_id(ports[i]));
    // Readers and the watch itself each need a level of their own, or their topics would collide.
    // Comparing with earlier entries only covers each pair once, and derived levels are checked
    // along with given names.
    for (std::size_t i = 0; i < config.reader_ids.size(); ++i) {
        if (config.reader_ids[i] == config.host_id)
            throw UsageError("watch: " + ports[i] + " would publish as '" +
                             config.host_id +
                             "', the watch's own level: give it a --name "
                             "(or the watch a --mqtt-id)");
        for (std::size_t j = 0; j < i; ++j)
            if (config.reader_ids[i] == config.reader_ids[j])
                throw UsageError("watch: " + ports[j] + " and " + ports[i] +
                                 " both publish as '" + config.reader_ids[i] +
                                 "': give each its own --name");
    }

    // Out of the environment in any case, so that no --exec command
    // inherits it.
    Password from_environment;
    // Called even when a password file is named. The file then wins, and the variable's copy is
    // wiped when from_environment goes out of scope.
    take_password_variable(from_environment);
    if (const std::string *f = args.value("--mqtt-password-file"))
        read_password_file(*f, config.password);
    else
        config.password = std::move(from_environment);
    // Checked after both sources are settled, so the rule applies alike to a file, a variable and
    // an empty password. A user without a password is accepted.
    if (config.password.given && config.url.user.empty())
        throw UsageError("watch: a password is given but the URL names no "
                         "user (mqtt://user@host/...)");
    return config;
}

} // namespace corvex::tool
