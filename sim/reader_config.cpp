// reader_config.cpp - the reader's command-line options, applied and
// explained from the card kinds' rows, and the dump files.
#include "reader_config.hpp"

#include "card_kinds.hpp"
#include "cards/iso15693.hpp"
#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex::sim {

namespace {

constexpr std::string_view kCardsIntro =
    "Cards:\n"
    "  By default the field holds a Classic 1K, an ISO 15693 tag, a Type A "
    "and\n"
    "  a Type B CPU card, and the SAM slot a SAM.\n";

// Columns of the help text: the usage, then its sentence wrapped.
constexpr std::size_t kUsageWidth = 27;
constexpr std::size_t kLineWidth = 77;

// Help text starts at column 29 (kUsageWidth + 2), which leaves 77 - 29 = 48 characters per line.
// Each pass of the loop pads the line to that column, adds as many whole words as fit and writes
// it out.
void add_help(std::string &out, const ReaderOption &option) {
    std::string line = "  " + std::string(option.usage);
    std::string_view words = option.help;
    bool first = true;
    while (!words.empty()) {
        if (line.size() < kUsageWidth + 2) {
            // Pads a short usage on the first pass and the then empty line on later ones.
            line.append(kUsageWidth + 2 - line.size(), ' ');
        } else if (first) {
            // With its indent this usage already reaches column 29, so it gets a line of its own
            // and the text starts below it.
            out += line + "\n";
            line.assign(kUsageWidth + 2, ' ');
        }
        first = false;
        std::size_t room = kLineWidth - line.size();
        // The search starts at index `room`, not one before it, because a space just past the last
        // column still lets the word before it fit exactly.
        std::size_t cut =
            words.size() <= room ? words.size() : words.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) {
            // No usable space within the room: the next word goes out whole, even past the line
            // width, rather than being split.
            cut = std::min(words.find(' '), words.size());
        }
        line += words.substr(0, cut);
        out += line + "\n";
        line.clear();
        // Also drops the space at the break. Removing at least one character per pass is what ends
        // the loop, even when the cut is 0.
        words.remove_prefix(std::min(cut + 1, words.size()));
    }
}

std::string build_help() {
    std::string out(kCardsIntro);
    for (const ReaderOption &o : general_options()) {
        add_help(out, o);
    }
    for (const CardKind &k : card_kinds()) {
        for (const ReaderOption &o : k.options) {
            add_help(out, o);
        }
    }
    return out;
}

// General options are searched first, so they win over a card option of the same name. The match
// is exact; nullptr means no reader option has that name.
const ReaderOption *option_named(std::string_view name) {
    for (const ReaderOption &o : general_options()) {
        if (o.name == name) {
            return &o;
        }
    }
    for (const CardKind &k : card_kinds()) {
        for (const ReaderOption &o : k.options) {
            if (o.name == name) {
                return &o;
            }
        }
    }
    return nullptr;
}

constexpr std::size_t kMaxDump = 4096;

// A dump file: a regular file (not a directory, a device or a pipe, which
// would never end) of at most kMaxDump bytes. `what`: "Classic dump", ...
bool read_dump(const std::string &what, const std::string &path, Bytes &out,
               std::string &error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the file type is checked only
    // afterwards.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            "cannot read " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = what + " " + path + " is not a regular file";
        return false;
    }
    // One byte more than the limit makes an oversized file recognisable: a 5000-byte file yields
    // 4097 bytes and still returns true, and the caller rejects it by its size.
    out.assign(kMaxDump + 1, 0);
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The message is built before the close, which could change errno.
            error = "cannot read " + what + " " + path + ": " +
                    std::strerror(errno);
            ::close(fd);
            return false;
        }
        got += static_cast<std::size_t>(n);
        // A read may return less than asked, so only 0 means the end of the file; a full buffer
        // also stops the loop.
        if (n == 0 || got == out.size()) {
            break;
        }
    }
    ::close(fd);
    out.resize(got);
    return true;
}

// A file the simulator writes when it ends must not be a directory or a
// device: that is said at start, not after a whole session.
bool writable_path(const std::string &what, const std::string &path,
                   std::string &error) {
    struct stat st {};
    // An empty path means no save was asked for. A path that stat cannot find passes too, since
    // the file may be created later.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
        error = "cannot write " + what + " " + path + ": not a regular file";
        return false;
    }
    return true;
}

bool write_dump(const std::string &what, const std::string &path,
                const Bytes *memory, std::string &error) {
    if (path.empty()) {
        return true;
    }
    // Reached only when a path was given, so a missing card is an error here, while without a path
    // it does not matter.
    if (memory == nullptr) {
        error = "no card to save to " + path;
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(memory->data()),
              static_cast<std::streamsize>(memory->size()));
    // Closing flushes the buffered bytes, so the stream is tested after it; that one test covers a
    // failed open, write or flush.
    out.close();
    if (!out) {
        error = "cannot write " + what + " " + path;
        return false;
    }
    return true;
}

} // namespace

std::string_view reader_options_help() {
    // Built once, on the first call; being static, the string outlives every view returned.
    static const std::string help = build_help();
    return help;
}

OptionResult apply_reader_option(ReaderConfig &c, std::string_view arg,
                                 const char *next) {
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=', so later ones stay in the value. "--classic=4k" gives "--classic"
    // and "4k", while "--classic=" gives an empty value, which still counts as given.
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    const ReaderOption *option = option_named(name);
    if (option == nullptr) {
        return OptionResult{};
    }
    OptionResult used{OptionResult::Kind::applied, 1, {}};
    auto bad = [&](std::string_view why) {
        return OptionResult{OptionResult::Kind::error, 0,
                            std::string(name) + ": " + std::string(why)};
    };
    using Value = ReaderOption::Value;
    if (option->value == Value::none && value) {
        return bad("takes no value");
    }
    // Only an option that requires a value takes the next argument, and then two are consumed. For
    // the others `next` is left to the caller and apply() sees no value.
    if (option->value == Value::required && !value) {
        if (next == nullptr) {
            return bad("needs a value");
        }
        value = next;
        used.consumed = 2;
    }
    const std::string error = option->apply(c, value);
    return error.empty() ? used : bad(error);
}

std::unique_ptr<VirtualReader> make_reader(const ReaderConfig &config,
                                           std::string &error) {
    // A copy, because a dump's size overrides the configured card kind or block count before the
    // reader is built; the caller's configuration stays as it was.
    ReaderConfig c = config;
    if (!writable_path("Classic dump", c.save_classic_dump, error) ||
        !writable_path("NTAG dump", c.save_ntag_dump, error) ||
        !writable_path("ISO 15693 dump", c.save_iso15693_dump, error)) {
        return nullptr;
    }
    Bytes dump;
    if (!c.classic_dump.empty()) {
        if (!read_dump("Classic dump", c.classic_dump, dump, error)) {
            return nullptr;
        }
        if (dump.size() == 1024) {
            c.classic = ClassicKind::k1;
        } else if (dump.size() == 4096) {
            c.classic = ClassicKind::k4;
        } else {
            // Reading stopped at 4097 bytes, so for a larger file the true size is unknown and the
            // message says "more than 4096".
            error = "Classic dump " + c.classic_dump + " has " +
                    (dump.size() > kMaxDump ? "more than 4096"
                                            : std::to_string(dump.size())) +
                    " bytes; a 1K dump has 1024, a 4K dump 4096";
            return nullptr;
        }
    }
    Bytes ntag_dump;
    if (!c.ntag_dump.empty()) {
        if (!read_dump("NTAG dump", c.ntag_dump, ntag_dump, error)) {
            return nullptr;
        }
        const std::pair<std::size_t, NtagKind> sizes[] = {
            {64, NtagKind::ultralight},
            {180, NtagKind::ntag213},
            {540, NtagKind::ntag215},
            {924, NtagKind::ntag216}};
        // The size must match exactly: 540 bytes select an NTAG215, and 539 are refused.
        auto it = std::find_if(
            std::begin(sizes), std::end(sizes),
            [&](const auto &s) { return s.first == ntag_dump.size(); });
        if (it == std::end(sizes)) {
            error = "NTAG dump " + c.ntag_dump + " has " +
                    std::to_string(ntag_dump.size()) +
                    " bytes; an Ultralight has 64, an NTAG213 180, an "
                    "NTAG215 540, an NTAG216 924";
            return nullptr;
        }
        c.ntag = it->second;
    }
    Bytes iso15693_dump;
    if (!c.iso15693_dump.empty()) {
        if (!read_dump("ISO 15693 dump", c.iso15693_dump, iso15693_dump,
                       error)) {
            return nullptr;
        }
        // Empty is tested separately because 0 is also a multiple of 4. An accepted file of 112
        // bytes gives 28 blocks, and the limit of 1024 gives 256.
        if (iso15693_dump.empty() || iso15693_dump.size() % 4 != 0 ||
            iso15693_dump.size() > 1024) {
            error = "ISO 15693 dump " + c.iso15693_dump + " has " +
                    std::to_string(iso15693_dump.size()) +
                    " bytes, not 1 to 256 blocks of 4";
            return nullptr;
        }
        c.iso15693 = true;
        c.iso15693_blocks = iso15693_dump.size() / 4;
    }
    // Comes after the dump has set the block count, so the final size is judged. The default 28
    // blocks offer 112 bytes for the NDEF content.
    if (c.iso15693 &&
        c.iso15693_blocks * 4 < Iso15693Tag::ndef_size(c.iso15693_ndef)) {
        error = "the ISO 15693 tag's " + std::to_string(c.iso15693_blocks) +
                " blocks cannot hold its NDEF content (" +
                std::to_string(Iso15693Tag::ndef_size(c.iso15693_ndef)) +
                " bytes)";
        return nullptr;
    }
    // Block numbers start at 0, so with 28 blocks the last one accepted is 27.
    for (std::size_t b : c.iso15693_locked) {
        if (b >= c.iso15693_blocks) {
            error =
                "--iso15693-locked: the tag has no block " + std::to_string(b);
            return nullptr;
        }
    }
    auto reader = std::make_unique<VirtualReader>(c);
    // The accepted sizes are all above zero, so an empty buffer means no dump was given. A filled
    // one has also set c.classic above, so the reader is built with a matching card.
    if (!dump.empty()) {
        reader->classic()->load_dump(dump);
    }
    if (!ntag_dump.empty()) {
        reader->ntag()->load_dump(ntag_dump);
    }
    if (reader->iso15693()) {
        if (!iso15693_dump.empty()) {
            reader->iso15693()->load_dump(iso15693_dump);
        }
        // Locks are set after the dump is loaded, so they apply to the tag as the dump left it.
        for (std::size_t b : c.iso15693_locked) {
            reader->iso15693()->lock(b);
        }
    }
    return reader;
}

// Uses the held cards, so one taken out of the field is still saved. The && chain stops at the
// first failure: later dumps are not written, and `error` describes the one that failed.
bool save_reader_dumps(const VirtualReader &reader, const ReaderConfig &config,
                       std::string &error) {
    const ClassicCard *classic = reader.classic_held();
    const NtagCard *ntag = reader.ntag_held();
    const Iso15693Tag *iso15693 = reader.iso15693_held();
    return write_dump("Classic dump", config.save_classic_dump,
                      classic ? &classic->memory() : nullptr, error) &&
           write_dump("NTAG dump", config.save_ntag_dump,
                      ntag ? &ntag->memory() : nullptr, error) &&
           write_dump("ISO 15693 dump", config.save_iso15693_dump,
                      iso15693 ? &iso15693->memory() : nullptr, error);
}

} // namespace corvex::sim
