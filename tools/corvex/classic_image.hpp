// classic_image.hpp - a Classic card image read from a file and checked
// before any card sees it: a size that is a card's (Mini, 1K, 2K, 4K), a
// 1K image padded with zeros to 4096 bytes recognised as the 1K image it
// is, and every trailer's access bits consistent.
#pragma once

#include "classic_layout.hpp"
#include "hex.hpp"

#include <string>
#include <string_view>

namespace corvex::tool {

struct ClassicImage {
    Bytes bytes; // exactly layout.bytes()
    ClassicLayout layout;
    bool padded = false; // a 1K image that came in 4096 bytes

    const std::uint8_t *block(unsigned number) const {
        return bytes.data() + std::size_t{number} * kClassicBlockSize;
    }
    ~ClassicImage() { wipe(bytes); } // its trailers hold keys
};

// Reads and checks `path`; throws UsageError (exit status 2) saying what
// is wrong with it, naming `what` ("classic restore", "--keys-from").
ClassicImage load_classic_image(std::string_view what, const std::string &path,
                                bool check_trailers);

} // namespace corvex::tool
