// reader_tag.hpp - NDEF on a card of an open reader: the access of each
// tag type over libcorvex's command functions on reader `icdev`, for a
// card as its activation found it, and the tag over that access. Every
// call is told to an observer (the tool traces them). A call the card
// refuses comes back in the header's words for the tag layer to put beside
// the page or block; a failure of the reader, its port or the line is
// thrown at once as ReaderError.
#pragma once

#include "access.hpp"
#include "corvex.h"
#include "tag.hpp"
#include "tags.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace corvex::ndef {

// What activating the card found, as far as its tag type needs it.
struct ActivatedCard {
    enum class Kind {
        type2,   // Ultralight and NTAG (selected with rfULSelect)
        type5,   // ISO 15693, addressed by its UID
        type4,   // ISO 14443-4, Type A or Type B
        classic, // MIFARE Classic (woken with WUPA, anticollision, select)
    };
    Kind kind = Kind::type2;
    // As the card sent it: ISO 15693 least significant byte first.
    Bytes uid;
    std::optional<Bytes> version; // Type 2: GET_VERSION, where it answered
    bool four_k = false;          // Classic: 40 sectors rather than 16
};

class CallObserver {
  public:
    virtual ~CallObserver() = default;
    // After each command function: its name, its arguments in order (a
    // password or a key among them, never to be shown) and its result.
    virtual void called(std::string_view function,
                        std::initializer_list<View> arguments, int result);
    // After corvex_scan: the probes asked for, the result, the cards found.
    virtual void scanned(unsigned flags, int result,
                         std::span<const corvex_card> cards);
    // Flags added to every corvex_scan made for the caller: none, or
    // CORVEX_SCAN_MODE_RESETS for a caller whose reader is known to reset
    // its field at a mode change.
    virtual unsigned scan_options() const;
};

// The access of the card's tag type over reader `icdev`; the observer
// outlives it. Type 2 access is a Type2Access, and so on.
std::unique_ptr<Type2Access> reader_type2(int icdev, const ActivatedCard &card,
                                          CallObserver &observer);
std::unique_ptr<Type5Access> reader_type5(int icdev, const ActivatedCard &card,
                                          CallObserver &observer);
std::unique_ptr<Type4Access> reader_type4(int icdev, CallObserver &observer);
std::unique_ptr<ClassicAccess>
reader_classic(int icdev, const ActivatedCard &card, CallObserver &observer);

// A tag of an open reader: its access, and the tag over it.
class ReaderTag {
  public:
    virtual ~ReaderTag() = default;
    virtual Tag &tag() = 0;
};

// What opens a tag beyond its public keys: a Type 2 tag's password (4
// bytes), authenticated before it is read; the keys that open a blank
// Classic card's sectors for `format`. Every copy is wiped when it goes.
struct TagKeys {
    std::optional<Bytes> password;
    std::vector<ClassicOpener> classic;

    TagKeys() = default;
    explicit TagKeys(std::optional<Bytes> password_,
                     std::vector<ClassicOpener> classic_ = {})
        : password(std::move(password_)), classic(std::move(classic_)) {}
    TagKeys(const TagKeys &) = default;
    TagKeys(TagKeys &&) = default;
    TagKeys &operator=(const TagKeys &) = delete;
    TagKeys &operator=(TagKeys &&) = delete;
    ~TagKeys();
};

// The NDEF tag of `card`.
std::unique_ptr<ReaderTag> reader_tag(int icdev, const ActivatedCard &card,
                                      CallObserver &observer,
                                      TagKeys keys = {});

} // namespace corvex::ndef
