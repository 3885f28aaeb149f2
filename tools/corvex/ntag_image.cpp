// ntag_image.cpp - pages read with FAST_READ, written with WRITE, the
// password given first where the card asks for one.
#include "ntag_image.hpp"

#include "activate.hpp"
#include "files.hpp"
#include "ntag_protect.hpp"
#include "task_args.hpp"

#include <algorithm>
#include <cstdio>

namespace corvex::tool {

namespace {

// Copies a card's whole memory to a file and writes the user pages back from one. run_ntag parses
// the command, then dump or restore checks its file before opening the session, so a bad file
// never reaches the card. Both go through select, which activates the card, finds its model and
// gives the password, and then read_pages, which needs that order for guarded pages. restore
// compares the image with the memory just read and writes only the user pages that differ.
constexpr std::size_t kPageSize = 4;
// Pages per FAST_READ: 60 pages are 240 bytes, within one reply.
constexpr unsigned kPagesPerRead = 60;
constexpr std::size_t kMaxImage = 4096;

struct Tag {
    Bytes uid;
    UltralightModel model;
};

// A null `password` skips authentication. A password the card accepts opens its guarded pages only
// while it stays activated, so nothing may activate it again before the caller's last read or
// write. The model returned sets the page limits for everything that follows.
Tag select(Session &session, Bytes *password) {
    auto card = activate_ultralight(session);
    if (!card)
        throw NoCard("ntag: no Ultralight or NTAG card answered in the "
                     "field (" +
                     status_text(session.last_status()) + ")");
    auto model = ultralight_model(card->version);
    if (!model)
        throw ReaderFailure("ntag: the card " + to_hex(card->uid) +
                            " answers GET_VERSION with " +
                            to_hex(*card->version) +
                            ", a chip whose memory this tool does not know");
    if (password) {
        ReplyBuffer pack;
        if (!session.attempt("rfNtagPasswordAuth", {*password}, pack.out()))
            throw ReaderFailure("ntag: rfNtagPasswordAuth: the card refused "
                                "the password (" +
                                status_text(session.last_status()) + ")");
    }
    return {card->uid, *model};
}

// Page p starts at byte p * 4 of the result, which restore and first_guarded_page rely on. `last`
// is inclusive: 135 pages are read as 0-59, 60-119 and 120-134, the final read giving 15 pages or
// 60 bytes.
Bytes read_pages(Session &session, const Tag &tag) {
    Bytes memory;
    for (unsigned first = 0; first < tag.model.pages; first += kPagesPerRead) {
        unsigned last = std::min(first + kPagesPerRead, tag.model.pages) - 1;
        ReplyBuffer r;
        session.must("rfNtagFastRead",
                     {{static_cast<std::uint8_t>(first)},
                      {static_cast<std::uint8_t>(last)}},
                     r.out(),
                     "rfNtagFastRead pages " + std::to_string(first) + "-" +
                         std::to_string(last));
        // A reply of another length would shift every later page in the result, so it ends the
        // command.
        if (r.length != (last - first + 1) * kPageSize)
            throw ReaderFailure("ntag: pages " + std::to_string(first) + "-" +
                                std::to_string(last) + ": the card answered " +
                                std::to_string(r.length) + " bytes");
        memory.insert(memory.end(), r.data, r.data + r.length);
    }
    return memory;
}

// The first page the password guards: AUTH0, the last byte of CFG0, four
// pages from the end; a plain Ultralight has no password.
unsigned first_guarded_page(const Tag &tag, const Bytes &memory) {
    // User memory that runs to the last page leaves no configuration pages to look in. The page
    // count returned then is one past the last page, so no page compares as guarded.
    if (tag.model.last_user_page + 1 >= tag.model.pages)
        return tag.model.pages;
    // With 45 pages, CFG0 is page 41 and AUTH0 is byte 41 * 4 + 3 = 167. A value past the last
    // page, such as 255, guards nothing.
    return memory[(tag.model.pages - 4) * kPageSize + 3];
}

std::string page_range(unsigned first, unsigned last) {
    return first == last
               ? "page " + std::to_string(first)
               : "pages " + std::to_string(first) + "-" + std::to_string(last);
}

int dump(Session &session, const std::string &file, Bytes *password) {
    AtomicFile out("ntag dump", file);
    session.open();
    Tag tag = select(session, password);
    Bytes memory = read_pages(session, tag);
    // Reached only with every page read, since a failure above throws first; until then nothing is
    // committed to the file.
    out.commit(memory);
    std::printf("%u pages (%zu bytes) of %s %s written to %s\n",
                tag.model.pages, memory.size(),
                std::string(tag.model.name).c_str(), to_hex(tag.uid).c_str(),
                file.c_str());
    return 0;
}

int restore(Session &session, const std::string &file, Bytes *password) {
    Bytes image = read_bounded_file("ntag restore", file, kMaxImage);
    // Zero is a multiple of four, so an empty file needs its own test.
    if (image.empty() || image.size() % kPageSize != 0)
        throw UsageError("ntag restore: " + file + " holds " +
                         std::to_string(image.size()) +
                         " bytes, not a whole number of 4-byte pages");
    session.open();
    Tag tag = select(session, password);
    const std::size_t size = std::size_t{tag.model.pages} * kPageSize;
    // Needs the model, so it cannot come before select. An image of 135 pages (540 bytes) is
    // refused for a card of 45 (180 bytes). Past this point both buffers cover the same pages,
    // which page() below needs.
    if (image.size() != size)
        throw ReaderFailure("ntag restore: " + file + " holds " +
                            std::to_string(image.size() / kPageSize) +
                            " pages, the " + std::string(tag.model.name) +
                            " in the field " + std::to_string(tag.model.pages) +
                            "; nothing was written");
    Bytes memory = read_pages(session, tag);
    auto page = [](const Bytes &m, unsigned p) {
        return Bytes(m.begin() + static_cast<long>(p * kPageSize),
                     m.begin() + static_cast<long>((p + 1) * kPageSize));
    };
    std::vector<unsigned> changed;
    for (unsigned p = tag.model.first_user_page; p <= tag.model.last_user_page;
         ++p)
        if (page(image, p) != page(memory, p))
            changed.push_back(p);
    const unsigned guarded = first_guarded_page(tag, memory);
    // `changed` is in ascending order, so its last entry tells whether any guarded page would be
    // written. With AUTH0 16 and changed pages 5 and 20, the message names pages 16-20, and page 5
    // is not written either.
    if (!password && !changed.empty() && changed.back() >= guarded)
        throw ReaderFailure(
            "ntag restore: " +
            page_range(std::max(guarded, changed.front()), changed.back()) +
            " need the card's password (AUTH0 is " + std::to_string(guarded) +
            "): give --password; nothing was written");
    // A failed write throws and leaves the earlier pages written; running the restore again
    // compares afresh and writes just what still differs.
    for (unsigned p : changed)
        session.must("rfULWrite",
                     {{static_cast<std::uint8_t>(p)}, page(image, p)}, {},
                     "rfULWrite page " + std::to_string(p));
    std::printf(
        "%zu of %u user pages written (%s), the others already held "
        "the image; %s and %s kept as the card has them\n",
        changed.size(),
        tag.model.last_user_page - tag.model.first_user_page + 1,
        page_range(tag.model.first_user_page, tag.model.last_user_page).c_str(),
        page_range(0, tag.model.first_user_page - 1).c_str(),
        page_range(tag.model.last_user_page + 1, tag.model.pages - 1).c_str());
    return 0;
}

} // namespace

void print_ntag_help() {
    std::printf(
        "usage: corvex [OPTIONS] ntag dump FILE [--password HEX]\n"
        "       corvex [OPTIONS] ntag restore FILE [--password HEX]\n"
        "%s"
        "\n"
        "A MIFARE Ultralight or NTAG card's memory to a file and back: 4 "
        "bytes a page,\nevery page in order (NTAG213 45 pages, NTAG215 135, "
        "NTAG216 231, Ultralight\n16, Ultralight EV1 20 or 41; the chip is "
        "named by GET_VERSION). The card\nreads its password and PACK pages "
        "as zeros. FILE is checked before the card\nis touched and written "
        "whole or not at all.\n"
        "\n"
        "A restore needs an image of the card's own size and writes the user "
        "pages\nthat differ from it, nothing else: the UID, lock and "
        "capability-container\npages before them and the lock and "
        "configuration pages after them (the\npassword among them) stay as "
        "the card has them. Pages the password guards\nare refused before "
        "anything is written unless --password is given.\n"
        "\n"
        "options:\n"
        "  --password HEX   the 4-byte PWD_AUTH password, given first (- "
        "reads it from\n"
        "                   a line of standard input; never shown)\n"
        "\n%s",
        kNtagPasswordUsage, kNtagPasswordHelp);
}

int run_ntag(const Options &options, const std::vector<std::string> &args) {
    // Must come before the parsing below, which knows --password alone and not the other options
    // of protect.
    if (!args.empty() && (args[0] == "protect" || args[0] == "unprotect"))
        return run_ntag_password(options, args);
    TaskArgs parsed("ntag", args, {{"--password", true}});
    const auto &words = parsed.words();
    if (words.size() != 2 || (words[0] != "dump" && words[0] != "restore"))
        throw UsageError("usage: corvex ntag dump|restore FILE [--password "
                         "HEX], or ntag protect|unprotect --password HEX");
    // Declared before the session and outliving the call that uses it, since `given` points into
    // it. A null `given` stands for no --password.
    SecretBytes password;
    if (const std::string *p = parsed.value("--password"))
        password.value = secret_option("--password", *p, 4);
    Session session(options);
    Bytes *given = password.value ? &*password.value : nullptr;
    return words[0] == "dump" ? dump(session, words[1], given)
                              : restore(session, words[1], given);
}

} // namespace corvex::tool
