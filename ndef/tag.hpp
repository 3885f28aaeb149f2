// tag.hpp - NDEF on a tag, whatever its type: what the tag says of itself
// (capability container), reading its message, writing a new one, and
// formatting a blank tag. The tag types speak to the card through the
// small access interfaces of access.hpp, which the caller implements over
// its reader; this module does no I/O of its own.
#pragma once

#include "bytes.hpp"

#include <memory>
#include <string>
#include <vector>

namespace corvex::ndef {

// Why a tag operation failed: the tag itself (TagError) or the reader
// under it (ReaderError).
struct TagFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A tag that cannot do what was asked, or that refused it; the text names
// the page, block or file offset where that is what went wrong.
struct TagError : TagFailure {
    using TagFailure::TagFailure;
};

// The reader, its port or the line failed under a tag operation: no answer
// of the card's at all. The access layer throws it, and the tag types let
// it through untouched, so that a dead line is never taken for a tag
// without some feature.
struct ReaderError : TagFailure {
    using TagFailure::TagFailure;
};

enum class TagState {
    ndef,    // a capability container for NDEF
    blank,   // an empty container area: `format` makes it an NDEF tag
    foreign, // something else is in its place
};

struct TagInfo {
    std::string type;    // "Type 2", "Type 4", "Type 5", "MIFARE Classic"
    std::string product; // "NTAG215", "ISO 15693, 28 blocks of 4 bytes"
    TagState state = TagState::foreign;
    std::string version;      // the mapping version, "1.0"
    std::size_t capacity = 0; // the largest message it can take
    // Whether a message can be written at all; a write may still be
    // refused (before anything is written) for the parts `notes` name.
    bool writable = false;
    std::string read_only_reason; // when not writable
    // What stops no read: locked or password-protected parts of the area,
    // a damaged area after the NDEF TLV, a container read leniently.
    std::vector<std::string> notes;
};

// One line of `corvex tag info`: a name for scripts, a label and a text for
// people, and the value as JSON.
struct Detail {
    std::string key;
    std::string label;
    std::string text;
    std::string json;
};

class Tag {
  public:
    virtual ~Tag() = default;

    // Reads the capability container (and the area behind it) once.
    // Throws TagError for a container that makes no sense, or when the
    // reader fails.
    virtual const TagInfo &info() = 0;
    // The message bytes (empty when the tag holds an empty NDEF TLV).
    virtual Bytes read() = 0;
    // Checks everything the write touches first (an NDEF tag, writable,
    // `message` fits, no unit locked or behind a password not given),
    // throwing TagError with nothing written; then writes, the length as
    // zero first and for real last.
    virtual void write(View message) = 0;
    // Makes a blank tag an NDEF tag with an empty message.
    virtual void format() = 0;
    // An empty message with the container kept, the old message's bytes
    // zeroed; checked first as write() is.
    virtual void erase() = 0;
    // Makes the tag read-only for good: its container says so and its
    // lock bits or blocks are set. False when it was so already. Checked
    // first as write() is.
    virtual bool lock() = 0;
    // What `corvex tag info` shows: memory, container, lock state, password
    // settings, counters, signature, as far as the tag has them.
    virtual std::vector<Detail> details() = 0;
};

} // namespace corvex::ndef
