// ntag_protect.cpp - the options of ntag protect and unprotect.
#include "ntag_protect.hpp"

#include "activate.hpp"
#include "reader_calls.hpp"
#include "task_args.hpp"

#include "ntag_password.hpp"
#include "reader_tag.hpp"
#include "tag.hpp"

#include <cstdio>

namespace corvex::tool {

// Carries out `ntag protect` and `ntag unprotect` and holds their help texts, which
// print_ntag_help prints. run_ntag_password checks every option before it opens the session, so a
// typing error never reaches the card. It then activates the card, wraps it in the NDEF module's
// Type 2 access and leaves the reading and writing of pages to ndef::protect or ndef::unprotect.
// What they return decides the line printed.
const char *const kNtagPasswordUsage =
    "       corvex [OPTIONS] ntag protect --password HEX [--pack HEX] "
    "[--from-page N]\n"
    "                                     [--reads]\n"
    "       corvex [OPTIONS] ntag unprotect --password HEX\n";

const char *const kNtagPasswordHelp =
    "protect sets the password (PWD) and its acknowledgement (--pack, 2 "
    "bytes,\n0000) of an NTAG21x or Ultralight EV1 and makes the pages from "
    "--from-page N\n(4, the first user page) on need it for writes, with "
    "--reads for reads too\n(PROT). The password and PACK are written and "
    "tried first, AUTH0 and ACCESS\nlast: a protect cut short leaves the tag "
    "unprotected. A tag protected\nalready is opened with --password first, "
    "so it must be its password.\nunprotect turns the protection off (AUTH0 "
    "first) and sets the factory\npassword ffffffff and PACK 0000 again. "
    "Every refused password counts against\nthe tag's AUTHLIM, after which "
    "some tags refuse every password for good.\nNothing is written to a tag "
    "whose configuration is locked (CFGLCK).\n";

namespace {

// The product name comes from the result of ndef::protect, so only the protect message uses this;
// the others name the card by its UID.
std::string label(const UltralightCard &card, const std::string &product) {
    return product + ", UID " + to_hex(card.uid);
}

} // namespace

int run_ntag_password(const Options &options,
                      const std::vector<std::string> &all) {
    // `all` must not be empty and must start with one of the two commands, as run_ntag has
    // checked. Anything but "protect" is handled as unprotect.
    const std::string command = all[0];
    const std::vector<std::string> args(all.begin() + 1, all.end());
    const bool protecting = command == "protect";
    // unprotect takes --password alone. The lookups of --pack, --from-page and --reads below then
    // find nothing, and the defaults they leave are not used.
    const TaskArgs parsed =
        protecting ? TaskArgs("ntag protect", args,
                              {{"--password", true},
                               {"--pack", true},
                               {"--from-page", true},
                               {"--reads", false}})
                   : TaskArgs("ntag unprotect", args, {{"--password", true}});
    if (!parsed.words().empty())
        throw UsageError("ntag " + command + ": unexpected argument '" +
                         parsed.words()[0] + "'");
    const std::string *given = parsed.value("--password");
    if (!given)
        throw UsageError("ntag " + command + ": --password HEX is needed");
    ndef::Protection protection;
    if (const std::string *pack = parsed.value("--pack")) {
        auto bytes = parse_hex(*pack);
        // Two bytes are four hex digits: 8080 passes, while 80 is one byte and is refused.
        if (!bytes || bytes->size() != 2)
            throw UsageError("ntag protect: --pack '" + *pack +
                             "': 2 bytes in hex, e.g. 8080");
        protection.pack = *bytes;
    } else {
        protection.pack = {0x00, 0x00};
    }
    // parse_number is given the range of a byte, so the cast loses nothing. Without the option,
    // the default of ndef::Protection stays.
    if (const std::string *page = parsed.value("--from-page"))
        protection.from_page = static_cast<std::uint8_t>(
            parse_number("ntag protect: --from-page", *page, 0, 255));
    protection.reads = parsed.has("--reads");
    SecretBytes password;
    password.value = secret_option("--password", *given, 4);
    protection.password = *password.value;
    // The password in `protection` is a second copy, which `password` does not wipe when it goes.
    // This guard is declared after `protection`, so it runs while the copy still exists, on a
    // throw as well as on return.
    struct Wipe {
        ndef::Bytes &b;
        ~Wipe() { wipe(b); }
    } wipe_copy{protection.password};

    Session session(options);
    session.open();
    auto card = activate_ultralight(session);
    if (!card)
        throw NoCard("ntag: no Ultralight or NTAG card answered in the field "
                     "(" +
                     status_text(session.last_status()) + ")");
    // Must be declared before `access`, which reports its calls to it: locals are destroyed in
    // reverse order, so `access` goes first.
    SessionCalls calls(session);
    auto access = ndef::reader_type2(
        session.icdev(),
        {ndef::ActivatedCard::Kind::type2, card->uid, card->version}, calls);
    try {
        if (protecting) {
            const ndef::ProtectResult r = ndef::protect(*access, protection);
            std::printf("protected the %s: pages from %u on need the "
                        "password for writes%s; PACK %s\n",
                        label(*card, r.product).c_str(), protection.from_page,
                        protection.reads ? " and reads" : "",
                        to_hex(protection.pack).c_str());
        } else if (ndef::unprotect(*access, *password.value)) {
            std::printf("unprotected the card %s: no page needs a password; "
                        "password and PACK are ffffffff and 0000 again\n",
                        to_hex(card->uid).c_str());
        } else {
            // ndef::unprotect returned false because there was no protection to turn off. That
            // counts as success, so the command still returns 0.
            std::printf("the card %s is not password-protected (AUTH0 is past "
                        "its last page); nothing was written\n",
                        to_hex(card->uid).c_str());
        }
    } catch (const ndef::TagFailure &e) {
        throw ReaderFailure("ntag " + command + ": the card " +
                            to_hex(card->uid) + ": " + e.what());
    }
    return 0;
}

} // namespace corvex::tool
