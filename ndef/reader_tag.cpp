// reader_tag.cpp - pages, blocks and APDUs through libcorvex's command
// functions on one reader.
#include "reader_tag.hpp"

#include "reader_words.hpp"
#include "tags.hpp"

#include <algorithm>
#include <cstring>

namespace corvex::ndef {

namespace {

// Turns the tag layer's reads, writes and authentications into command function calls on one
// reader, with one access class per tag type, each holding its own Link. A method makes the call
// and hands its result to Link::done, which tells the observer and sorts the outcome into success,
// a refusal returned as text, or a thrown ReaderError. Data lands in a local Reply and reaches the
// caller's buffer only after success. reader_tag() picks the access by the card's kind, stores it
// in an OwnedTag and then builds the tag on it, so the access exists before the tag and outlives
// it.
constexpr std::uint8_t iso15693_addressed = CORVEX_ISO15693_ADDRESSED;
// WUPA, which also wakes a card a refused key left idle.
constexpr std::uint8_t wake_up = 0x52;
// The mode byte of a MIFARE Classic authentication, which tells the card which of the sector's two
// keys is being tried.
constexpr std::uint8_t key_a = 0x60;
constexpr std::uint8_t key_b = 0x61;

// The view points at the caller's own byte and copies nothing, so that byte has to live until the
// call it is passed to has returned.
View one(const std::uint8_t &b) {
    return View(&b, 1);
}

// One reader and its observer: each call told, each failure in words.
class Link {
  public:
    Link(int icdev, CallObserver &observer)
        : icdev_(icdev), observer_(observer) {}

    // Tells the observer of the call; the card's refusal in words when it
    // refused. A failure of the reader throws ReaderError.
    Failure done(std::string_view function,
                 std::initializer_list<View> arguments, int result) {
        // The command has already run when done() is entered, since its result is an argument. The
        // observer hears of it before the result is judged, so a trace also holds the call that
        // ends in a ReaderError.
        observer_.called(function, arguments, result);
        if (result == CORVEX_OK)
            return std::nullopt;
        // The status byte and the last error are fetched before any further command goes to this
        // reader. call_failure_text() then uses the one that fits the result, or neither.
        std::uint8_t status = 0;
        corvex_last_status(icdev_, &status);
        std::string why = call_failure_text(function, result, status,
                                            corvex_last_error(icdev_));
        // A refusal is an ordinary outcome the tag layer can act on, so it is returned. Anything
        // else leaves the access method as an exception, and code after the done() call does not
        // run.
        if (!card_answered(result))
            throw ReaderError(why);
        return why;
    }
    int icdev() const { return icdev_; }

  private:
    int icdev_;
    CallObserver &observer_;
};

// Room for any data reply.
struct Reply {
    std::uint8_t data[CORVEX_MAX_REPLY_DATA] = {};
    // One byte wide, as the command functions report it, so a single reply never exceeds 255
    // bytes.
    std::uint8_t length = 0;
    // Appends instead of replacing, so a caller can gather a long read over several calls in one
    // buffer. Methods whose result must stand alone clear the buffer first.
    void append_to(Bytes &out) const {
        out.insert(out.end(), data, data + length);
    }
};

class ReaderType2 : public Type2Access {
  public:
    ReaderType2(int icdev, const ActivatedCard &card, CallObserver &observer)
        : link_(icdev, observer), version_(card.version) {}

    // The command takes the first and last page, both included, so count has to be at least 1.
    // Reading 4 pages from page 4 gives last = 4 + 4 - 1 = 7. When the card refuses, `out` keeps
    // what earlier reads put there.
    Failure read_pages(std::uint8_t first, std::uint8_t count,
                       Bytes &out) override {
        Reply r;
        const auto last = static_cast<std::uint8_t>(first + count - 1);
        if (auto f = link_.done(
                "rfNtagFastRead", {one(first), one(last)},
                rfNtagFastRead(link_.icdev(), first, last, r.data, &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }
    // Only the pointer is passed on, without a length, so `bytes` has to hold a whole page of 4
    // bytes.
    Failure write_page(std::uint8_t page, View bytes) override {
        return link_.done("rfULWrite", {one(page), bytes},
                          rfULWrite(link_.icdev(), page, bytes.data()));
    }
    // Answered from what activation found, with no call to the card; empty when the card did not
    // answer GET_VERSION then.
    std::optional<Bytes> version() override { return version_; }
    // A reply carries at most CORVEX_MAX_REPLY_DATA bytes: 62 pages.
    std::size_t max_read_pages() const override {
        return CORVEX_MAX_REPLY_DATA / 4;
    }
    // The password goes out as a bare pointer and has to be 4 bytes long. On success the card's
    // PACK is appended to `pack`; after a refusal `pack` is unchanged.
    Failure password_auth(View password, Bytes &pack) override {
        Reply r;
        if (auto f =
                link_.done("rfNtagPasswordAuth", {password},
                           rfNtagPasswordAuth(link_.icdev(), password.data(),
                                              r.data, &r.length)))
            return f;
        r.append_to(pack);
        return std::nullopt;
    }
    // Selects the card again and drops the reply, since the caller only needs to know whether the
    // card came back.
    Failure reselect() override {
        Reply r;
        return link_.done("rfULSelect", {},
                          rfULSelect(link_.icdev(), r.data, &r.length));
    }
    Failure read_counter(Bytes &out) override {
        Reply r;
        if (auto f =
                link_.done("rfNtagReadCNT", {},
                           rfNtagReadCNT(link_.icdev(), r.data, &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }
    Failure read_signature(Bytes &out) override {
        Reply r;
        if (auto f = link_.done(
                "rfNtagReadSignature", {},
                rfNtagReadSignature(link_.icdev(), r.data, &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }

  private:
    Link link_;
    std::optional<Bytes> version_;
};

// Type 5 access in addressed mode: each command carries the UID, so that only the card found at
// activation answers, even with others in the field.
class ReaderType5 : public Type5Access {
  public:
    ReaderType5(int icdev, const ActivatedCard &card, CallObserver &observer)
        : link_(icdev, observer), uid_(card.uid) {
        // The command functions get the UID as a pointer without a length, and an ISO 15693 UID is
        // 8 bytes. Fixing the size here keeps them from reading past the end of a shorter one.
        uid_.resize(8, 0x00);
    }

    Failure system_information(Bytes &out) override {
        Reply r;
        if (auto f = link_.done(
                "ISO15693GetSystemInformation", {one(iso15693_addressed), uid_},
                ISO15693GetSystemInformation(link_.icdev(), iso15693_addressed,
                                             uid_.data(), r.data, &r.length)))
            return f;
        // The answer is a complete structure of its own, so unlike the block reads it replaces
        // what `out` held, and does so only once the call has succeeded.
        out.clear();
        r.append_to(out);
        return std::nullopt;
    }
    // The count byte is the number of blocks less one, as ISO 15693 codes
    // it.
    Failure read_blocks(std::uint8_t first, std::uint8_t count,
                        Bytes &out) override {
        Reply r;
        // Reading 1 block sends 0 and reading 8 sends 7, so count has to be at least 1; a count of
        // 0 would wrap to 255.
        const auto less_one = static_cast<std::uint8_t>(count - 1);
        if (auto f = link_.done(
                "ISO15693Read",
                {one(iso15693_addressed), uid_, one(first), one(less_one)},
                ISO15693Read(link_.icdev(), iso15693_addressed, uid_.data(),
                             first, less_one, r.data, &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }
    // The data is passed without a length and has to hold write_block_size() bytes.
    Failure write_block(std::uint8_t block, View data) override {
        return link_.done("ISO15693Write",
                          {one(iso15693_addressed), uid_, one(block), data},
                          ISO15693Write(link_.icdev(), iso15693_addressed,
                                        uid_.data(), block, data.data()));
    }
    Failure block_security(std::uint8_t first, std::uint8_t count,
                           Bytes &out) override {
        Reply r;
        // Coded as in read_blocks(): the number of blocks less one, so count starts at 1.
        const auto less_one = static_cast<std::uint8_t>(count - 1);
        if (auto f = link_.done(
                "ISO15693GetBlockSecurity",
                {one(iso15693_addressed), uid_, one(first), one(less_one)},
                ISO15693GetBlockSecurity(link_.icdev(), iso15693_addressed,
                                         uid_.data(), first, less_one, r.data,
                                         &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }
    Failure lock_block(std::uint8_t block) override {
        return link_.done("ISO15693LockBlock",
                          {one(iso15693_addressed), uid_, one(block)},
                          ISO15693LockBlock(link_.icdev(), iso15693_addressed,
                                            uid_.data(), block));
    }
    std::size_t max_read_bytes() const override {
        return CORVEX_MAX_REPLY_DATA;
    }
    // The reader's write command carries 4 data bytes.
    std::size_t write_block_size() const override { return 4; }

  private:
    Link link_;
    Bytes uid_;
};

class ReaderType4 : public Type4Access {
  public:
    ReaderType4(int icdev, CallObserver &observer) : link_(icdev, observer) {}

    // Sends one APDU and replaces `response` with the card's answer. The length goes out as one
    // byte, so the caller has to keep the command within max_command(); a longer size would be cut
    // by the cast.
    Failure transceive(View command, Bytes &response) override {
        Reply r;
        if (auto f = link_.done(
                "rfCosCommand", {command},
                rfCosCommand(link_.icdev(), command.data(),
                             static_cast<std::uint8_t>(command.size()), r.data,
                             &r.length)))
            return f;
        response.clear();
        r.append_to(response);
        return std::nullopt;
    }
    // The largest APDU whose frame fits the request buffer even when every
    // byte of it needs an escape: start and end bytes, then address (2),
    // length and command code, the APDU and the checksum, each doubled.
    std::size_t max_command() const override {
        // With a buffer of 256 bytes, for example, this gives 254 / 2 - 5 = 122. The check: 122 +
        // 5 bytes doubled are 254, and the start and end bytes make 256.
        return (CORVEX_SEND_BUF_SIZE - 2) / 2 - 5;
    }
    std::size_t max_response() const override { return CORVEX_MAX_REPLY_DATA; }

  private:
    Link link_;
};

class ReaderClassic : public ClassicAccess {
  public:
    ReaderClassic(int icdev, const ActivatedCard &card, CallObserver &observer)
        : link_(icdev, observer), uid_(card.uid), four_k_(card.four_k) {}

    bool four_k() const override { return four_k_; }

    // A Classic card that refuses a key stops answering until it is woken and selected again. The
    // refusal is remembered in idle_, and the next attempt wakes the card first, which lets a
    // caller try several keys in a row.
    Failure authenticate(std::uint8_t block, bool use_key_b,
                         View key) override {
        // When waking fails, idle_ stays true and the key is not tried, so the next call starts
        // with waking again.
        if (idle_)
            if (auto f = wake())
                return f;
        const std::uint8_t mode = use_key_b ? key_b : key_a;
        Failure f = link_.done(
            "rfM1Authentication2", {one(mode), one(block), key},
            rfM1Authentication2(link_.icdev(), mode, block, key.data()));
        // Set on both outcomes: a refused key marks the card idle, an accepted one leaves it ready
        // for read_block() and write_block().
        idle_ = f.has_value();
        return f;
    }
    Failure read_block(std::uint8_t block, Bytes &out) override {
        Reply r;
        if (auto f =
                link_.done("rfM1read", {one(block)},
                           rfM1read(link_.icdev(), block, r.data, &r.length)))
            return f;
        r.append_to(out);
        return std::nullopt;
    }
    Failure write_block(std::uint8_t block, View data) override {
        return link_.done("rfM1Write", {one(block), data},
                          rfM1Write(link_.icdev(), block, data.data()));
    }

  private:
    // WUPA, anticollision and select: the same card, or a failure.
    Failure wake() {
        // One buffer serves all three steps. Each overwrites the reply before it, and only the
        // anticollision's is looked at.
        Reply r;
        if (auto f = link_.done("rfRequest", {one(wake_up)},
                                rfRequest(link_.icdev(), wake_up, r.data)))
            return f;
        const std::uint8_t level = 0x04;
        if (auto f =
                link_.done("rfAnticoll", {},
                           rfAnticoll(link_.icdev(), level, r.data, &r.length)))
            return f;
        // WUPA wakes whichever card is in the field. Without this comparison a card swapped in
        // between two keys would be authenticated and written in place of the first.
        if (Bytes(r.data, r.data + r.length) != uid_)
            return "the card " + to_hex(uid_) + " has left the field";
        if (auto f = link_.done("rfSelect", {uid_},
                                rfSelect(link_.icdev(), uid_.data(),
                                         static_cast<std::uint8_t>(uid_.size()),
                                         r.data)))
            return f;
        // Reached only after all three steps succeeded; an early return leaves the card marked as
        // idle.
        idle_ = false;
        return std::nullopt;
    }

    Link link_;
    Bytes uid_;
    bool four_k_;
    bool idle_ = false;
};

// Keeps an access and the tag built on it together, so that the caller holds a single object. It
// is filled in two steps: the constructor takes the access, then set() takes the tag made from
// access().
template <class Access> class OwnedTag : public ReaderTag {
  public:
    explicit OwnedTag(std::unique_ptr<Access> access)
        : access_(std::move(access)) {}
    // Valid only after set(), since tag_ is null until then.
    Tag &tag() override { return *tag_; }
    Access &access() { return *access_; }
    void set(std::unique_ptr<Tag> tag) { tag_ = std::move(tag); }

  private:
    // In this order: the tag refers to its access, so it goes first.
    std::unique_ptr<Access> access_;
    // Members are destroyed in reverse order of declaration, so being declared last makes the tag
    // go while its access still exists.
    std::unique_ptr<Tag> tag_;
};

} // namespace

// The default observer ignores what it is told, so a derived one overrides only the calls it cares
// about.
void CallObserver::called(std::string_view, std::initializer_list<View>, int) {}

void CallObserver::scanned(unsigned, int, std::span<const corvex_card>) {}

unsigned CallObserver::scan_options() const {
    return 0;
}

TagKeys::~TagKeys() {
    if (password)
        std::fill(password->begin(), password->end(), 0);
    for (ClassicOpener &o : classic)
        std::fill(o.key.begin(), o.key.end(), 0);
}

// The card is read only while the access is constructed, which copies what it needs from it. The
// observer is kept by reference.
std::unique_ptr<Type2Access> reader_type2(int icdev, const ActivatedCard &card,
                                          CallObserver &observer) {
    return std::make_unique<ReaderType2>(icdev, card, observer);
}

std::unique_ptr<Type5Access> reader_type5(int icdev, const ActivatedCard &card,
                                          CallObserver &observer) {
    return std::make_unique<ReaderType5>(icdev, card, observer);
}

std::unique_ptr<Type4Access> reader_type4(int icdev, CallObserver &observer) {
    return std::make_unique<ReaderType4>(icdev, observer);
}

std::unique_ptr<ClassicAccess>
reader_classic(int icdev, const ActivatedCard &card, CallObserver &observer) {
    return std::make_unique<ReaderClassic>(icdev, card, observer);
}

// Chooses the access by card.kind. Only a Type 2 tag uses the password and only a Classic card the
// sector keys; the others leave `keys` alone.
std::unique_ptr<ReaderTag> reader_tag(int icdev, const ActivatedCard &card,
                                      CallObserver &observer, TagKeys keys) {
    switch (card.kind) {
    case ActivatedCard::Kind::type2: {
        auto t = std::make_unique<OwnedTag<Type2Access>>(
            reader_type2(icdev, card, observer));
        // The tag refers to the access inside `t`. Returning `t` moves the pointer and not the
        // object, so that reference stays good.
        t->set(type2_tag(t->access(), std::move(keys.password)));
        return t;
    }
    case ActivatedCard::Kind::type5: {
        auto t = std::make_unique<OwnedTag<Type5Access>>(
            reader_type5(icdev, card, observer));
        t->set(type5_tag(t->access()));
        return t;
    }
    case ActivatedCard::Kind::type4: {
        auto t = std::make_unique<OwnedTag<Type4Access>>(
            reader_type4(icdev, observer));
        t->set(type4_tag(t->access()));
        return t;
    }
    // Classic is handled after the switch, so that every path of the function ends in a return.
    case ActivatedCard::Kind::classic:
        break;
    }
    auto t = std::make_unique<OwnedTag<ClassicAccess>>(
        reader_classic(icdev, card, observer));
    t->set(classic_tag(t->access(), std::move(keys.classic)));
    return t;
}

} // namespace corvex::ndef
