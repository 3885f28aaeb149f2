// tag_api.cpp - the C entry points for a reader's tags over the tag tasks
// of card_tag: every exception stops here and becomes a result code, its
// text the caller's.
#include "corvex_ndef.h"

#include "card_tag.hpp"
#include "deliver.hpp"
#include "record.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using namespace corvex::ndef;

// The C callers trace nothing.
class Untraced : public CallObserver {};

// Copies as much of `why` as fits and ends it with a NUL. "out of memory" into a buffer of 8
// leaves "out of " and the NUL. A null or zero-sized buffer is left alone, so callers need not
// test for one.
void tell(const char *why, char *out, std::size_t capacity) {
    if (!out || capacity == 0)
        return;
    // `capacity - 1` cannot wrap, because a capacity of zero has already returned.
    const std::size_t kept = std::min(std::strlen(why), capacity - 1);
    std::memcpy(out, why, kept);
    out[kept] = '\0';
}

// A null password means no keys. Otherwise exactly four bytes are read, and as no length comes
// with the pointer, the caller's buffer must hold at least four.
TagKeys keys_of(const unsigned char *password) {
    if (!password)
        return TagKeys();
    return TagKeys(Bytes(password, password + 4));
}

// Runs `operation`, which returns a result code; what it throws becomes
// the code and the text of its kind.
template <class Operation>
int tag_call(char *why, std::size_t why_capacity, Operation &&operation) {
    // A null `why` with capacity zero is a caller that wants no text; a null one with a capacity
    // contradicts itself.
    if (!why && why_capacity > 0)
        return CORVEX_NDEF_ERR_ARGUMENT;
    // Clears the text first, so that a call that succeeds does not leave an earlier failure's text
    // in the buffer.
    tell("", why, why_capacity);
    // Handlers are tried from top to bottom, so a type must stay above any base class of its own
    // that is also caught here. TagError and ReaderError are siblings under TagFailure, which is
    // why each needs its own handler.
    try {
        return operation();
    } catch (const NoTag &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_NO_TAG;
    } catch (const NotNdef &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_NOT_NDEF;
    } catch (const TagError &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_TAG;
    } catch (const ReaderError &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_READER;
    } catch (const FormatError &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_FORMAT;
    } catch (const std::invalid_argument &e) {
        tell(e.what(), why, why_capacity);
        return CORVEX_NDEF_ERR_ARGUMENT;
    } catch (const std::bad_alloc &) {
        // A literal copied into the caller's buffer: reporting this failure allocates nothing.
        tell("out of memory", why, why_capacity);
        return CORVEX_NDEF_ERR_MEMORY;
    }
}

} // namespace

extern "C" int corvex_ndef_find_tag(int icdev, const unsigned char *pPassword,
                                    struct corvex_card *pCard, char *pWhy,
                                    size_t nWhyCapacity) {
    // Refused ahead of tag_call, so `pWhy` is not touched on this path; the other entry points do
    // the same with their pointers.
    if (!pCard)
        return CORVEX_NDEF_ERR_ARGUMENT;
    return tag_call(pWhy, nWhyCapacity, [&] {
        Untraced quiet;
        // `*pCard` is assigned only once the search has returned, so a search that throws leaves
        // the caller's struct as it was.
        CardTag tag =
            first_ndef_tag(icdev, std::nullopt, quiet, keys_of(pPassword));
        *pCard = tag.card();
        return CORVEX_NDEF_OK;
    });
}

extern "C" int corvex_ndef_read_tag(int icdev, const struct corvex_card *card,
                                    const unsigned char *pPassword,
                                    unsigned char *pMessage, size_t nCapacity,
                                    size_t *pLen, char *pWhy,
                                    size_t nWhyCapacity) {
    // A null `pMessage` is accepted with capacity zero. `pLen` is required in either case and is
    // zeroed before the tag is touched, so a failure ahead of deliver() reports length 0.
    if (!card || (!pMessage && nCapacity > 0) || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    *pLen = 0;
    return tag_call(pWhy, nWhyCapacity, [&] {
        Untraced quiet;
        CardTag tag = activated_tag(icdev, *card, quiet, keys_of(pPassword));
        const Bytes message = read_message(tag);
        // The result of deliver() becomes the result of the whole call, so it has to be a
        // CORVEX_NDEF code.
        return deliver(message.data(), message.size(), false, pMessage,
                       nCapacity, pLen);
    });
}

extern "C" int corvex_ndef_read_tag_json(int icdev,
                                         const struct corvex_card *card,
                                         const unsigned char *pPassword,
                                         char *pJson, size_t nCapacity,
                                         size_t *pLen, char *pWhy,
                                         size_t nWhyCapacity) {
    if (!card || (!pJson && nCapacity > 0) || !pLen)
        return CORVEX_NDEF_ERR_ARGUMENT;
    *pLen = 0;
    return tag_call(pWhy, nWhyCapacity, [&] {
        Untraced quiet;
        CardTag tag = activated_tag(icdev, *card, quiet, keys_of(pPassword));
        const Bytes message = read_message(tag);
        // The JSON is built from the message just read as well as from the tag, so read_message()
        // has to come first.
        const std::string json = read_json(tag, message);
        return deliver(json.data(), json.size(), true, pJson, nCapacity, pLen);
    });
}

extern "C" int corvex_ndef_write_tag(int icdev, const struct corvex_card *card,
                                     const unsigned char *pPassword,
                                     const unsigned char *pMessage, size_t nLen,
                                     char *pWhy, size_t nWhyCapacity) {
    if (!card || (!pMessage && nLen > 0))
        return CORVEX_NDEF_ERR_ARGUMENT;
    return tag_call(pWhy, nWhyCapacity, [&] {
        // A null pointer with length zero is an empty message. It skips the parse below, which is
        // called only for what it throws; its result is dropped.
        const View message(pMessage, nLen);
        // Bytes that are no message are refused before anything is sent.
        if (!message.empty())
            parse_message(message);
        Untraced quiet;
        CardTag tag = activated_tag(icdev, *card, quiet, keys_of(pPassword));
        write_message(tag, message);
        return CORVEX_NDEF_OK;
    });
}
