// tag_info.cpp - the tag task's command line and its two forms.
#include "tag_info.hpp"

#include "json.hpp"
#include "ndef.hpp"
#include "reader_calls.hpp"
#include "task_args.hpp"

#include "text.hpp"

#include <algorithm>
#include <cstdio>

namespace corvex::tool {

namespace {

// Runs the command that describes one tag. run_tag checks the whole command line before it opens a
// session, then searches the field one tag type at a time and stops at the first tag found. The
// details read from that tag go to one of two printers, an aligned table or a single JSON object.
// Failures leave as exceptions: UsageError for the command line, ReaderFailure for a TagFailure,
// NoCard when the search ends empty.
constexpr const char *kUsage = "usage: corvex [OPTIONS] tag info [--json] "
                               "[--type 2|5] [--password HEX]";

void print_table(const ndef::CardTag &found,
                 const std::vector<ndef::Detail> &details) {
    // Width in bytes of the longest label, so that the values line up: with labels of 3 and 10
    // bytes the shorter is padded by 7, then both are followed by two spaces. Without details it
    // stays 0 and just the title line is printed.
    std::size_t width = 0;
    for (const ndef::Detail &d : details)
        width = std::max(width, d.label.size());
    std::printf("%s\n", found.label().c_str());
    for (const ndef::Detail &d : details)
        std::printf("  %-*s  %s\n", static_cast<int>(width), d.label.c_str(),
                    ndef::printable(d.text).c_str());
}

// Uses each detail's `key` and `json` where the table uses `label` and `text`, so rewording a
// label for people does not change what scripts read.
void print_json(const ndef::CardTag &found,
                const std::vector<ndef::Detail> &details) {
    JsonObject o;
    o.add("type", ndef::type_name(found.type()));
    for (const ndef::Detail &d : details)
        o.add_json(d.key, d.json);
    std::printf("%s\n", o.str().c_str());
}

} // namespace

void print_tag_help() {
    std::printf(
        "%s\n"
        "\n"
        "Says what the first Type 2 tag (Ultralight, NTAG), else the first "
        "Type 5 tag\n(ISO 15693), in the field is and how it is set, whether "
        "it holds NDEF or not:\nits UID, product and memory map, its "
        "capability container, its lock bits or\nlocked blocks, and on the "
        "chips that have them AUTH0, ACCESS, the NFC counter\nand the "
        "originality signature (shown, not verified). Nothing is written.\n"
        "\n"
        "  --json          one JSON object: {\"type\", \"uid\", \"memory\", "
        "\"container\",\n                  \"lock\", ... as the tag has them}\n"
        "  --type 2|5      only a tag of this type\n"
        "  --password HEX  the 4-byte password of an NTAG whose reads need it "
        "(- reads\n                  it from a line of standard input; never "
        "shown)\n"
        "\n"
        "exit status: 0 done, 1 the tag or the reader failed, 2 a bad command "
        "line,\n3 no Type 2 or Type 5 tag in the field\n",
        kUsage);
}

int run_tag(const Options &options, const std::vector<std::string> &args) {
    // The empty test comes first: it guards args[0], and past this point args.begin() + 1 is a
    // valid iterator.
    if (args.empty() || args[0] != "info")
        throw UsageError(std::string(kUsage));
    const TaskArgs parsed(
        "tag info", std::vector<std::string>(args.begin() + 1, args.end()),
        {{"--json", false}, {"--type", true}, {"--password", true}});
    if (!parsed.words().empty())
        throw UsageError("tag info: unexpected argument '" + parsed.words()[0] +
                         "'");
    using ndef::TagType;
    // The order is the order of the search: Type 5 is tried only when no Type 2 tag was found.
    std::vector<TagType> types = {TagType::type2, TagType::type5};
    if (const std::string *t = parsed.value("--type")) {
        if (*t != "2" && *t != "5")
            throw UsageError("tag info: --type '" + *t + "': 2 or 5");
        // The dereference relies on the check above, which lets just "2" and "5" through; a
        // further type accepted there must also be known to tag_type_named.
        types = {*tag_type_named(*t)};
    }
    SecretBytes password;
    if (const std::string *p = parsed.value("--password"))
        password.value = secret_option("--password", *p, 4);
    Session session(options);
    session.open();
    SessionCalls calls(session);
    for (TagType type : types) {
        std::vector<ndef::CardTag> tags;
        try {
            tags = ndef::find_tags(session.icdev(), type, calls,
                                   ndef::TagKeys(password.value));
        } catch (const ndef::TagFailure &e) {
            throw ReaderFailure(std::string("tag info: ") + e.what());
        }
        // Returns within its first pass: of two tags in `tags` just the first is described. An
        // empty `tags` skips the body, and the next type is tried.
        for (ndef::CardTag &found : tags) {
            std::vector<ndef::Detail> details;
            try {
                // The container names the product, NDEF or not; a tag
                // without one is described all the same.
                try {
                    found.info();
                } catch (const ndef::TagError &) {
                }
                details = found.labelled([&] { return found.tag().details(); });
            } catch (const ndef::TagFailure &e) {
                throw ReaderFailure(std::string("tag info: ") + e.what());
            }
            if (parsed.has("--json"))
                print_json(found, details);
            else
                print_table(found, details);
            return 0;
        }
    }
    // Reached when each type searched gave an empty list; a single entry in `types` means that
    // --type narrowed the search, so the message names that type.
    throw NoCard(types.size() == 1
                     ? "tag info: no " + ndef::type_name(types[0]) +
                           " tag in the field"
                     : std::string("tag info: no Type 2 or Type 5 tag in the "
                                   "field"));
}

} // namespace corvex::tool
