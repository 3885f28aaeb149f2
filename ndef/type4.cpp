// type4.cpp - NFC Forum Type 4 tags (ISO 14443-4 CPU cards), mapping
// version 2.0: the NDEF application, its capability container file E103
// and the NDEF file it names, whose first two bytes are the message length.
//
//   CC file: CCLEN(2) version(1) MLe(2) MLc(2), then the NDEF file control
//   TLV 04 06: file id(2) file size(2) read access(1, 00) write access
//   (1, 00 granted, FF never)
#include "tag_base.hpp"
#include "tags.hpp"

#include "apdu_status.hpp"

#include <algorithm>

namespace corvex::ndef {

namespace {

// Reads and rewrites the single NDEF message of a Type 4 card by sending it command APDUs. The
// probe selects the application, the container and then the NDEF file, takes the size limits for
// later commands from the container and keeps the message in memory, so read() sends no READ
// BINARY of its own. Updates name no file: they act on the one selected last, which is why the
// probe has to end with the NDEF file selected. Failures of the transport and refusals by the card
// both surface as TagError, except a refused application select, which just means the card is not
// an NDEF tag.
constexpr std::uint8_t ndef_aid[] = {0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x01};
constexpr std::uint8_t cc_file[] = {0xE1, 0x03};
// A response's status word takes two bytes; a command's header five.
constexpr std::size_t sw_size = 2;
constexpr std::size_t header_size = 5;

std::string offset_text(std::size_t offset) {
    return "offset " + std::to_string(offset);
}

class Type4Tag : public ProbedTag {
  public:
    explicit Type4Tag(Type4Access &access)
        : ProbedTag("the card has no NDEF application"), a_(access) {}

    Bytes read() override {
        require_ndef();
        return message_;
    }

    void write(View message) override {
        require_writable();
        if (message.size() > info_->capacity)
            throw TagError("the message of " + counted(message.size(), "byte") +
                           " does not fit: the tag takes at most " +
                           std::to_string(info_->capacity) +
                           "; nothing was written");
        // Nothing is cleared after a shorter message: the old tail stays in the file, beyond the
        // length that readers go by.
        replace(message, 0);
    }

    void erase() override {
        require_writable();
        // The old message's bytes go too, not only its length.
        replace({}, message_.size());
    }

    bool lock() override {
        throw TagError("a Type 4 tag's write access is its issuer's to "
                       "set; nothing was written");
    }

    std::vector<Detail> details() override {
        throw TagError("`corvex tag info` describes Type 2 and Type 5 tags");
    }

    void format() override {
        throw TagError("a Type 4 tag gets its NDEF application from its "
                       "issuer; there is nothing to format");
    }

  private:
    // Length 0 first and the real length last, so that a write cut short
    // leaves an empty message; then `clear` bytes of zeros after it.
    void replace(View message, std::size_t clear) {
        // Dropped before the first command, so that a failure halfway leaves no cached description
        // of the old contents.
        info_.reset();
        update(0, Bytes{0x00, 0x00});
        // One command carries at most MLc data bytes and has to fit the reader's limit with its
        // five header bytes. With MLc 52 and a reader limit of 40 the step is 35, so 80 bytes go
        // as 35, 35 and 10 at file offsets 2, 37 and 72. The lower bound of 1 keeps the loops
        // advancing.
        const std::size_t step = std::max<std::size_t>(
            1, std::min<std::size_t>(mlc_, a_.max_command() - header_size));
        for (std::size_t at = 0; at < message.size(); at += step)
            update(2 + at,
                   message.subspan(at, std::min(step, message.size() - at)));
        // One step's worth of zeros serves every piece; the last piece takes a shorter view of it.
        // A `clear` of 0 sends nothing.
        const Bytes zeros(step, 0x00);
        for (std::size_t at = 0; at < clear; at += step)
            update(2 + at, View(zeros).first(std::min(step, clear - at)));
        // The length is 0 already from the first update, so an erase ends here.
        if (message.empty())
            return;
        // The cast loses nothing: the file is at most 65534 bytes, so write() lets through at most
        // 65532. The length goes high byte first, 300 as 01 2C.
        const auto n = static_cast<std::uint16_t>(message.size());
        update(0, Bytes{static_cast<std::uint8_t>(n >> 8),
                        static_cast<std::uint8_t>(n)});
    }

    // Sends `command`; the response without its status word, which is
    // returned in `sw`.
    Bytes exchange(const Bytes &command, const std::string &what,
                   std::uint16_t &sw) {
        // A failed transfer or a missing status word throws here, but an error status does not:
        // the caller judges `sw`, since some statuses other than 90 00 are acceptable to the probe
        // and to read_binary().
        Bytes response;
        if (auto failure = a_.transceive(command, response))
            throw TagError(what + " failed: " + *failure);
        if (response.size() < sw_size)
            throw TagError(what + " gave " + counted(response.size(), "byte") +
                           ", no status word");
        sw = be16(response, response.size() - sw_size);
        // The status word is the last two bytes, so a bare 90 00 leaves an empty response.
        response.resize(response.size() - sw_size);
        return response;
    }

    Bytes expect_ok(const Bytes &command, const std::string &what) {
        std::uint16_t sw = 0;
        Bytes data = exchange(command, what, sw);
        if (sw != 0x9000)
            throw TagError(what + " failed: " + status_word_text(sw));
        return data;
    }

    // `id` must hold two bytes, as the length byte is fixed at 2. P2 0C asks for no file control
    // information, so the status word is the whole answer.
    void select_file(View id, const std::string &name) {
        expect_ok(Bytes{0x00, 0xA4, 0x00, 0x0C, 0x02, id[0], id[1]},
                  "selecting the " + name + " (file " + to_hex(id) + ")");
    }

    // READ BINARY of `length` bytes from `offset`, in pieces the container
    // and the reader allow.
    Bytes read_binary(std::size_t offset, std::size_t length) {
        // The response must hold the status word besides the data, and the requested length is a
        // single byte. MLe 59 with a reader limit of 64 gives min(59, 62, 255) = 59.
        const std::size_t step = std::max<std::size_t>(
            1, std::min<std::size_t>(
                   {mle_, a_.max_response() - sw_size, std::size_t{255}}));
        Bytes out;
        while (out.size() < length) {
            // The next offset follows from what arrived, not from what was asked, so a short
            // answer is simply continued: if 59 bytes asked at offset 2 bring 40, the next read
            // starts at 42.
            const std::size_t at = offset + out.size();
            const std::size_t n = std::min(step, length - out.size());
            const std::string what = "READ BINARY at " + offset_text(at);
            std::uint16_t sw = 0;
            Bytes data =
                exchange(Bytes{0x00, 0xB0, static_cast<std::uint8_t>(at >> 8),
                               static_cast<std::uint8_t>(at),
                               static_cast<std::uint8_t>(n)},
                         what, sw);
            // 62 82: the file ended before Le bytes, and what there was came.
            if (sw != 0x9000 && sw != 0x6282)
                throw TagError(what + " failed: " + status_word_text(sw));
            // An empty answer would repeat the same read forever, and an overlong one would push
            // the result past `length`.
            if (data.empty() || data.size() > n)
                throw TagError(what + " gave " + counted(data.size(), "byte") +
                               " for " + std::to_string(n) + " asked");
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }

    void update(std::size_t offset, View data) {
        Bytes command{0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset),
                      static_cast<std::uint8_t>(data.size())};
        command.insert(command.end(), data.begin(), data.end());
        expect_ok(command, "UPDATE BINARY at " + offset_text(offset) +
                               " of the NDEF file");
    }

    TagInfo probe() override {
        TagInfo i;
        i.type = "Type 4";
        // SELECT by application name: P1 is 04, the identifier's length and bytes follow, and the
        // closing 00 asks for whatever response the card has.
        Bytes select{0x00, 0xA4, 0x04, 0x00, sizeof ndef_aid};
        select.insert(select.end(), std::begin(ndef_aid), std::end(ndef_aid));
        select.push_back(0x00);
        std::uint16_t sw = 0;
        exchange(select, "selecting the NDEF application", sw);
        if (sw != 0x9000)
            return i; // no NDEF application: not an NDEF tag
        i.state = TagState::ndef;
        select_file(cc_file, "capability container");
        // Set again on each probe, so the container is not read with the limit an earlier one
        // gave.
        mle_ = 15; // enough for the container until it gives its own
        // Fifteen bytes reach exactly to the write access byte at index 14. read_binary() returns
        // all of them or throws, so check_container() can index them without checking the size.
        const Bytes cc = read_binary(0, 15);
        check_container(i, cc);
        select_file(View(cc).subspan(9, 2), "NDEF file");
        // The length is checked against the file before it is used for reading. A length of 0
        // passes, and the read after it then sends no command and gives an empty message.
        const std::size_t nlen = be16(read_binary(0, 2), 0);
        if (nlen > i.capacity)
            throw TagError("the NDEF file gives a message length of " +
                           counted(nlen, "byte") + "; its size allows " +
                           std::to_string(i.capacity));
        message_ = read_binary(2, nlen);
        return i;
    }

    void check_container(TagInfo &i, const Bytes &cc) {
        const std::string shown =
            "the capability container (" + to_hex(cc) + ")";
        const std::size_t cclen = be16(cc, 0);
        // The high four bits are the major version, the low four the minor: 0x20 reads as 2.0. A
        // different minor version is accepted below.
        i.version =
            std::to_string(cc[2] >> 4) + "." + std::to_string(cc[2] & 0x0F);
        if (cclen < 15)
            throw TagError(shown + " gives its own length as " +
                           counted(cclen, "byte") + ", under 15");
        if (cc[2] >> 4 != 2)
            throw TagError(shown + " has mapping version " + i.version +
                           "; this reader knows 2.x");
        // These replace the starting limits before the NDEF file is read, so from here on the
        // container's own values set the piece sizes.
        mle_ = be16(cc, 3);
        mlc_ = be16(cc, 5);
        if (mle_ < 15 || mlc_ < 1)
            throw TagError(shown + " gives MLe " + std::to_string(mle_) +
                           " and MLc " + std::to_string(mlc_) +
                           "; MLe is at least 15, MLc at least 1");
        if (cc[7] != 0x04 || cc[8] != 0x06)
            throw TagError(shown + " has no NDEF file control TLV (04 06) at "
                                   "byte 7");
        const std::uint16_t id = be16(cc, 9);
        // Identifiers with another use or reserved: E103 is the container itself and 3F00 the
        // card's master file.
        if (id == 0x0000 || id == 0xE102 || id == 0xE103 || id == 0x3F00 ||
            id == 0x3FFF || id == 0xFFFF)
            throw TagError(shown + " names file " +
                           to_hex(View(cc).subspan(9, 2)) +
                           ", which cannot be an NDEF file");
        const std::size_t size = be16(cc, 11);
        if (size < 5 || size > 0xFFFE)
            throw TagError(shown + " gives an NDEF file of " +
                           counted(size, "byte") +
                           "; 5 to 65534 are "
                           "possible");
        // Two bytes of the file hold the message length, so the smallest file, 5 bytes, takes a
        // message of 3.
        i.capacity = size - 2;
        i.product = "NDEF file " + to_hex(View(cc).subspan(9, 2)) + " of " +
                    counted(size, "byte");
        grant_access(i, cc[13], cc[14], 0xFF,
                     "NDEF file read access " + byte_hex(cc[13]),
                     "NDEF file write access " + byte_hex(cc[14]));
    }

    Type4Access &a_;
    std::size_t mle_ = 15;
    std::size_t mlc_ = 1;
    Bytes message_;
};

} // namespace

// The tag keeps a reference to `access`, which therefore has to outlive it.
std::unique_ptr<Tag> type4_tag(Type4Access &access) {
    return std::make_unique<Type4Tag>(access);
}

} // namespace corvex::ndef
