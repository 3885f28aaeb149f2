// classic.cpp - Classic card images. The card is activated once, each
// sector is authenticated with key A (then key B when given) and read or
// written block by block, the trailer last, so a sector whose new trailer
// changes its keys is complete before the change.
#include "classic.hpp"

#include "corvex.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace corvex::tool {

namespace {

using Key = Bytes;

struct Plan {
    bool dump = true;
    std::string file;
    std::optional<Key> key_a;
    std::optional<Key> key_b;
    bool four_k = false;
};

constexpr std::size_t kBlockSize = 16;

std::size_t sector_count(bool four_k) {
    return four_k ? 40 : 16;
}
// Sectors 32 to 39 of a 4K card hold 16 blocks, all others 4.
std::size_t first_block(std::size_t sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
std::size_t block_count(std::size_t sector) {
    return sector < 32 ? 4 : 16;
}

Key parse_key(std::string_view option, const std::string &text) {
    auto key =
        parse_hex(text == "-" ? secret_from_stdin(std::string(option)) : text);
    if (!key || key->size() != 6)
        throw UsageError(std::string(option) +
                         ": expected 6 bytes (12 hex digits); the value "
                         "given is not");
    return *key;
}

Plan parse_plan(const std::vector<std::string> &args) {
    Plan plan;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--key-a")
            plan.key_a = parse_key(a, value());
        else if (a == "--key-b")
            plan.key_b = parse_key(a, value());
        else if (a == "--4k")
            plan.four_k = true;
        else if (a == "--1k")
            plan.four_k = false;
        else if (a.starts_with("--"))
            throw UsageError("classic: unknown option " + a);
        else
            positional.push_back(a);
    }
    if (positional.size() != 2 ||
        (positional[0] != "dump" && positional[0] != "restore"))
        throw UsageError("usage: corvex classic dump|restore FILE [--key-a "
                         "HEX] [--key-b HEX] [--4k]");
    plan.dump = positional[0] == "dump";
    plan.file = positional[1];
    if (!plan.key_a && !plan.key_b)
        plan.key_a = Key(6, 0xFF); // the factory transport key
    return plan;
}

// The three access-condition bytes of a trailer carry every bit twice, once
// inverted; a trailer whose copies disagree locks its sector for good.
bool access_bits_consistent(const std::uint8_t *trailer) {
    unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    return (b7 >> 4) == (~b6 & 0x0F) && (b8 & 0x0F) == ((~b6 >> 4) & 0x0F) &&
           (b8 >> 4) == (~b7 & 0x0F);
}

class Card {
  public:
    Card(Session &session, const Plan &plan) : session_(session), plan_(plan) {}

    bool activate() {
        std::uint8_t buf[256], len = 0;
        Out out{buf, &len};
        if (session_.call("rfRequest", {{0x52}}, out) != 0)
            return false;
        if (session_.call("rfAnticoll", {}, out) != 0)
            return false;
        uid_.assign(buf, buf + len);
        if (session_.call("rfSelect", {uid_}, out) != 0)
            return false;
        sak_ = buf[0];
        return true;
    }

    // Authenticates the sector; returns the mode that worked (0x60, 0x61)
    // or 0. A refused key leaves the card halted, so it is woken again
    // before the next try.
    std::uint8_t authenticate(std::size_t sector) {
        std::uint8_t block = static_cast<std::uint8_t>(first_block(sector));
        std::uint8_t buf[256], len = 0;
        Out out{buf, &len};
        bool first = true;
        for (auto [mode, key] : {std::pair{std::uint8_t{0x60}, &plan_.key_a},
                                 std::pair{std::uint8_t{0x61}, &plan_.key_b}}) {
            if (!*key)
                continue;
            if (!first && !activate())
                return 0;
            first = false;
            if (session_.call("rfM1Authentication2", {{mode}, {block}, **key},
                              out) == 0)
                return mode;
        }
        return 0;
    }

    const Bytes &uid() const { return uid_; }
    std::uint8_t sak() const { return sak_; }

  private:
    Session &session_;
    const Plan &plan_;
    Bytes uid_;
    std::uint8_t sak_ = 0;
};

int fail(const std::string &message) {
    std::fprintf(stderr, "corvex: classic: %s\n", message.c_str());
    return kExitFailure;
}

int prepare(Session &session, Card &card) {
    std::uint8_t buf[256], len = 0;
    Out out{buf, &len};
    session.open();
    for (auto [name, value] :
         {std::pair{"rfAntennaSta", 0x00}, std::pair{"rfInitType", 0x41},
          std::pair{"rfAntennaSta", 0x01}}) {
        int r = session.call(name, {{static_cast<std::uint8_t>(value)}}, out);
        if (r != 0) {
            session.report_failure(name, r);
            return kExitFailure;
        }
    }
    if (!card.activate())
        return fail("no Classic card answered in the field");
    return 0;
}

std::string sector_label(std::size_t sector, bool four_k) {
    char text[64];
    std::snprintf(text, sizeof text, "sector %2zu/%zu (blocks %3zu-%3zu)",
                  sector, sector_count(four_k), first_block(sector),
                  first_block(sector) + block_count(sector) - 1);
    return text;
}

const char *key_name(std::uint8_t mode) {
    return mode == 0x60 ? "key A" : "key B";
}

int dump(Session &session, const Plan &plan) {
    Card card(session, plan);
    if (int r = prepare(session, card); r != 0)
        return r;
    bool sak_4k = (card.sak() & 0x18) == 0x18;
    if (sak_4k != plan.four_k)
        std::fprintf(stderr,
                     "corvex: classic: note: the card's SAK %02x says %s, "
                     "dumping as %s\n",
                     card.sak(), sak_4k ? "4K" : "1K",
                     plan.four_k ? "4K" : "1K");
    Bytes image;
    for (std::size_t s = 0; s < sector_count(plan.four_k); ++s) {
        std::uint8_t mode = card.authenticate(s);
        if (!mode)
            return fail(sector_label(s, plan.four_k) +
                        ": no key given opens it");
        for (std::size_t b = 0; b < block_count(s); ++b) {
            auto block = static_cast<std::uint8_t>(first_block(s) + b);
            std::uint8_t data[256], len = 0;
            int r = session.call("rfM1read", {{block}}, Out{data, &len});
            if (r != 0) {
                session.report_failure("rfM1read " + hex_byte(block), r);
                return kExitFailure;
            }
            if (b + 1 == block_count(s)) {
                // A card never reads key A back, and key B only where the
                // access bits allow: put in the key that opened the sector.
                const Key &key = mode == 0x60 ? *plan.key_a : *plan.key_b;
                std::copy(key.begin(), key.end(),
                          data + (mode == 0x60 ? 0 : 10));
            }
            image.insert(image.end(), data, data + kBlockSize);
        }
        std::printf("%s: read with %s\n", sector_label(s, plan.four_k).c_str(),
                    key_name(mode));
        std::fflush(stdout);
    }
    std::ofstream out(plan.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out)
        return fail("cannot write " + plan.file);
    std::printf("%zu bytes of card %s written to %s\n", image.size(),
                to_hex(card.uid()).c_str(), plan.file.c_str());
    return 0;
}

Bytes read_image(const Plan &plan) {
    std::ifstream in(plan.file, std::ios::binary);
    if (!in)
        throw UsageError("classic restore: cannot read " + plan.file);
    Bytes image((std::istreambuf_iterator<char>(in)),
                std::istreambuf_iterator<char>());
    std::size_t want = plan.four_k ? 4096 : 1024;
    if (image.size() != want)
        throw UsageError("classic restore: " + plan.file + " holds " +
                         std::to_string(image.size()) + " bytes; a " +
                         (plan.four_k ? "4K" : "1K") + " image holds " +
                         std::to_string(want) +
                         (image.size() == 4096 ? " (add --4k)" : ""));
    for (std::size_t s = 0; s < sector_count(plan.four_k); ++s) {
        std::size_t trailer = first_block(s) + block_count(s) - 1;
        if (!access_bits_consistent(&image[trailer * kBlockSize]))
            throw UsageError("classic restore: the trailer of " +
                             sector_label(s, plan.four_k) +
                             " has inconsistent access bits; writing it "
                             "would lock the sector for good");
    }
    return image;
}

int restore(Session &session, const Plan &plan) {
    Bytes image = read_image(plan);
    Card card(session, plan);
    if (int r = prepare(session, card); r != 0)
        return r;
    for (std::size_t s = 0; s < sector_count(plan.four_k); ++s) {
        std::uint8_t mode = card.authenticate(s);
        if (!mode)
            return fail(sector_label(s, plan.four_k) +
                        ": no key given opens it");
        for (std::size_t b = 0; b < block_count(s); ++b) {
            std::size_t block = first_block(s) + b;
            // Block 0 holds the UID and the maker's data: read-only.
            if (block == 0)
                continue;
            Bytes data(image.begin() + static_cast<long>(block * kBlockSize),
                       image.begin() +
                           static_cast<long>((block + 1) * kBlockSize));
            auto number = static_cast<std::uint8_t>(block);
            std::uint8_t buf[256], len = 0;
            int r = session.call("rfM1Write", {{number}, data}, Out{buf, &len});
            if (r != 0) {
                session.report_failure("rfM1Write " + hex_byte(number), r);
                return kExitFailure;
            }
        }
        std::printf("%s: written with %s%s\n",
                    sector_label(s, plan.four_k).c_str(), key_name(mode),
                    s == 0 ? " (block 0 kept: it is read-only)" : "");
        std::fflush(stdout);
    }
    std::printf("%zu bytes of %s written to card %s\n", image.size(),
                plan.file.c_str(), to_hex(card.uid()).c_str());
    return 0;
}

} // namespace

void print_classic_help() {
    std::printf(
        "usage: corvex [--port PATH] [--baud N] [--trace] classic dump FILE "
        "[OPTIONS]\n"
        "       corvex [--port PATH] [--baud N] [--trace] classic restore "
        "FILE [OPTIONS]\n"
        "\n"
        "Reads a whole MIFARE Classic card into FILE, or writes FILE back to "
        "a card,\nin the common binary image: 1024 (1K) or 4096 (4K) bytes, "
        "every block in\norder, sector trailers included. Each sector is "
        "opened with key A, then with\nkey B when given. A dump puts the key "
        "that opened a sector into its trailer\n(cards never read key A "
        "back). A restore writes every block but block 0 (the\nUID and maker "
        "data, read-only) and refuses an image whose trailers have\n"
        "inconsistent access bits.\n"
        "\n"
        "options:\n"
        "  --key-a HEX   6-byte key A (default ffffffffffff when no key is "
        "given)\n"
        "  --key-b HEX   6-byte key B, tried where key A fails\n"
        "                (a key given as - is read from a line of standard "
        "input)\n"
        "  --4k          a 4K card (40 sectors); default 1K (16 sectors)\n");
}

int run_classic(const Options &options, const std::vector<std::string> &args) {
    Plan plan = parse_plan(args);
    Session session(options);
    return plan.dump ? dump(session, plan) : restore(session, plan);
}

} // namespace corvex::tool
