// ndef_message.hpp - the message `corvex ndef write` writes, from its
// command line: records in the order their options come (--uri, --text,
// --mime TYPE FILE, --wifi, --vcard, --smart-poster, --app), each followed
// by the options that shape it (--lang, --auth, --key-file, --phone,
// --email, --url, --title, --id), or a whole message from a file (--raw).
// Built and checked before the port is opened.
#pragma once

#include "session.hpp"
#include "task_args.hpp"

namespace corvex::tool {

// The options `ndef write` takes for its message.
inline constexpr TaskOption kMessageOptions[] = {
    {"--uri", true},          {"--text", true},
    {"--lang", true},         {"--mime", true},
    {"--raw", true},          {"--wifi", true},
    {"--auth", true},         {"--key-file", true},
    {"--vcard", true},        {"--phone", true},
    {"--email", true},        {"--url", true},
    {"--smart-poster", true}, {"--title", true},
    {"--app", true},          {"--id", true}};

// The message's bytes, wiped when they go (a Wi-Fi record holds its key).
// Throws UsageError saying which option is wrong, never repeating a key.
SecretBytes message_from(const TaskArgs &args);

// Whether the message holds a secret of its own (a Wi-Fi network key), so
// that the frames writing it are not shown in a trace.
bool holds_secret(const Bytes &message);

// The lines of `corvex help ndef` on these options.
extern const char *const kMessageHelp;

} // namespace corvex::tool
