// iso15693_image.cpp - read multiple blocks, block security status and
// write single block, each addressed to the tag by its UID.
#include "iso15693_image.hpp"

#include "activate.hpp"
#include "files.hpp"
#include "task_args.hpp"

#include <algorithm>
#include <cstdio>

namespace corvex::tool {

namespace {

// Copies an ISO 15693 tag's memory to a file and back. run_iso15693 checks the words and numbers
// before it builds a Session, then dump or restore opens it and calls select, which settles the
// UID, block count and block size that later commands depend on. read_all collects one reply per
// group of blocks and serves both memory and lock bytes. restore finishes its comparisons and lock
// checks before its first write, an order that must stay if a refused restore is to leave the tag
// unchanged.
constexpr std::size_t kMaxImage = 4096;
// The reader's write command carries 4 data bytes.
constexpr unsigned kWritableBlockSize = 4;
// Blocks per read, within one reply of 249 data bytes.
constexpr unsigned kMaxReplyData = 248;

// Filled by select and constant afterwards. The UID goes into each addressed command in this byte
// order; labelled_uid is applied just for the printed messages.
struct Tag {
    Bytes uid; // as the tag sends it
    unsigned blocks;
    unsigned block_size;
};

Tag select(Session &session, const TaskArgs &args) {
    auto card = activate_iso15693(session);
    if (!card)
        throw NoCard("iso15693: no ISO 15693 tag answered the "
                     "inventory (" +
                     status_text(session.last_status()) + ")");
    // Zero blocks stands for "not known yet", and the block size starts at 4 for a tag that
    // reports nothing.
    Tag tag{card->uid, 0, kWritableBlockSize};
    if (card->information && card->information->blocks) {
        tag.blocks = *card->information->blocks;
        tag.block_size = *card->information->block_size;
    }
    // The option wins over the tag's own count. Without --block-size, the size reported by the
    // tag, or the starting 4, stays in force.
    if (const std::string *n = args.value("--blocks")) {
        tag.blocks =
            static_cast<unsigned>(parse_number("--blocks", *n, 1, 256));
        if (const std::string *size = args.value("--block-size"))
            tag.block_size = static_cast<unsigned>(
                parse_number("--block-size", *size, 1, 32));
    }
    if (tag.blocks == 0)
        throw ReaderFailure("iso15693: the tag gives no memory size in its "
                            "system information; say it with --blocks N");
    // The product decides, not the count alone: 128 blocks of 32 bytes make exactly 4096 and pass,
    // while 256 blocks of 32 make 8192 and are refused.
    if (tag.blocks * tag.block_size > kMaxImage)
        throw ReaderFailure("iso15693: the tag's " +
                            std::to_string(tag.blocks) + " blocks of " +
                            std::to_string(tag.block_size) +
                            " bytes are more than an image of " +
                            std::to_string(kMaxImage) + " bytes holds");
    return tag;
}

// `command` over every block, a reply of `per_block` bytes a block; the
// count byte is the number of blocks less one, as ISO 15693 codes it.
Bytes read_all(Session &session, const Tag &tag, std::string_view command,
               unsigned per_block) {
    // With 4-byte blocks a step is 248 / 4 = 62 blocks; with one security byte a block it is 248.
    // The lower bound of 1 keeps the loop moving should a block ever exceed the reply room.
    const unsigned step = std::max(1u, kMaxReplyData / per_block);
    Bytes out;
    for (unsigned first = 0; first < tag.blocks; first += step) {
        // The last group may be shorter. A tag of 64 blocks is read as blocks 0-61 with count byte
        // 61, then blocks 62-63 with count byte 1.
        unsigned n = std::min(step, tag.blocks - first);
        std::string what = std::string(command) + " blocks " +
                           std::to_string(first) + "-" +
                           std::to_string(first + n - 1);
        ReplyBuffer r;
        session.must(command,
                     {{kIso15693Addressed},
                      tag.uid,
                      {static_cast<std::uint8_t>(first)},
                      {static_cast<std::uint8_t>(n - 1)}},
                     r.out(), what);
        // The callers index the result by block number, so a short or long reply must stop here;
        // otherwise all later blocks would be shifted.
        if (r.length != n * per_block)
            throw ReaderFailure("iso15693: " + what + ": the tag answered " +
                                std::to_string(r.length) + " bytes, not " +
                                std::to_string(n * per_block));
        out.insert(out.end(), r.data, r.data + r.length);
    }
    return out;
}

// The output file is set up before the session opens, so a bad path fails before the reader is
// used.
int dump(Session &session, const TaskArgs &args, const std::string &file) {
    AtomicFile out("iso15693 dump", file);
    session.open();
    Tag tag = select(session, args);
    Bytes memory = read_all(session, tag, "ISO15693Read", tag.block_size);
    // Reached only once all blocks have been read; an exception in select or read_all leaves the
    // file uncommitted.
    out.commit(memory);
    std::printf("%u blocks of %u bytes of tag %s written to %s\n", tag.blocks,
                tag.block_size, to_hex(labelled_uid(tag.uid)).c_str(),
                file.c_str());
    return 0;
}

// Works on three copies held in memory: the image, the tag's present contents and its lock bytes.
// The file is read and checked for emptiness before the session opens.
int restore(Session &session, const TaskArgs &args, const std::string &file) {
    Bytes image = read_bounded_file("iso15693 restore", file, kMaxImage);
    if (image.empty())
        throw UsageError("iso15693 restore: " + file + " holds 0 bytes");
    session.open();
    Tag tag = select(session, args);
    if (tag.block_size != kWritableBlockSize)
        throw ReaderFailure("iso15693 restore: the tag's blocks hold " +
                            std::to_string(tag.block_size) +
                            " bytes; the reader writes blocks of 4");
    // An exact match is required. A tag of 64 blocks of 4 bytes takes an image of 256 bytes,
    // neither a shorter nor a longer one.
    if (image.size() != std::size_t{tag.blocks} * tag.block_size)
        throw ReaderFailure("iso15693 restore: " + file + " holds " +
                            std::to_string(image.size()) + " bytes, the tag " +
                            std::to_string(tag.blocks) + " blocks of " +
                            std::to_string(tag.block_size) +
                            "; nothing was written");
    Bytes memory = read_all(session, tag, "ISO15693Read", tag.block_size);
    // One byte per block, so locks[b] belongs to block b.
    Bytes locks = read_all(session, tag, "ISO15693GetBlockSecurity", 1);
    // Cuts block b out of an image or a memory copy: with 4-byte blocks, block 3 is bytes 12 to
    // 15. The size checks above keep both ends within the buffers.
    auto block = [&](const Bytes &m, unsigned b) {
        return Bytes(m.begin() + static_cast<long>(b * tag.block_size),
                     m.begin() + static_cast<long>((b + 1) * tag.block_size));
    };
    std::vector<unsigned> changed;
    for (unsigned b = 0; b < tag.blocks; ++b)
        if (block(image, b) != block(memory, b))
            changed.push_back(b);
    // A separate pass over the changed blocks, since merging it with the write loop could write
    // some blocks before meeting a locked one. Bit 0 of the security byte marks the lock; a locked
    // block that already matches the image is no obstacle.
    for (unsigned b : changed)
        if (locks[b] & 0x01)
            throw ReaderFailure("iso15693 restore: block " + std::to_string(b) +
                                " is locked and differs from the image; "
                                "nothing was written");
    // Writes go out in ascending block order, one block a command. A repeated restore compares
    // afresh and sends just the blocks that still differ.
    for (unsigned b : changed)
        session.must("ISO15693Write",
                     {{kIso15693Addressed},
                      tag.uid,
                      {static_cast<std::uint8_t>(b)},
                      block(image, b)},
                     {}, "ISO15693Write block " + std::to_string(b));
    std::printf("%zu of %u blocks of tag %s written, the others already held "
                "the image\n",
                changed.size(), tag.blocks,
                to_hex(labelled_uid(tag.uid)).c_str());
    return 0;
}

} // namespace

void print_iso15693_help() {
    std::printf(
        "usage: corvex [OPTIONS] iso15693 dump FILE [--blocks N "
        "[--block-size N]]\n"
        "       corvex [OPTIONS] iso15693 restore FILE [--blocks N]\n"
        "\n"
        "An ISO 15693 tag's blocks to a file and back, every block in order. "
        "The tag\nfound by the inventory is addressed by its UID; its block "
        "count and size\ncome from its system information. FILE is checked "
        "before the tag is touched\nand written whole or not at all. A "
        "restore needs an image of the tag's own\nsize and blocks of 4 bytes "
        "(the reader's write), writes only the blocks that\ndiffer, and "
        "refuses before writing any to change a block the tag has locked.\n"
        "\n"
        "options:\n"
        "  --blocks N        the tag's block count, 1 to 256, for a tag whose "
        "system\n"
        "                    information does not give it\n"
        "  --block-size N    its block size with --blocks, 1 to 32 (4)\n");
}

int run_iso15693(const Options &options, const std::vector<std::string> &args) {
    TaskArgs parsed("iso15693", args,
                    {{"--blocks", true}, {"--block-size", true}});
    const auto &words = parsed.words();
    if (words.size() != 2 || (words[0] != "dump" && words[0] != "restore"))
        throw UsageError("usage: corvex iso15693 dump|restore FILE");
    if (parsed.has("--block-size") && !parsed.has("--blocks"))
        throw UsageError("iso15693: --block-size goes with --blocks");
    // The values are parsed here only for their range check, so that a bad number is reported
    // before a Session exists; select parses them again to use them.
    if (const std::string *n = parsed.value("--blocks"))
        parse_number("--blocks", *n, 1, 256);
    if (const std::string *n = parsed.value("--block-size"))
        parse_number("--block-size", *n, 1, 32);
    Session session(options);
    return words[0] == "dump" ? dump(session, parsed, words[1])
                              : restore(session, parsed, words[1]);
}

} // namespace corvex::tool
