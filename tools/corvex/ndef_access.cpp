// ndef_access.cpp - pages, blocks and APDUs through the library's calls.
#include "ndef_access.hpp"

#include "activate.hpp"
#include "corvex.h"

namespace corvex::tool {

namespace {

// One call whose refusal is the tag's business: nothing when it worked,
// else the session's words on it.
ndef::Failure call(Session &session, std::string_view name,
                   std::initializer_list<Bytes> values, ReplyBuffer &reply) {
    const int result = session.call(name, values, reply.out());
    if (result != CORVEX_OK)
        return session.failure_text(name, result);
    return std::nullopt;
}

} // namespace

ndef::Failure ReaderType2::read_pages(std::uint8_t first, std::uint8_t count,
                                      Bytes &out) {
    ReplyBuffer r;
    const auto last = static_cast<std::uint8_t>(first + count - 1);
    if (auto failure = call(session_, "rfNtagFastRead", {{first}, {last}}, r))
        return failure;
    out.insert(out.end(), r.data, r.data + r.length);
    return std::nullopt;
}

ndef::Failure ReaderType2::write_page(std::uint8_t page, ndef::View bytes) {
    ReplyBuffer r;
    return call(session_, "rfULWrite",
                {{page}, Bytes(bytes.begin(), bytes.end())}, r);
}

// A reply carries at most CORVEX_MAX_REPLY_DATA bytes: 62 pages.
std::size_t ReaderType2::max_read_pages() const {
    return CORVEX_MAX_REPLY_DATA / 4;
}

ndef::Failure ReaderType5::system_information(Bytes &out) {
    ReplyBuffer r;
    if (auto failure = call(session_, "ISO15693GetSystemInformation",
                            {{kIso15693Addressed}, uid_}, r))
        return failure;
    out = r.bytes();
    return std::nullopt;
}

// The count byte is the number of blocks less one, as ISO 15693 codes it.
ndef::Failure ReaderType5::read_blocks(std::uint8_t first, std::uint8_t count,
                                       Bytes &out) {
    ReplyBuffer r;
    const auto less_one = static_cast<std::uint8_t>(count - 1);
    if (auto failure =
            call(session_, "ISO15693Read",
                 {{kIso15693Addressed}, uid_, {first}, {less_one}}, r))
        return failure;
    out.insert(out.end(), r.data, r.data + r.length);
    return std::nullopt;
}

ndef::Failure ReaderType5::write_block(std::uint8_t block, ndef::View data) {
    ReplyBuffer r;
    return call(
        session_, "ISO15693Write",
        {{kIso15693Addressed}, uid_, {block}, Bytes(data.begin(), data.end())},
        r);
}

std::size_t ReaderType5::max_read_bytes() const {
    return CORVEX_MAX_REPLY_DATA;
}

ndef::Failure ReaderType4::transceive(ndef::View command, Bytes &response) {
    ReplyBuffer r;
    if (auto failure = call(session_, "rfCosCommand",
                            {Bytes(command.begin(), command.end())}, r))
        return failure;
    response = r.bytes();
    return std::nullopt;
}

// The largest APDU whose frame fits the request buffer even when every
// byte of it needs an escape: start and end bytes, then address (2),
// length and command code, the APDU and the checksum, each doubled.
std::size_t ReaderType4::max_command() const {
    return (CORVEX_SEND_BUF_SIZE - 2) / 2 - 5;
}

std::size_t ReaderType4::max_response() const {
    return CORVEX_MAX_REPLY_DATA;
}

} // namespace corvex::tool
