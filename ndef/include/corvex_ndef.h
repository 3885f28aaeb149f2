/*
 * corvex_ndef.h - the plain C entry points of libcorvex_ndef, the NDEF
 * message codec of corvex: a message's bytes into JSON, and messages built
 * from a URI, a text or a MIME type and its bytes.
 *
 * What holds for every function declared here:
 *  - The result is 0 or a negative CORVEX_NDEF_ERR_* code. Nothing is
 *    printed, no global state is kept, and the functions may be called from
 *    several threads at once.
 *  - Results go into the caller's buffer of nCapacity bytes; *pLen receives
 *    the length of the result. When the buffer is too small the function
 *    returns CORVEX_NDEF_ERR_SPACE, writes nothing to the buffer and stores
 *    in *pLen the length the result needs (for text: without its
 *    terminating NUL, which needs one byte more).
 *  - Text in and out is UTF-8 and NUL-terminated.
 */
#ifndef CORVEX_NDEF_H
#define CORVEX_NDEF_H

#include <stddef.h>

#if defined(CORVEX_NDEF_BUILDING_LIBRARY)
#define CORVEX_NDEF_API __attribute__((visibility("default")))
#else
#define CORVEX_NDEF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: X(name, value, description). */
#define CORVEX_NDEF_RESULT_CODES(X)                                            \
    X(CORVEX_NDEF_OK, 0, "success")                                            \
    X(CORVEX_NDEF_ERR_ARGUMENT, -1, "a null pointer where a value is needed")  \
    X(CORVEX_NDEF_ERR_FORMAT, -2,                                              \
      "the bytes are not an NDEF message, or the values cannot be built "      \
      "into one; the buffer holds the reason as text")                         \
    X(CORVEX_NDEF_ERR_SPACE, -3,                                               \
      "the result does not fit the buffer; *pLen holds the length it needs")   \
    X(CORVEX_NDEF_ERR_MEMORY, -4, "out of memory")

enum corvex_ndef_result {
#define CORVEX_NDEF_RESULT_ENUM_(name, value, text) name = (value),
    CORVEX_NDEF_RESULT_CODES(CORVEX_NDEF_RESULT_ENUM_)
#undef CORVEX_NDEF_RESULT_ENUM_
};

/**
 * Parses the nLen bytes at pMessage as an NDEF message and writes its
 * records as a JSON array, one object per record (the objects `corvex ndef
 * read --json` prints), NUL-terminated, to pJson. Each object has "tnf",
 * "type", "id", "payload_length" and "payload" (hex; left out where the
 * payload holds a secret, the network key of a Wi-Fi record), and what the
 * record's type says: "uri"; "text", "language", "encoding"; "titles",
 * "action"; "wifi"; or "error" when a record of a known type is broken. A
 * type, ID or SSID whose bytes are not UTF-8 comes in hex instead, as
 * "type_hex", "id_hex", "ssid_hex"; control characters in text (C0, DEL,
 * C1 and the bidirectional controls) come escaped as \uXXXX.
 * Returns CORVEX_NDEF_ERR_FORMAT when the bytes are not a message (an
 * empty input included); pJson then holds the reason (cut to fit).
 */
CORVEX_NDEF_API int corvex_ndef_parse_json(const unsigned char *pMessage,
                                           size_t nLen, char *pJson,
                                           size_t nCapacity, size_t *pLen);

/**
 * A message of one URI record for pUri, with the longest prefix of the
 * abbreviation table taken out. CORVEX_NDEF_ERR_FORMAT for an empty URI or
 * one that is not UTF-8.
 */
CORVEX_NDEF_API int corvex_ndef_build_uri(const char *pUri,
                                          unsigned char *pMessage,
                                          size_t nCapacity, size_t *pLen);

/**
 * A message of one Text record (UTF-8) for pText in the language pLang
 * (an IANA code such as "en" or "de-CH": 1 to 63 letters, digits and '-').
 * CORVEX_NDEF_ERR_FORMAT for another language code or text that is not
 * UTF-8.
 */
CORVEX_NDEF_API int corvex_ndef_build_text(const char *pText, const char *pLang,
                                           unsigned char *pMessage,
                                           size_t nCapacity, size_t *pLen);

/**
 * A message of one MIME record of type pType (e.g. "text/vcard") holding
 * the nDataLen bytes at pData (null allowed when nDataLen is 0).
 * CORVEX_NDEF_ERR_FORMAT for an empty type or one of more than 255 bytes.
 */
CORVEX_NDEF_API int corvex_ndef_build_mime(const char *pType,
                                           const unsigned char *pData,
                                           size_t nDataLen,
                                           unsigned char *pMessage,
                                           size_t nCapacity, size_t *pLen);

#ifdef __cplusplus
}
#endif

#endif /* CORVEX_NDEF_H */
