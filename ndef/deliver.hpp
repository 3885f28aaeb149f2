// deliver.hpp - how every C entry point of libcorvex_ndef hands bytes or
// text back: whole into the caller's buffer, or not at all.
#pragma once

#include "corvex_ndef.h"

#include <cstddef>
#include <cstring>

namespace corvex::ndef {

// Copies `size` bytes (and a NUL after them when `text`) into `out`;
// `*length` is `size` either way, so that a caller whose `capacity` was
// short (CORVEX_NDEF_ERR_SPACE) learns what it needs.
inline int deliver(const void *data, std::size_t size, bool text, void *out,
                   std::size_t capacity, std::size_t *length) {
    *length = size;
    if (size + (text ? 1 : 0) > capacity)
        return CORVEX_NDEF_ERR_SPACE;
    if (size)
        std::memcpy(out, data, size);
    if (text)
        static_cast<char *>(out)[size] = '\0';
    return CORVEX_NDEF_OK;
}

} // namespace corvex::ndef
