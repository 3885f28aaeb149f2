// ndef.cpp - the ndef task: its command line, the choice of tag, and what
// it prints. Everything about records, TLVs and containers is the NDEF
// module's; every check a write needs is made before its first page.
#include "ndef.hpp"

#include "files.hpp"
#include "json.hpp"
#include "ndef_message.hpp"
#include "reader_calls.hpp"
#include "task_args.hpp"

#include "card_tag.hpp"
#include "describe.hpp"
#include "record.hpp"
#include "text_record.hpp"
#include "uri.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace corvex::tool {

namespace {

// Only print_ndef_help prints this, ahead of its own text. The options named here have to agree
// with the tables in run_ndef.
constexpr const char *kSynopsis =
    "usage: corvex [OPTIONS] ndef read [--json | --raw] [--type TYPE] "
    "[--password HEX]\n"
    "       corvex [OPTIONS] ndef write RECORD... | --raw FILE [--type "
    "TYPE]\n"
    "                                   [--password HEX]\n"
    "       corvex [OPTIONS] ndef format [--type 2|5|classic] [--password "
    "HEX]\n"
    "                                    [--key-a HEX | --key-b HEX]\n"
    "       corvex [OPTIONS] ndef erase [--type TYPE] [--password HEX]\n"
    "       corvex [OPTIONS] ndef lock --yes-permanently [--type 2|5] "
    "[--password HEX]";

// The password of a Type 2 tag, given before it is read: 4 bytes.
SecretBytes password_of(const TaskArgs &args) {
    // Without --password the value stays as constructed and is still handed to TagKeys. The
    // commands call this before they open the session, as "-" makes the option read standard input
    // and a malformed value is a command line error.
    SecretBytes password;
    if (const std::string *p = args.value("--password"))
        password.value = secret_option("--password", *p, 4);
    return password;
}

using ndef::TagType;

// The --type a command takes, from the types it works on; `issuer_does`:
// what a Type 4 tag's issuer does in its place ("formatted").
std::optional<TagType> parse_type(const TaskArgs &args,
                                  const std::vector<TagType> &takes,
                                  const char *issuer_does = nullptr) {
    // No --type gives nullopt, which the commands take as no restriction. A word that names no
    // type and a type the command does not work on both end in the same UsageError, which lists
    // the accepted words.
    const std::string *text = args.value("--type");
    if (!text)
        return std::nullopt;
    const std::optional<TagType> type = tag_type_named(*text);
    if (type && std::find(takes.begin(), takes.end(), *type) != takes.end())
        return type;
    std::string known;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const std::string name = ndef::type_name(takes[i]);
        // For Type 2, Type 5 and classic this builds "2, 5 or classic": nothing before the first,
        // " or " before the last, ", " between. substr(5) cuts "Type " off the name, which is why
        // classic is spelled out apart.
        known += (i == 0                  ? ""
                  : i + 1 == takes.size() ? " or "
                                          : ", ") +
                 (takes[i] == TagType::classic ? std::string("classic")
                                               : name.substr(5));
    }
    std::string why = "ndef: --type '" + *text + "': " + known;
    // An empty `type` compares unequal to type4, so the hint appears for --type 4 alone and not
    // for an unknown word.
    if (type == TagType::type4 && issuer_does)
        why +=
            std::string(" (a Type 4 tag is ") + issuer_does + " by its issuer)";
    throw UsageError(why);
}

// The order here shapes the wording of parse_type's error. It does not set the order in which tags
// are searched.
const std::vector<TagType> kEveryType = {TagType::type2, TagType::type4,
                                         TagType::type5, TagType::classic};

// The Classic keys `ndef format` opens a blank card's sectors with.
std::vector<ndef::ClassicOpener> classic_openers(const TaskArgs &args) {
    // The first member of an opener is true for key B. Key A comes first whatever the order on the
    // command line, each key is 6 bytes, and with neither option the list is empty.
    std::vector<ndef::ClassicOpener> openers;
    for (const char *option : {"--key-a", "--key-b"})
        if (const std::string *k = args.value(option))
            openers.push_back({std::string_view(option) == "--key-b",
                               secret_option(option, *k, 6)});
    return openers;
}

// Commands without operands call this first, so a stray word is refused before the session is
// opened. Only the first such word is named.
void no_words(const TaskArgs &args, std::string_view command) {
    if (!args.words().empty())
        throw UsageError("ndef " + std::string(command) +
                         ": unexpected argument '" + args.words()[0] + "'");
}

// "NDEF 1.0, message of 23 bytes, room for 492, writable", then a line
// per note ("  note: pages from 16 need the password ...").
std::string summary(const ndef::TagInfo &info, std::size_t length) {
    std::string text = "NDEF " + info.version + ", ";
    text += length == 0 ? "empty message (no record)"
                        : "message of " + ndef::counted(length, "byte");
    text += ", room for " + std::to_string(info.capacity) + ", ";
    // The reason is used only for a tag that is not writable. It takes the place of the word
    // "writable" in the line.
    text += info.writable ? "writable" : info.read_only_reason;
    for (const std::string &note : info.notes)
        text += "\n  note: " + note;
    return text;
}

// The tag a read or write goes to: the first with an NDEF container.
ndef::CardTag first_ndef_tag(Session &session, SessionCalls &calls,
                             std::optional<TagType> only,
                             const SecretBytes &password) {
    // The two failures are kept apart because the exit status differs: NoCard for a search that
    // found no tag, ReaderFailure for a tag or reader that failed. The ndef:: prefix is needed, as
    // this function has the same name as the one it calls.
    try {
        return ndef::first_ndef_tag(session.icdev(), only, calls,
                                    ndef::TagKeys(password.value));
    } catch (const ndef::NoTag &e) {
        throw NoCard(std::string("ndef: ") + e.what());
    } catch (const ndef::TagFailure &e) {
        throw ReaderFailure(std::string("ndef: ") + e.what());
    }
}

// A tag task's failure, with the task's name before the tag's words.
template <class Operation>
decltype(auto) tagged(const char *task, Operation &&operation) {
    // decltype(auto) hands on just what the operation returns, a reference or nothing at all
    // included; format relies on the reference. Only TagFailure is reworded, and other exceptions
    // pass through unchanged.
    try {
        return operation();
    } catch (const ndef::TagFailure &e) {
        throw ReaderFailure(std::string(task) + ": " + e.what());
    }
}

int read(Session &session, const TaskArgs &args) {
    no_words(args, "read");
    // This check, the type and the password all come before session.open(), so a bad command line
    // is reported without anything being sent.
    if (args.has("--json") && args.has("--raw"))
        throw UsageError("ndef read: --json or --raw, not both");
    const std::optional<TagType> only = parse_type(args, kEveryType);
    const SecretBytes password = password_of(args);
    session.open();
    // Declared before `found`, which is made with it, so it is destroyed after the tag. The other
    // commands keep the same order.
    SessionCalls calls(session);
    ndef::CardTag found = first_ndef_tag(session, calls, only, password);
    const ndef::Bytes message =
        tagged("ndef read", [&] { return ndef::read_message(found); });
    // Raw output returns before anything is decoded, so the bytes can be had even when the records
    // in them are malformed.
    if (args.has("--raw")) {
        // Bytes for a file or a pipe; a terminal gets them in hex.
        if (isatty(STDOUT_FILENO))
            std::printf("%s\n", ndef::to_hex(message).c_str());
        else
            std::fwrite(message.data(), 1, message.size(), stdout);
        return 0;
    }
    std::string json;
    // The JSON is built for the plain listing too. A message that read_json cannot decode is
    // thereby reported before any part of it is printed.
    try {
        json = ndef::read_json(found, message);
    } catch (const ndef::FormatError &e) {
        throw ReaderFailure(std::string("ndef read: ") + e.what() +
                            " (--raw gives its bytes)");
    }
    if (args.has("--json")) {
        std::printf("%s\n", json.c_str());
        return 0;
    }
    // An empty message is not given to parse_message. It leaves no records, so the loop below
    // prints nothing and the summary alone says that the message is empty.
    const ndef::Message records =
        message.empty() ? ndef::Message() : ndef::parse_message(message);
    std::printf("%s\n%s\n", found.label().c_str(),
                summary(found.info(), message.size()).c_str());
    for (std::size_t i = 0; i < records.size(); ++i)
        std::printf("%s", ndef::describe_record(records[i], i + 1).c_str());
    return 0;
}

int write(Session &session, const TaskArgs &args) {
    // The message is complete before the session is opened, so a bad record or file never reaches
    // a tag. `message` is a reference into `built`, which has to live until the last use below.
    const SecretBytes built = message_from(args);
    const ndef::Bytes &message = *built.value;
    const std::optional<TagType> only = parse_type(args, kEveryType);
    const SecretBytes password = password_of(args);
    session.open();
    SessionCalls calls(session);
    ndef::CardTag found = first_ndef_tag(session, calls, only, password);
    // This has to come before write_message, whose calls carry the message bytes. The search above
    // has not sent any of them.
    if (holds_secret(message))
        calls.hide_frames("the message written holds a network key");
    tagged("ndef write", [&] { ndef::write_message(found, message); });
    // The message is parsed again only to count its records for the line printed, "1 record" or "2
    // records".
    const std::size_t records = ndef::parse_message(message).size();
    std::printf("wrote a message of %zu bytes (%zu record%s) to the %s\n",
                message.size(), records, records == 1 ? "" : "s",
                found.label().c_str());
    return 0;
}

int erase(Session &session, const TaskArgs &args) {
    no_words(args, "erase");
    const std::optional<TagType> only = parse_type(args, kEveryType);
    const SecretBytes password = password_of(args);
    session.open();
    SessionCalls calls(session);
    ndef::CardTag found = first_ndef_tag(session, calls, only, password);
    // tagged is the outer call, so the task's name goes in front of whatever words a failure
    // carries when it leaves labelled.
    tagged("ndef erase", [&] { found.labelled([&] { found.tag().erase(); }); });
    std::printf("erased the message of the %s: an empty message, the "
                "container kept\n",
                found.label().c_str());
    return 0;
}

int lock(Session &session, const TaskArgs &args) {
    no_words(args, "lock");
    // The consent is checked before the session is opened, so leaving it out cannot touch a tag.
    // It is asked for even with --type given.
    if (!args.has("--yes-permanently"))
        throw UsageError("ndef lock: a tag made read-only stays so for good, "
                         "nothing can undo it: give --yes-permanently");
    // Asking for --type 4 gets the extra words "made read-only by its issuer", and --type classic
    // just the list "2 or 5".
    std::optional<TagType> only =
        parse_type(args, {TagType::type2, TagType::type5}, "made read-only");
    const SecretBytes password = password_of(args);
    session.open();
    SessionCalls calls(session);
    // Type 4 tags are not for it, so the search ends at Type 5.
    std::string seen;
    // Type 5 is looked for only after every Type 2 tag found was passed over. The first NDEF tag
    // ends the task, so one run locks one tag at most.
    for (TagType type :
         only ? std::vector<TagType>{*only}
              : std::vector<TagType>{TagType::type2, TagType::type5}) {
        std::vector<ndef::CardTag> tags = tagged("ndef lock", [&] {
            return ndef::find_tags(session.icdev(), type, calls,
                                   ndef::TagKeys(password.value));
        });
        for (ndef::CardTag &found : tags) {
            // Three outcomes share one int: -1 for a tag without an NDEF container, 0 for one that
            // was read-only already, anything above for one locked now. The return type is spelled
            // out so that both returns agree on int.
            const int locked = tagged("ndef lock", [&]() -> int {
                if (found.info().state != ndef::TagState::ndef)
                    return -1;
                return found.labelled([&] { return found.tag().lock(); });
            });
            // A tag that is not NDEF is left alone and remembered by its label, and the search
            // goes on to the next one.
            if (locked < 0) {
                seen += "\n  the " + found.label() + " is not NDEF formatted";
                continue;
            }
            if (locked)
                std::printf("locked the %s: read-only for good\n",
                            found.label().c_str());
            else
                std::printf("the %s is read-only already; nothing was "
                            "written\n",
                            found.label().c_str());
            // A tag that was read-only already also ends here with 0, so repeating the command on
            // a locked tag succeeds.
            return 0;
        }
    }
    const std::string what = "ndef lock: no NDEF tag of Type 2 or 5 in the "
                             "field";
    // An empty `seen` means that no tag turned up, which is NoCard. Otherwise there were tags, but
    // none to lock, and the ReaderFailure lists each on a line of its own after "; found:".
    if (seen.empty())
        throw NoCard(what);
    throw ReaderFailure(what + "; found:" + seen);
}

int format(Session &session, const TaskArgs &args) {
    no_words(args, "format");
    // This is both the search order without --type and the list in parse_type's error, "2, 5 or
    // classic".
    const std::vector<TagType> formattable = {TagType::type2, TagType::type5,
                                              TagType::classic};
    const std::optional<TagType> only =
        parse_type(args, formattable, "formatted");
    const SecretBytes password = password_of(args);
    // The keys are read before the session is opened, since "-" takes them from standard input and
    // a malformed one is a command line error. The same set serves every type searched.
    const ndef::TagKeys keys(password.value, classic_openers(args));
    session.open();
    SessionCalls calls(session);
    std::string seen;
    for (TagType type : only ? std::vector<TagType>{*only} : formattable) {
        std::vector<ndef::CardTag> tags = tagged("ndef format", [&] {
            return ndef::find_tags(session.icdev(), type, calls, keys);
        });
        for (ndef::CardTag &found : tags) {
            // Finding out the state can fail on the tag, hence the wrapper. The state is copied,
            // because format() below changes what the tag holds.
            const ndef::TagState state =
                tagged("ndef format", [&] { return found.info().state; });
            // Only a blank tag is written to. One with a message or with other data is noted in
            // `seen` and passed over, so format never replaces existing content; ndef erase is the
            // command for a tag that has a message.
            if (state != ndef::TagState::blank) {
                seen += "\n  the " + found.label() +
                        (state == ndef::TagState::ndef
                             ? " is NDEF formatted already"
                             : " holds other data where its capability "
                               "container goes");
                continue;
            }
            tagged("ndef format",
                   [&] { found.labelled([&] { found.tag().format(); }); });
            // The info is asked for again after formatting, as version and capacity are those of
            // the new container. The lambda names its reference return type, since it would
            // otherwise return a copy; the reference is used only while `found` lives.
            const ndef::TagInfo &info =
                tagged("ndef format",
                       [&]() -> const ndef::TagInfo & { return found.info(); });
            std::printf("formatted the %s: NDEF %s, room for a message "
                        "of %s\n",
                        found.label().c_str(), info.version.c_str(),
                        ndef::counted(info.capacity, "byte").c_str());
            return 0;
        }
    }
    const std::string what = "ndef format: no blank Type 2 or Type 5 tag or "
                             "MIFARE Classic card in the field";
    // As in lock: nothing found at all is NoCard, while tags that were not blank make a
    // ReaderFailure that says what each one was.
    if (seen.empty())
        throw NoCard(what);
    throw ReaderFailure(what + "; found:" + seen);
}

} // namespace

// The text is a printf format with two "%s", filled by kSynopsis and kMessageHelp in that order,
// so a literal percent sign added here must be doubled. Search order, defaults and exit statuses
// are told in words and have to follow the code when it changes.
void print_ndef_help() {
    std::printf(
        "%s\n"
        "\n"
        "Reads and writes the NDEF message of an NFC Forum tag, as a phone "
        "does. With\nseveral tags in the field the first NDEF tag is taken, "
        "in this order: Type 2\n(MIFARE Ultralight, NTAG213/215/216), Type 5 "
        "(ISO 15693), Type 4 (ISO 14443-4\nCPU cards with the NDEF "
        "application, Type A then Type B), MIFARE Classic 1K\nand 4K (the "
        "MIFARE Application Directory and its NDEF sectors, read with\ntheir "
        "public keys); --type 2, 4, 5 or classic takes the first of one "
        "type.\n"
        "\n"
        "  read     prints the tag and each record: a URI in full, a text "
        "with its\n           language, a smart poster's parts, a MIME type "
        "with its content (text\n           types and vCards as text, Wi-Fi "
        "credentials without their key),\n           anything else as type "
        "and hex\n"
        "    --json  one JSON object: {\"tag\": {...}, \"records\": [{\"tnf\", "
        "\"type\",\n            \"id\", \"payload_length\", \"payload\", and "
        "\"uri\", \"text\",\n            \"language\", ... as the record "
        "says}]}\n"
        "    --raw   the message's bytes (in hex on a terminal)\n"
        "  write    replaces the message, after checking everything it "
        "will touch;\n           nothing is written otherwise\n"
        "%s"
        "  format   makes the first blank Type 2 or Type 5 tag, or blank "
        "MIFARE Classic\n           card, an NDEF tag with an empty "
        "message; a Classic card's sectors are\n           opened with "
        "--key-a HEX or --key-b HEX (default: the factory key A\n           "
        "ffffffffffff; - reads it from standard input), its key B kept\n"
        "  erase    replaces the message with an empty one, the old "
        "message's bytes\n           zeroed, the container kept\n"
        "  lock     makes the first NDEF Type 2 or Type 5 tag read-only for "
        "good: its\n           container says so, then its lock bits are "
        "set (Type 2) or its\n           blocks locked (Type 5); needs "
        "--yes-permanently\n"
        "  --password HEX  the 4-byte password of an NTAG or Ultralight EV1, "
        "given\n           before the tag is read (- reads it from a line of "
        "standard\n           input; never shown): for a tag whose pages from "
        "AUTH0 on need it\n"
        "\n"
        "prints: the tag and its records (read), one line (write, format); "
        "exit status\n0 done, 1 no such tag, a tag that refused (too small, "
        "read-only, a write\nthat failed, named by page, block or offset) or "
        "the reader failing, 2 a bad\ncommand line (nothing was sent), 3 "
        "no tag in the field at all\n",
        kSynopsis, kMessageHelp);
}

// The match is exact: "Classic" or "02" gives nothing, which parse_type turns into a usage error.
std::optional<ndef::TagType> tag_type_named(std::string_view word) {
    if (word == "2")
        return ndef::TagType::type2;
    if (word == "4")
        return ndef::TagType::type4;
    if (word == "5")
        return ndef::TagType::type5;
    if (word == "classic")
        return ndef::TagType::classic;
    return std::nullopt;
}

int run_ndef(const Options &options, const std::vector<std::string> &args) {
    // args[0] and the range from args.begin() + 1 below need at least one element, which this
    // check ensures.
    if (args.empty())
        throw UsageError("ndef: read, write, format, erase or lock (see "
                         "corvex ndef --help)");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Building the session comes before the command is known, but open() is called only inside the
    // commands, after their options were parsed. An unknown command therefore ends in the
    // UsageError below without opening it.
    Session session(options);
    // In each table the bool says whether the option takes a value: --json stands alone, --type is
    // followed by a word.
    if (command == "read")
        return read(session, TaskArgs("ndef read", rest,
                                      {{"--json", false},
                                       {"--raw", false},
                                       {"--type", true},
                                       {"--password", true}}));
    if (command == "write") {
        // write takes the message options, kept in a table of their own, plus the two that concern
        // the tag. A new message option needs no change here.
        std::vector<TaskOption> takes(std::begin(kMessageOptions),
                                      std::end(kMessageOptions));
        takes.push_back({"--type", true});
        takes.push_back({"--password", true});
        return write(session, TaskArgs("ndef write", rest, takes));
    }
    if (command == "format")
        return format(session, TaskArgs("ndef format", rest,
                                        {{"--type", true},
                                         {"--password", true},
                                         {"--key-a", true},
                                         {"--key-b", true}}));
    if (command == "erase")
        return erase(session,
                     TaskArgs("ndef erase", rest,
                              {{"--type", true}, {"--password", true}}));
    if (command == "lock")
        return lock(session, TaskArgs("ndef lock", rest,
                                      {{"--yes-permanently", false},
                                       {"--type", true},
                                       {"--password", true}}));
    throw UsageError("ndef: unknown command '" + command +
                     "'; read, write, format, erase or lock");
}

} // namespace corvex::tool
