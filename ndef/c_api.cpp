// c_api.cpp - the C entry points of libcorvex_ndef over the C++ module:
// every exception stops here and becomes a result code.
#include "corvex_ndef.h"

#include "deliver.hpp"
#include "describe.hpp"
#include "text_record.hpp"
#include "uri.hpp"

#include <cstring>
#include <new>
#include <string>

namespace {

using corvex::ndef::Bytes;
using corvex::ndef::deliver;
using corvex::ndef::FormatError;

// The reason goes into the buffer, cut to fit.
int refuse(const char *why, char *out, std::size_t capacity,
           std::size_t *length) {
    const std::size_t n = std::strlen(why);
    if (out && capacity > 0) {
        // One byte is kept for the terminator: with a capacity of 8, a 20-character reason is cut
        // to 7 characters. *length counts the characters kept, without the terminator.
        const std::size_t kept = std::min(n, capacity - 1);
        std::memcpy(out, why, kept);
        out[kept] = '\0';
        *length = kept;
    }
    return CORVEX_NDEF_ERR_FORMAT;
}

// The shared second half of the build functions: wraps the one record from `make` in a message and
// delivers it. The callers have already checked `length`, so only the output buffer is checked
// here.
template <typename Build>
int build(Build &&make, unsigned char *out, std::size_t capacity,
          std::size_t *length) {
    if (!out && capacity > 0)
        return CORVEX_NDEF_ERR_ARGUMENT;
    try {
        // `make` is called inside the try, so a FormatError from building the record is handled
        // just like one from building the message.
        const Bytes message = corvex::ndef::build_message({make()});
        return deliver(message.data(), message.size(), false, out, capacity,
                       length);
    } catch (const FormatError &e) {
        // The reason lands in the same buffer a message would, so a caller has to look at the
        // result code before reading it as NDEF.
        return refuse(e.what(), reinterpret_cast<char *>(out), capacity,
                      length);
    } catch (const std::bad_alloc &) {
        return CORVEX_NDEF_ERR_MEMORY;
    }
}

} // namespace

extern "C" int corvex_ndef_parse_json(const unsigned char *pMessage,
                                      size_t nLen, char *pJson,
                                      size_t nCapacity, size_t *pLen) {
    // A null pointer is accepted only together with a size of zero; the length pointer is always
    // required.
    if ((!pMessage && nLen > 0) || (!pJson && nCapacity > 0) || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    try {
        const auto message =
            corvex::ndef::parse_message({pMessage, pMessage + nLen});
        const std::string json = corvex::ndef::message_json(message);
        return deliver(json.data(), json.size(), true, pJson, nCapacity, pLen);
    } catch (const FormatError &e) {
        // Covers the JSON step as well as the parsing, since both stand in the same try.
        return refuse(e.what(), pJson, nCapacity, pLen);
    } catch (const std::bad_alloc &) {
        return CORVEX_NDEF_ERR_MEMORY;
    }
}

extern "C" int corvex_ndef_build_uri(const char *pUri, unsigned char *pMessage,
                                     size_t nCapacity, size_t *pLen) {
    // The output buffer is not checked here because build() does it. The URI ends at its first NUL
    // byte, having no length of its own.
    if (!pUri || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    return build([&] { return corvex::ndef::uri_record(pUri); }, pMessage,
                 nCapacity, pLen);
}

extern "C" int corvex_ndef_build_text(const char *pText, const char *pLang,
                                      unsigned char *pMessage, size_t nCapacity,
                                      size_t *pLen) {
    if (!pText || !pLang || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    // Capturing by reference is fine here: build() calls the lambda before it returns and does not
    // keep it.
    return build([&] { return corvex::ndef::text_record(pText, pLang); },
                 pMessage, nCapacity, pLen);
}

extern "C" int corvex_ndef_build_mime(const char *pType,
                                      const unsigned char *pData,
                                      size_t nDataLen, unsigned char *pMessage,
                                      size_t nCapacity, size_t *pLen) {
    if (!pType || (!pData && nDataLen > 0) || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    return build(
        [&] {
            // The data is copied into a vector, so the caller's buffer is not needed after the
            // call. A null pointer with length zero gives an empty payload.
            return corvex::ndef::mime_record(pType,
                                             Bytes(pData, pData + nDataLen));
        },
        pMessage, nCapacity, pLen);
}
