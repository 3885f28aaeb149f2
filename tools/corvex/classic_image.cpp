// classic_image.cpp - reading an image and the checks it must pass.
#include "classic_image.hpp"

#include "files.hpp"
#include "session.hpp"

#include <algorithm>

namespace corvex::tool {

ClassicImage load_classic_image(std::string_view what, const std::string &path,
                                bool check_trailers) {
    Bytes bytes = read_bounded_file(what, path, kMaxClassicImage);
    auto layout = layout_from_size(bytes.size());
    if (!layout) {
        std::size_t n = bytes.size();
        wipe(bytes);
        throw UsageError(std::string(what) + ": " + path + " holds " +
                         std::to_string(n) +
                         " bytes; a Classic image holds 320 (Mini), 1024 "
                         "(1K), 2048 (2K) or 4096 (4K)");
    }
    ClassicImage image{std::move(bytes), *layout, false};
    // Tools that only know 4K images pad a 1K card with zeros. Sectors of
    // zeros hold no trailer a card could have.
    auto rest = image.bytes.begin() + 1024;
    if (image.bytes.size() == 4096 &&
        std::all_of(rest, image.bytes.end(), [](auto b) { return b == 0; })) {
        image.bytes.resize(1024);
        image.layout = *layout_from_size(1024);
        image.padded = true;
    }
    if (check_trailers)
        for (unsigned s = 0; s < image.layout.sectors; ++s)
            if (!access_bits_consistent(image.block(trailer_block(s))))
                throw UsageError(
                    std::string(what) + ": the trailer of " +
                    sector_label(s, image.layout) +
                    " has inconsistent access bits; writing it would lock "
                    "the sector for good");
    return image;
}

} // namespace corvex::tool
