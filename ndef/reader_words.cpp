// reader_words.cpp - the header's tables of results, reasons and status
// bytes, looked up.
#include "reader_words.hpp"

#include "bytes.hpp"
#include "corvex.h"

namespace corvex::ndef {

namespace {

// Turns libcorvex's numeric results, reasons and status bytes into message text by searching three
// tables, which the header's own macro lists fill at compile time. call_failure_text() joins the
// lookups into one line for a failed call, and card_answered() separates the card's refusals from
// failures of the reader or line.
struct Word {
    int code;
    const char *name;
    const char *text;
};

// Each entry of the header's list expands to one Word, so a code added there appears here without
// a change.
constexpr Word results[] = {
#define CORVEX_NDEF_RESULT_WORD_(name, value, text) {value, #name, text},
    CORVEX_RESULT_CODES(CORVEX_NDEF_RESULT_WORD_)
#undef CORVEX_NDEF_RESULT_WORD_
};

constexpr Word reasons[] = {
#define CORVEX_NDEF_REASON_WORD_(name, value, text) {value, #name, text},
    CORVEX_REASON_CODES(CORVEX_NDEF_REASON_WORD_)
#undef CORVEX_NDEF_REASON_WORD_
};

constexpr Word status_bytes[] = {
#define CORVEX_NDEF_STATUS_WORD_(name, value, text) {value, #name, text},
    CORVEX_STATUS_BYTES(CORVEX_NDEF_STATUS_WORD_)
#undef CORVEX_NDEF_STATUS_WORD_
};

} // namespace

std::string result_text(int result) {
    for (const Word &r : results)
        if (r.code == result)
            return std::string(r.name) + " (" + std::to_string(r.code) +
                   "): " + r.text;
    return "unknown result " + std::to_string(result);
}

std::string status_text(std::uint8_t status) {
    // CORVEX_STATUS_OK is no failure, so its table entry is passed over and it gets the closing
    // text, like an unlisted byte.
    for (const Word &s : status_bytes)
        if (s.code == status && status != CORVEX_STATUS_OK)
            return "status byte " + byte_hex(status) + " (" + s.text + ")";
    return "status byte " + byte_hex(status) +
           " (not one the reader documents)";
}

std::string reason_text(int reason) {
    for (const Word &r : reasons)
        if (r.code == reason)
            return r.text;
    return "reason " + std::to_string(reason);
}

std::string call_failure_text(std::string_view function, int result,
                              std::uint8_t status, int reason) {
    std::string text = std::string(function) + ": " + result_text(result);
    // The status byte means something only after CORVEX_ERR_STATUS and the reason only after
    // CORVEX_ERR_LINK. For other results both are left out, so a stale value does not reach the
    // message.
    if (result == CORVEX_ERR_STATUS)
        text += "; " + status_text(status);
    else if (result == CORVEX_ERR_LINK)
        text += "; " + reason_text(reason);
    return text;
}

bool card_answered(int result) {
    // Link::done returns these three as text and throws for the rest.
    return result == CORVEX_ERR_STATUS || result == CORVEX_ERR_REPLY_LENGTH ||
           result == CORVEX_ERR_NO_CARD;
}

} // namespace corvex::ndef
