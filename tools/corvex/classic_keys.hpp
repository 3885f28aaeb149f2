// classic_keys.hpp - the keys the Classic tasks try, per sector: a key A
// and a key B given on the command line (or as "-" on standard input), a
// key list file (one 12-digit key per line, "#" comments), and the
// trailers of an existing image, each sector its own pair. Key A
// candidates come first, then key B.
#pragma once

#include "task_args.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace corvex::tool {

using ClassicKey = std::array<std::uint8_t, 6>;

inline constexpr std::uint8_t kKeyA = 0x60;
inline constexpr std::uint8_t kKeyB = 0x61;

struct KeyChoice {
    std::uint8_t mode; // kKeyA or kKeyB
    ClassicKey key;
    bool operator==(const KeyChoice &) const = default;
};

// Keys handed out for one sector: wiped when they go.
struct KeyChoices : std::vector<KeyChoice> {
    ~KeyChoices();
};

// "key A" or "key B".
const char *key_name(std::uint8_t mode);

// The key options every Classic task takes.
inline constexpr TaskOption kKeyOptions[] = {{"--key-a", true},
                                             {"--key-b", true},
                                             {"--keys", true},
                                             {"--keys-from", true}};

class KeyRing {
  public:
    // From --key-a, --key-b, --keys and --keys-from; with none of them, the
    // factory transport key ffffffffffff. Throws UsageError for a key or a
    // file that is not right, never repeating a key.
    explicit KeyRing(const TaskArgs &args);
    ~KeyRing();
    KeyRing(const KeyRing &) = delete;
    KeyRing &operator=(const KeyRing &) = delete;

    // The keys to try on `sector`, in order, each once.
    KeyChoices candidates(unsigned sector) const;

  private:
    std::vector<KeyChoice> everywhere_a_; // --key-a, then the list file
    std::vector<KeyChoice> everywhere_b_; // --key-b, then the list file
    std::vector<std::array<KeyChoice, 2>> per_sector_; // --keys-from
};

} // namespace corvex::tool
