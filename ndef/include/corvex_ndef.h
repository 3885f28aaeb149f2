/*
 * corvex_ndef.h - the plain C entry points of libcorvex_ndef, the NDEF
 * library of corvex: a message's bytes into JSON, messages built from a
 * URI, a text or a MIME type and its bytes, and the message of a tag read
 * and written through a reader that libcorvex opened (corvex.h).
 *
 * What holds for every function declared here:
 *  - The result is 0 or a negative CORVEX_NDEF_ERR_* code. Nothing is
 *    printed, no global state is kept, and the functions may be called from
 *    several threads at once (a tag's, on different readers).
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

#include "corvex.h"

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
    X(CORVEX_NDEF_ERR_MEMORY, -4, "out of memory")                             \
    X(CORVEX_NDEF_ERR_NO_TAG, -5,                                              \
      "no tag answered: the card asked for left the field or another card "    \
      "answers in its place, or no card of the tag types is in the field")     \
    X(CORVEX_NDEF_ERR_NOT_NDEF, -6,                                            \
      "the card is no NDEF tag: a kind of card without an NDEF mapping, a "    \
      "blank tag, or other data where its capability container goes")          \
    X(CORVEX_NDEF_ERR_TAG, -7,                                                 \
      "the tag cannot do what was asked, or refused it: read-only, too small " \
      "for the message, a page or block locked or behind a password not "      \
      "given or refused, a container or TLV area that makes no sense")         \
    X(CORVEX_NDEF_ERR_READER, -8,                                              \
      "the reader, its port or the line failed under the operation (no "       \
      "answer of the card's); corvex_last_error gives the library's reason")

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

/* ------------------------------------------------------------------------ */
/* Tags: the NDEF message of a card on a reader of libcorvex's. Reader
 * `icdev` is a number corvex_open gave, the card one that corvex_scan (or
 * corvex_ndef_find_tag) found on it. The tag types are NFC Forum Type 2
 * (MIFARE Ultralight, NTAG), Type 5 (ISO 15693), Type 4 (ISO 14443-4 cards
 * with the NDEF application, Type A and Type B) and MIFARE Classic 1K and
 * 4K as phones read them (the MIFARE Application Directory and the NDEF
 * sectors it lists, opened with their public keys).
 *
 * These calls make many exchanges: while one runs, make no other call on
 * its reader (another card's command between two of them would take the
 * tag's state away). corvex_cancel, a signal or the descriptor of
 * corvex_watch_fd end one as they end any exchange, with
 * CORVEX_NDEF_ERR_READER. On a failure, the reason goes to pWhy, of
 * nWhyCapacity bytes (NULL when 0): NUL-terminated, cut to fit, naming the
 * tag and the page, block or offset ("the Type 2 tag NTAG215, UID
 * 046e215a9b3480: page 16 is locked (static lock bits); nothing was
 * written"); after a success it holds an empty string. After
 * CORVEX_NDEF_ERR_READER the failed call was the operation's last on the
 * reader: corvex_last_error(icdev) gives its reason, and
 * corvex_last_status(icdev) its status byte.
 *
 * pPassword: NULL, or the 4-byte password of an NTAG or Ultralight EV1
 * whose pages from AUTH0 on need it, given (PWD_AUTH) before the tag is
 * read; a tag that refuses it gives CORVEX_NDEF_ERR_TAG, and every refused
 * password counts against the tag's AUTHLIM. Other tags ignore it. The
 * library keeps no copy of it.                                            */

/** Room for any tag's message: no tag type holds a longer one. */
#define CORVEX_NDEF_MAX_MESSAGE 65535

/**
 * Finds the first NDEF tag in the field, in this order: Type 2, Type 5,
 * Type 4 (the Type A card, then the Type B one), MIFARE Classic; each kind
 * by the one corvex_scan probe that reaches it, and each tag found asked
 * for its capability container. Its card goes to *pCard, activated, for
 * corvex_ndef_read_tag and corvex_ndef_write_tag. CORVEX_NDEF_ERR_NO_TAG
 * when no card of those kinds answered; CORVEX_NDEF_ERR_NOT_NDEF when
 * those that did hold no NDEF (pWhy says what each one is: "the Type 5 tag
 * ... is blank"); CORVEX_NDEF_ERR_TAG for a tag whose container makes no
 * sense, which ends the search.
 */
CORVEX_NDEF_API int corvex_ndef_find_tag(int icdev,
                                         const unsigned char *pPassword,
                                         struct corvex_card *pCard, char *pWhy,
                                         size_t nWhyCapacity);

/**
 * Reads the NDEF message of `card` into pMessage (nCapacity bytes;
 * CORVEX_NDEF_MAX_MESSAGE always suffice): the card brought back first
 * (corvex_activate: every card in the field starts over; an Ultralight or
 * NTAG that anticollision found is selected by the reader's Ultralight
 * probe instead), then its container and its message. An empty message
 * gives *pLen 0. When the buffer is too small the tag was read, and a call
 * with the buffer *pLen asks for reads it again.
 */
CORVEX_NDEF_API int corvex_ndef_read_tag(int icdev,
                                         const struct corvex_card *card,
                                         const unsigned char *pPassword,
                                         unsigned char *pMessage,
                                         size_t nCapacity, size_t *pLen,
                                         char *pWhy, size_t nWhyCapacity);

/**
 * Reads the tag as corvex_ndef_read_tag does, and gives it as the JSON
 * object `corvex ndef read --json` prints, NUL-terminated: {"tag": {"type",
 * "product", "uid" (hex, as the tag is labelled; not for a Type 4 tag),
 * "address" (a Type 4 tag's: "ISO 14443-4 A", "ISO 14443-4 B, PUPI ..."),
 * "version", "capacity", "writable", "read_only_reason" (when not),
 * "notes" (what stops no read: a part behind a password, locked units, a
 * damaged area after the message), "message_length"}, "records": [the
 * objects of corvex_ndef_parse_json]}. CORVEX_NDEF_ERR_FORMAT when the
 * message does not parse (corvex_ndef_read_tag gives its bytes).
 */
CORVEX_NDEF_API int corvex_ndef_read_tag_json(int icdev,
                                              const struct corvex_card *card,
                                              const unsigned char *pPassword,
                                              char *pJson, size_t nCapacity,
                                              size_t *pLen, char *pWhy,
                                              size_t nWhyCapacity);

/**
 * Replaces the message of `card` (brought back first, as
 * corvex_ndef_read_tag does) with the nLen bytes at pMessage: an NDEF
 * message, or none (nLen 0) for an empty message. CORVEX_NDEF_ERR_FORMAT,
 * with nothing sent, for bytes that are no NDEF message. Before the first
 * byte is written, everything the write touches is checked: the tag is an
 * NDEF tag that grants writing, the message fits, no page is behind a
 * password not given (AUTH0, PROT), no page locked by the static or
 * dynamic lock bits, no ISO 15693 block locked (its block security
 * status), a Type 4 tag's write access granted, each Classic sector's
 * access bits let the key write it; a write that would be refused anywhere
 * is refused whole (CORVEX_NDEF_ERR_TAG) with the tag as it was. The write
 * goes in this order: the length 0, the message, the real length; one cut
 * short (the card leaving, the line failing) leaves an empty message,
 * never a mix of the old and the new.
 */
CORVEX_NDEF_API int corvex_ndef_write_tag(int icdev,
                                          const struct corvex_card *card,
                                          const unsigned char *pPassword,
                                          const unsigned char *pMessage,
                                          size_t nLen, char *pWhy,
                                          size_t nWhyCapacity);

#ifdef __cplusplus
}
#endif

#endif /* CORVEX_NDEF_H */
