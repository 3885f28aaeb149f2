// ndef_message.cpp - records from the command line, in the order given.
#include "ndef_message.hpp"

#include "files.hpp"

#include "builders.hpp"
#include "record.hpp"
#include "text_record.hpp"
#include "uri.hpp"

#include <variant>

namespace corvex::tool {

// Turns the options of `ndef write` into the bytes of one NDEF message. message_from walks the
// arguments once, in order: a record option appends a Draft and a shaping option changes the last
// Draft, so position alone decides what an option belongs to. Once the drafts are complete,
// record_of makes a record from each, reading the files they name, and the records are encoded
// together. With --raw no drafts are made and raw_message takes the bytes from a file. Wrong input
// ends in a UsageError.
const char *const kMessageHelp =
    "    records, in the order given, each followed by what shapes it:\n"
    "    --uri URL          a URI record (http://, https://, tel:, mailto: "
    "... are\n                       abbreviated)\n"
    "    --text TEXT        a text record in UTF-8 [--lang CODE, default en]\n"
    "    --mime TYPE FILE   a MIME record of TYPE (text/vcard, ...) holding "
    "FILE\n"
    "    --wifi SSID        a Wi-Fi network phones join: --auth open|wpa|wpa2|"
    "wpa/wpa2\n                       (wpa2), --key-file FILE holding its "
    "key\n"
    "    --vcard NAME       a contact: --phone P, --email E, --url U (each "
    "repeatable)\n"
    "    --smart-poster URI a URI with titles: --title T [--lang CODE] "
    "(repeatable)\n"
    "    --app PACKAGE      an Android application record: the app that "
    "opens the tag\n"
    "    --id ID            the ID of the record before it\n"
    "    or the whole message:\n"
    "    --raw FILE         the message in FILE, as read --raw writes it\n";

namespace {

// No tag holds more: a Type 4 NDEF file is at most 65534 bytes.
constexpr std::size_t kMaxMessage = 0xFFFF;
// A key file holds one line: a passphrase of at most 63 characters or a
// key of 64 hex digits.
constexpr std::size_t kMaxKeyFile = 256;

struct UriDraft {
    std::string uri;
};
struct TextDraft {
    std::string text;
    std::string lang = "en";
};
struct MimeDraft {
    std::string type;
    std::string file;
};
struct WifiDraft {
    std::string ssid;
    ndef::WifiAuth auth = ndef::WifiAuth::wpa2;
    // Only the path is kept here, empty until --key-file is given; record_of reads the key itself,
    // so no draft holds a secret to wipe.
    std::string key_file;
};
struct PosterDraft {
    std::string uri;
    std::vector<ndef::Title> titles;
};
struct AppDraft {
    std::string package;
};

struct Draft {
    std::string option; // "--uri", ...
    std::variant<UriDraft, TextDraft, MimeDraft, WifiDraft, ndef::Contact,
                 PosterDraft, AppDraft>
        what;
    // Unset until --id is given, which is how a second --id for the same record is noticed; an
    // empty text counts as given and is refused in record_of.
    std::optional<std::string> id;
};

// Callers rely on this not returning: `*auth` and the std::get in last() come right after a
// refusal and need the value it guards.
[[noreturn]] void refuse(const std::string &why) {
    throw UsageError("ndef write: " + why);
}

// The draft the option `option` shapes: the last one, of kind T.
template <class T>
T &last(std::vector<Draft> &drafts, const std::string &option,
        const char *owner) {
    // Only the last draft is looked at: `--wifi Home --uri U --key-file F` is refused because a
    // UriDraft now stands last. The empty test comes first, as back() on an empty vector is
    // undefined.
    if (drafts.empty() || !std::holds_alternative<T>(drafts.back().what))
        refuse(option + " follows the " + owner + " it is for");
    return std::get<T>(drafts.back().what);
}

// The key in a file: its one line, without the line end. Wiped by the
// caller.
ndef::Bytes key_from(const std::string &path) {
    ndef::Bytes key = read_bounded_file("--key-file", path, kMaxKeyFile);
    // Takes off every line end at the tail, so "secret" followed by CR LF gives "secret". Spaces
    // stay as part of the key, and a file of nothing but line ends gives an empty key.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return key;
}

ndef::Record record_of(Draft &d) {
    // One overload for each alternative of Draft::what; std::visit does not compile if a kind is
    // added there without one here.
    struct Make {
        const Draft &d;
        ndef::Record operator()(const UriDraft &u) const {
            return ndef::uri_record(u.uri);
        }
        ndef::Record operator()(const TextDraft &t) const {
            return ndef::text_record(t.text, t.lang);
        }
        ndef::Record operator()(const MimeDraft &m) const {
            return ndef::mime_record(
                m.type, read_bounded_file("ndef write", m.file, kMaxMessage));
        }
        ndef::Record operator()(const WifiDraft &w) const {
            ndef::WifiNetwork network{
                ndef::Bytes(w.ssid.begin(), w.ssid.end()), w.auth, {}};
            if (!w.key_file.empty())
                network.key = key_from(w.key_file);
            // Declared after `network`, so it is destroyed first, while the key bytes still exist.
            // It wipes them on return and also when wifi_record throws.
            struct Wipe {
                ndef::Bytes &b;
                ~Wipe() { wipe(b); }
            } wiped{network.key};
            return ndef::wifi_record(network);
        }
        ndef::Record operator()(const ndef::Contact &c) const {
            return ndef::vcard_record(c);
        }
        ndef::Record operator()(const PosterDraft &p) const {
            return ndef::smart_poster_record(p.uri, p.titles);
        }
        ndef::Record operator()(const AppDraft &a) const {
            return ndef::android_app_record(a.package);
        }
    };
    ndef::Record r = std::visit(Make{d}, d.what);
    if (d.id) {
        // An NDEF record stores its ID length in one byte, hence 255. A given but empty ID is
        // refused as well.
        if (d.id->empty() || d.id->size() > 255)
            refuse("--id '" + *d.id + "': 1 to 255 bytes");
        r.id.assign(d.id->begin(), d.id->end());
    }
    return r;
}

SecretBytes raw_message(const TaskArgs &args) {
    // --type and --password concern the tag, not the message, so they may stand beside --raw. A
    // bare word has an empty name, which picks the first wording of the refusal.
    for (const TaskArgs::Given &g : args.in_order())
        if (g.name != "--raw" && g.name != "--type" && g.name != "--password")
            refuse(g.name.empty() ? "unexpected argument '" + g.value + "'"
                                  : "--raw FILE is the whole message: " +
                                        g.name + " does not go with it");
    const std::string &path = *args.value("--raw");
    SecretBytes message;
    message.value = read_bounded_file("ndef write", path, kMaxMessage);
    try {
        // Parsed for the exception alone: the records are dropped and the file's bytes are
        // returned as they were read.
        ndef::parse_message(*message.value);
    } catch (const ndef::FormatError &e) {
        throw UsageError("ndef write: " + path +
                         " is not an NDEF message: " + e.what());
    }
    return message;
}

} // namespace

// Goes by the record's type and does not look into the payload, so a record of this type counts as
// secret even when its network is open.
bool holds_secret(const Bytes &message) {
    for (const ndef::Record &r : ndef::parse_message(message)) {
        const std::string type(r.type.begin(), r.type.end());
        if (r.tnf == ndef::Tnf::media && type == "application/vnd.wfa.wsc")
            return true;
    }
    return false;
}

SecretBytes message_from(const TaskArgs &args) {
    if (args.has("--raw"))
        return raw_message(args);
    std::vector<Draft> drafts;
    const auto &given = args.in_order();
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string &name = given[i].name;
        const std::string &v = given[i].value;
        if (name == "--uri") {
            drafts.push_back({name, UriDraft{v}, {}});
        } else if (name == "--text") {
            drafts.push_back({name, TextDraft{v, "en"}, {}});
        } else if (name == "--mime") {
            // FILE arrives as the next argument, a bare word with an empty name: `--mime
            // text/vcard me.vcf` gives --mime with text/vcard, then me.vcf without a name. The ++i
            // below consumes it; otherwise the next turn of the loop would refuse it as
            // unexpected.
            if (i + 1 >= given.size() || !given[i + 1].name.empty())
                refuse("--mime TYPE takes a FILE after it");
            drafts.push_back({name, MimeDraft{v, given[++i].value}, {}});
        } else if (name == "--wifi") {
            drafts.push_back(
                {name, WifiDraft{v, ndef::WifiAuth::wpa2, {}}, {}});
        } else if (name == "--vcard") {
            drafts.push_back({name, ndef::Contact{v, {}, {}, {}}, {}});
        } else if (name == "--smart-poster") {
            drafts.push_back({name, PosterDraft{v, {}}, {}});
        } else if (name == "--app") {
            drafts.push_back({name, AppDraft{v}, {}});
        } else if (name == "--lang") {
            // --lang serves two kinds of record. It goes to a title only when --title is the
            // argument just before it: `--smart-poster U --title Hallo --lang de` sets that title
            // to de, while `--smart-poster U --lang de` falls through to last<TextDraft> and is
            // refused.
            const bool title =
                !drafts.empty() &&
                std::holds_alternative<PosterDraft>(drafts.back().what) &&
                !std::get<PosterDraft>(drafts.back().what).titles.empty() &&
                i > 0 && given[i - 1].name == "--title";
            if (title)
                std::get<PosterDraft>(drafts.back().what)
                    .titles.back()
                    .language = v;
            else
                last<TextDraft>(drafts, name, "--text or --title").lang = v;
        } else if (name == "--auth") {
            auto auth = ndef::wifi_auth(v);
            if (!auth)
                refuse("--auth '" + v + "': open, wpa, wpa2 or wpa/wpa2");
            last<WifiDraft>(drafts, name, "--wifi").auth = *auth;
        } else if (name == "--key-file") {
            last<WifiDraft>(drafts, name, "--wifi").key_file = v;
        } else if (name == "--phone" || name == "--email" || name == "--url") {
            ndef::Contact &c = last<ndef::Contact>(drafts, name, "--vcard");
            (name == "--phone"   ? c.phones
             : name == "--email" ? c.emails
                                 : c.urls)
                .push_back(v);
        } else if (name == "--title") {
            last<PosterDraft>(drafts, name, "--smart-poster")
                .titles.push_back({v, "en"});
        } else if (name == "--id") {
            if (drafts.empty() || drafts.back().id)
                refuse("--id follows the record it names, once");
            drafts.back().id = v;
        } else if (name.empty()) {
            refuse("unexpected argument '" + v + "'");
        }
    }
    if (drafts.empty())
        refuse("give the records (--uri, --text, --mime, --wifi, --vcard, "
               "--smart-poster, --app) or --raw (see corvex ndef --help)");
    // Checked after the loop because --auth and --key-file may come in either order. `--wifi Home`
    // alone keeps the wpa2 default and is refused for want of a key file.
    for (const Draft &d : drafts)
        if (auto *w = std::get_if<WifiDraft>(&d.what)) {
            const bool open = w->auth == ndef::WifiAuth::open;
            if (open && !w->key_file.empty())
                refuse("--wifi with --auth open takes no --key-file");
            if (!open && w->key_file.empty())
                refuse("--wifi needs --key-file FILE with the network's key "
                       "(a key on the command line is seen by every user of "
                       "the machine), or --auth open");
        }
    SecretBytes message;
    // A Wi-Fi record's payload holds its key.
    struct Records : ndef::Message {
        // Wipes the payloads of all records, whatever their kind, when message_from returns and
        // when a refusal below unwinds it.
        ~Records() {
            for (ndef::Record &r : *this)
                wipe(r.payload);
        }
    } records;
    try {
        for (Draft &d : drafts)
            records.push_back(record_of(d));
        message.value = ndef::build_message(records);
    } catch (const ndef::FormatError &e) {
        refuse(e.what());
    }
    // The cap on each file does not bound their sum: two MIME files of 40000 bytes each are under
    // it, yet make a message of over 80000 bytes.
    if (message.value->size() > kMaxMessage)
        refuse("the message of " + std::to_string(message.value->size()) +
               " bytes is larger than any tag");
    return message;
}

} // namespace corvex::tool
