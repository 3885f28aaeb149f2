// classic.cpp - the Classic tasks. Images: the dump checks its output path
// before the card is touched and writes the file whole or not at all; the
// restore checks the image, the card's size and every sector's key before
// it writes anything, then writes the data blocks of every sector and only
// then the trailers, so that a failure half-way leaves every sector
// opening with the keys it had.
#include "classic.hpp"

#include "classic_card.hpp"
#include "classic_image.hpp"
#include "files.hpp"

#include <cstdio>

namespace corvex::tool {

namespace {

// Shown when the action is absent or unknown, and when dump or restore does not get exactly one
// FILE. The other actions have messages of their own for wrong arguments.
constexpr const char *kUsage =
    "usage: corvex classic dump FILE | restore FILE | read BLOCK... | write "
    "BLOCK DATA | value BLOCK get|set|inc|dec [N]  [KEY OPTIONS]";

// --1k and --4k say what the user expects; the card's SAK decides.
void check_expected_size(const TaskArgs &args, const ClassicCard &card) {
    // The first element spells out std::pair, which fixes the element type and lets the second be
    // a bare brace list. With neither option given the loop does nothing. With --4k and a card
    // whose layout is named 1K it throws, and both callers run it before their first write.
    for (auto [option, name] : {std::pair{"--1k", "1K"}, {"--4k", "4K"}})
        if (args.has(option) && card.layout().name != name)
            throw ReaderFailure("classic: " + std::string(option) +
                                " given, but the card's SAK " +
                                hex_byte(card.sak()) + " says " +
                                std::string(card.layout().name) +
                                "; nothing was written");
}

// The line is passed as an argument and not as the format, so a percent sign in a file name is
// printed as it is. The flush makes each step visible at once when standard output is a pipe or a
// file.
void progress(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

unsigned block_number(const std::string &text) {
    // 255 is the last block of the largest Classic card, the 4K. Whether the block exists on the
    // card at hand is known only after its SAK has been read, so the callers follow up with
    // card.check_block().
    return static_cast<unsigned>(parse_number("BLOCK", text, 0, 255));
}

int dump(Session &session, const TaskArgs &args, const std::string &file) {
    // The keys and the output file are set up before session.open(), so that a problem with either
    // ends the task before the card is involved.
    KeyRing keys(args);
    AtomicFile out("classic dump", file);
    session.open();
    ClassicCard card(session, keys);
    check_expected_size(args, card);
    const ClassicLayout layout = card.layout();
    const bool partial = args.has("--partial");
    const bool sector_reads = args.has("--sector-reads");
    // Zero-filled at full size, so a sector that is skipped below needs no further work to appear
    // as zeros, and every block has its final offset from the start.
    Bytes image(layout.bytes(), 0);
    std::vector<unsigned> missing;
    for (unsigned s = 0; s < layout.sectors; ++s) {
        auto choice = card.open(s);
        if (!choice) {
            // Leaves before out.commit(), so the sectors read so far do not reach the file.
            if (!partial)
                throw ReaderFailure("classic: " + sector_label(s, layout) +
                                    ": no key given opens it; nothing was "
                                    "written to " +
                                    file + " (--partial dumps the rest)");
            missing.push_back(s);
            progress(sector_label(s, layout) +
                     ": no key given opens it, left as zeros");
            continue;
        }
        // A sector read gives what this reader takes a sector's data to
        // be, its first three blocks (the trailer is read on its own).
        Bytes sector;
        // A difference of 3 means a sector of four blocks. The 16-block sectors of a 4K card give
        // 15 and are read block by block. In that case, as without --sector-reads, sector stays
        // empty.
        if (sector_reads && trailer_block(s) - first_block(s) == 3)
            sector = card.read_sector(s);
        // Cuts one block out of the sector read. The caller has to keep in_sector below the number
        // of whole blocks in sector, as nothing is checked here.
        auto from_sector = [&](unsigned in_sector) {
            const auto at = sector.begin() +
                            static_cast<long>(in_sector * kClassicBlockSize);
            return Bytes(at, at + kClassicBlockSize);
        };
        for (unsigned b = first_block(s); b <= trailer_block(s); ++b) {
            const unsigned in_sector = b - first_block(s);
            // With 48 bytes in sector the quotient is 3, so blocks 0 to 2 come from the sector
            // read and the trailer, number 3, from a block read. With an empty sector the quotient
            // is 0 and every block is read singly. A shorter reply would simply leave more blocks
            // to card.read().
            Bytes data = in_sector < sector.size() / kClassicBlockSize
                             ? from_sector(in_sector)
                             : card.read(b);
            // In a trailer key A takes bytes 0 to 5, the access bytes 6 to 9 and key B bytes 10 to
            // 15, which gives the offsets 0 and 10 below. Only the opening key is put in; the
            // other key's bytes stay as the card returned them.
            if (b == trailer_block(s))
                // A card never reads key A back, and key B only where the
                // access bits allow: put in the key that opened the sector.
                std::copy(choice->key.begin(), choice->key.end(),
                          data.begin() + (choice->mode == kKeyA ? 0 : 10));
            // Block numbers run through the whole card, so the number alone gives the offset:
            // block 5 starts at byte 80.
            std::copy(data.begin(), data.end(),
                      image.begin() + static_cast<long>(b * kClassicBlockSize));
            // The trailer now holds a working key, so the copy is cleared as soon as it is in the
            // image.
            wipe(data);
        }
        wipe(sector);
        progress(sector_label(s, layout) + ": read with " +
                 key_name(choice->mode));
    }
    // The one place where the image goes to the file, after the last sector. It must come before
    // the wipe below, which clears the same bytes.
    out.commit(image);
    wipe(image);
    std::printf("%zu bytes of card %s written to %s\n", layout.bytes(),
                to_hex(card.uid()).c_str(), file.c_str());
    // A partial dump with sectors missing has written its file, but still returns kExitFailure, so
    // that a script does not take it for a complete one.
    if (missing.empty())
        return 0;
    std::string list;
    for (unsigned s : missing)
        list += (list.empty() ? "" : ", ") + std::to_string(s);
    // Standard output is buffered and stderr is not, so without this flush the warning could
    // appear ahead of the lines printed before it.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "corvex: classic: %zu of %u sectors did not open and are "
                 "zeros in %s: %s\n",
                 missing.size(), layout.sectors, file.c_str(), list.c_str());
    return kExitFailure;
}

int restore(Session &session, const TaskArgs &args, const std::string &file) {
    // The image is loaded before the session is opened, so a file that cannot be used is refused
    // while the card is still untouched.
    ClassicImage image = load_classic_image("classic restore", file, true);
    KeyRing keys(args);
    if (image.padded)
        progress("note: " + file +
                 " is a 1K image padded with zeros to 4096 bytes; restoring "
                 "it as 1K");
    session.open();
    ClassicCard card(session, keys);
    check_expected_size(args, card);
    const ClassicLayout card_layout = card.layout();
    const ClassicLayout layout = image.layout;
    // Only a larger image is refused. A smaller one goes on to the note below: with 16 sectors for
    // a card of 40, sectors 16-39 are left as they are.
    if (layout.sectors > card_layout.sectors)
        throw ReaderFailure(
            "classic restore: " + file + " is a " + std::string(layout.name) +
            " image (" + std::to_string(layout.sectors) +
            " sectors), larger than the card's " +
            std::string(card_layout.name) + " (SAK " + hex_byte(card.sak()) +
            ", " + std::to_string(card_layout.sectors) +
            " sectors); nothing was written");
    if (layout.sectors < card_layout.sectors)
        progress("note: the image holds " + std::to_string(layout.sectors) +
                 " sectors; sectors " + std::to_string(layout.sectors) + "-" +
                 std::to_string(card_layout.sectors - 1) +
                 " of the card are left as they are");

    // Every sector must open before the first block is written. The check
    // takes sector 0 last and the trailers go from the last sector down, so
    // that each pass starts with the sector the pass before left open
    // (sector 0 for the data, the last sector for the trailers).
    std::vector<KeyChoice> opening(layout.sectors);
    // For 16 sectors i runs from 1 to 16 and s takes 1, 2, up to 15 and then 0, since 16 % 16 is
    // 0. Each sector is visited once, and its key is stored under its own number whatever the
    // order.
    for (unsigned i = 1; i <= layout.sectors; ++i) {
        const unsigned s = i % layout.sectors;
        auto choice = card.open(s);
        if (!choice)
            throw ReaderFailure("classic restore: " + sector_label(s, layout) +
                                ": no key given opens it; nothing was "
                                "written");
        opening[s] = *choice;
    }
    auto block_bytes = [&](unsigned b) {
        return Bytes(image.block(b), image.block(b) + kClassicBlockSize);
    };
    // The stored keys still hold throughout this pass, because no trailer is changed in it. Data
    // blocks of earlier sectors may already be new when a later sector fails.
    for (unsigned s = 0; s < layout.sectors; ++s) {
        if (!card.keep_open(s, opening[s]))
            throw ReaderFailure("classic restore: " + sector_label(s, layout) +
                                ": the key that opened it a moment ago no "
                                "longer does; no trailer was written");
        // Block 0 holds the UID and the maker's data: read-only.
        for (unsigned b = s == 0 ? 1 : first_block(s); b < trailer_block(s);
             ++b)
            card.write(b, block_bytes(b));
        progress(sector_label(s, layout) + ": data written with " +
                 key_name(opening[s].mode) +
                 (s == 0 ? " (block 0 kept: it is read-only)" : ""));
    }
    // The test comes before the decrement, so an unsigned s runs from the last sector down to 0
    // and the body never sees a wrapped value. With 16 sectors the first pass has s = 15.
    for (unsigned s = layout.sectors; s-- > 0;) {
        // A sector keeps its old trailer until its own turn, so the key found at the start still
        // fits here. From the write below on, the image's keys apply to it, and it is not opened
        // again.
        if (!card.keep_open(s, opening[s]))
            throw ReaderFailure("classic restore: " + sector_label(s, layout) +
                                ": the key that opened it a moment ago no "
                                "longer does; the trailers of the sectors "
                                "after it are written");
        // A named copy, so that the keys in it can be wiped after the write.
        Bytes trailer = block_bytes(trailer_block(s));
        card.write(trailer_block(s), trailer);
        wipe(trailer);
    }
    progress("trailers of " + std::to_string(layout.sectors) +
             " sectors written");
    std::printf("%zu bytes of %s written to card %s\n", layout.bytes(),
                file.c_str(), to_hex(card.uid()).c_str());
    return 0;
}

int read(Session &session, const TaskArgs &args,
         const std::vector<std::string> &blocks) {
    if (blocks.empty())
        throw UsageError("classic read needs at least one BLOCK");
    std::vector<unsigned> numbers;
    // All numbers are parsed before the card is opened, so a typing error in the last one stops
    // the command before the first block is read.
    for (const auto &b : blocks)
        numbers.push_back(block_number(b));
    KeyRing keys(args);
    session.open();
    ClassicCard card(session, keys);
    // A loop of its own, ahead of the reads, so that a block beyond the card's end is refused
    // before any block has been printed.
    for (unsigned b : numbers)
        card.check_block(b);
    for (unsigned b : numbers) {
        // Called for each block, since the blocks may lie in different sectors. They are read in
        // the order given, and a repeated number is read again. A trailer is printed as the card
        // returns it, without the key that dump() puts in.
        card.open_for(b);
        Bytes data = card.read(b);
        std::printf("block %u: %s\n", b, to_hex(data).c_str());
    }
    return 0;
}

// Blocks a data command must not touch: the maker's block always, a
// trailer unless the data keeps its sector usable.
void check_writable(unsigned block, const Bytes *data) {
    if (block == 0)
        throw UsageError("classic: block 0 holds the UID and the maker's "
                         "data and is read-only");
    if (!is_trailer(block))
        return;
    // A null data pointer means the value command, which has no 16 bytes to judge and so may not
    // touch a trailer at all.
    if (!data)
        throw UsageError("classic value: block " + std::to_string(block) +
                         " is a sector trailer, not a value block");
    // Needs all 16 bytes, which write() has checked by then. MIFARE Classic stores every access
    // bit twice, once inverted, and this asks whether the copies agree. It says nothing about the
    // keys in the data: those replace the sector's present keys.
    if (!access_bits_consistent(data->data()))
        throw UsageError("classic write: block " + std::to_string(block) +
                         " is a sector trailer and these access bits are "
                         "inconsistent; writing them would lock the sector "
                         "for good");
}

int write(Session &session, const TaskArgs &args,
          const std::vector<std::string> &words) {
    if (words.size() != 2)
        throw UsageError("usage: corvex classic write BLOCK DATA (16 bytes "
                         "in hex)");
    unsigned block = block_number(words[0]);
    auto data = parse_hex(words[1]);
    // parse_hex() gives no value for text that is not hex, so that test has to come before the
    // size is looked at.
    if (!data || data->size() != kClassicBlockSize)
        throw UsageError("classic write: DATA: expected 16 bytes (32 hex "
                         "digits)");
    // Needs only the block number and the data, so a forbidden block is refused before the card is
    // opened.
    check_writable(block, &*data);
    KeyRing keys(args);
    session.open();
    ClassicCard card(session, keys);
    card.check_block(block);
    card.open_for(block);
    card.write(block, *data);
    std::printf("ok\n");
    return 0;
}

int value(Session &session, const TaskArgs &args,
          const std::vector<std::string> &words) {
    if (words.size() < 2)
        throw UsageError("usage: corvex classic value BLOCK get|set|inc|dec "
                         "[N]");
    unsigned block = block_number(words[0]);
    const std::string &op = words[1];
    bool takes_n = op == "set" || op == "inc" || op == "dec";
    if (op != "get" && !takes_n)
        throw UsageError("classic value: '" + op +
                         "' is not get, set, inc or dec");
    // The action and BLOCK make two words, and set, inc and dec need N as a third. An N after get
    // is refused rather than ignored.
    if (words.size() != (takes_n ? 3u : 2u))
        throw UsageError("classic value " + op +
                         (takes_n ? " takes one number N" : " takes no N"));
    std::int32_t n = 0;
    // set accepts the whole signed 32-bit range. inc and dec take no negative N, as the action
    // already gives the direction: "dec 5" subtracts 5. Either range fits std::int32_t, so the
    // cast loses nothing. For get, n stays 0 and is not used.
    if (takes_n)
        n = static_cast<std::int32_t>(
            op == "set" ? parse_number("N", words[2], INT32_MIN, INT32_MAX)
                        : parse_number("N", words[2], 0, INT32_MAX));
    check_writable(block, nullptr);
    KeyRing keys(args);
    session.open();
    ClassicCard card(session, keys);
    card.check_block(block);
    card.open_for(block);
    if (op == "set")
        card.set_value(block, n);
    else if (takes_n)
        card.change_value(block, op == "inc", n);
    // Read from the card after the change and not computed here, so the output shows what the
    // block now holds. For get this is the whole task.
    std::printf("%d\n", card.read_value(block));
    return 0;
}

} // namespace

// The text is the format string of printf, so a percent sign added to it must be doubled. It also
// states rules that are coded elsewhere, such as the order of keys and the exit status, and has to
// change along with them.
void print_classic_help() {
    std::printf(
        "usage: corvex [OPTIONS] classic dump FILE [--partial] [KEYS]\n"
        "       corvex [OPTIONS] classic restore FILE [KEYS]\n"
        "       corvex [OPTIONS] classic read BLOCK... [KEYS]\n"
        "       corvex [OPTIONS] classic write BLOCK DATA [KEYS]\n"
        "       corvex [OPTIONS] classic value BLOCK get|set|inc|dec [N] "
        "[KEYS]\n"
        "\n"
        "MIFARE Classic cards, each sector authenticated with the keys "
        "given. The\ncard's size (Mini, 1K, 2K, 4K) comes from its SAK. "
        "BLOCK and N are decimal\n(0x for hex), DATA 16 bytes in hex.\n"
        "\n"
        "  dump FILE      the whole card into FILE, the common binary image "
        "(every\n"
        "                 block in order, trailers included, with the key "
        "that opened\n"
        "                 each sector put in). FILE is checked before the "
        "card is\n"
        "                 touched and written whole or not at all.\n"
        "  restore FILE   FILE back onto the card. Refused before anything "
        "is\n"
        "                 written: an image larger than the card, a trailer "
        "with\n"
        "                 inconsistent access bits, a sector no key opens. "
        "A 1K image\n"
        "                 padded with zeros to 4096 bytes is taken as 1K. "
        "Data blocks\n"
        "                 first, all trailers last; block 0 (UID, maker "
        "data) is kept.\n"
        "  read BLOCK...  each block: \"block N: DATA\"\n"
        "  write BLOCK DATA   one block (not block 0; a trailer only with "
        "consistent\n"
        "                 access bits)\n"
        "  value BLOCK get|set N|inc N|dec N   a value block; prints its "
        "value after\n"
        "\n"
        "keys (tried per sector, every key A first, then every key B; "
        "default: the\n"
        "transport key ffffffffffff as key A and as key B):\n"
        "  --key-a HEX       6-byte key A (- reads it from a line of "
        "standard input)\n"
        "  --key-b HEX       6-byte key B (likewise)\n"
        "  --keys FILE       a key list: one 12-digit key per line, tried as "
        "key A and\n"
        "                    as key B; blank lines and \"#\" comments "
        "allowed\n"
        "  --keys-from IMAGE each sector's own key A and key B from the "
        "trailers of an\n"
        "                    existing image\n"
        "other options:\n"
        "  --partial         (dump) dump the sectors that open, zeros for "
        "the others,\n"
        "                    and name those (exit status 1 when there are "
        "any)\n"
        "  --sector-reads    (dump) read the three data blocks of each "
        "4-block sector with\n"
        "                    one sector read (0x22) and its trailer with a "
        "block read:\n"
        "                    3 exchanges a sector instead of 5. Which blocks "
        "a sector read\n"
        "                    covers is the reader's choice; this takes them to "
        "be the\n"
        "                    sector's first three, as corvex-sim does. Compare "
        "one dump\n"
        "                    with one made without it before relying on it\n"
        "  --1k, --4k        expect this size: refused when the card's SAK "
        "says\n"
        "                    otherwise\n"
        "\n"
        "Exit status: 0 done; 1 the reader or the card failed or refused "
        "(the\nmessage names the reader's status byte), nothing written "
        "where a check\nfailed; 2 a bad command line or image file, nothing "
        "sent.\n");
}

int run_classic(const Options &options, const std::vector<std::string> &args) {
    // The key options are listed by index, so one added to kKeyOptions is not accepted here until
    // it gets a line of its own.
    TaskArgs parsed("classic", args,
                    {kKeyOptions[0],
                     kKeyOptions[1],
                     kKeyOptions[2],
                     kKeyOptions[3],
                     {"--partial", false},
                     {"--sector-reads", false},
                     {"--1k", false},
                     {"--4k", false}});
    const auto &words = parsed.words();
    if (words.empty())
        throw UsageError(kUsage);
    const std::string &action = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // An option that dump() alone looks at is refused for the other actions, so that nobody
    // believes it had an effect.
    if (parsed.has("--partial") && action != "dump")
        throw UsageError("classic: --partial is for dump alone");
    if (parsed.has("--sector-reads") && action != "dump")
        throw UsageError("classic: --sector-reads is for dump alone");
    if (parsed.has("--1k") && parsed.has("--4k"))
        throw UsageError("classic: --1k or --4k, not both");
    // Only constructed here. Each task calls session.open() itself, after checking its own
    // arguments, so a wrong command line ends with a usage error before the reader is opened.
    Session session(options);
    if (action == "dump" || action == "restore") {
        if (rest.size() != 1)
            throw UsageError(kUsage);
        return action == "dump" ? dump(session, parsed, rest[0])
                                : restore(session, parsed, rest[0]);
    }
    if (action == "read")
        return read(session, parsed, rest);
    if (action == "write")
        return write(session, parsed, rest);
    if (action == "value")
        return value(session, parsed, rest);
    throw UsageError(kUsage);
}

} // namespace corvex::tool
