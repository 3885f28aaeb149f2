// command.cpp - encoding, transceive, status byte and reply shapes, written
// once for the whole catalogue.
#include "command.hpp"

#include <cstring>

#include "transceive.hpp"

namespace corvex {
namespace {

// The reason goes with the result, so that a caller of this exchange that
// reports a result of its own (rfInitCom's -8) keeps it.
int refuse(Reader &r, int result) {
    r.reason = reason_of_result(result);
    return result;
}

int finish(const std::uint8_t *reply, ReplyShape shape, Out out) {
    // The link accepts only replies with L >= 3, so this cannot wrap.
    const auto count = static_cast<std::uint8_t>(reply[kReplyLengthAt] - 3);
    switch (shape.kind) {
    case ReplyShape::status_only:
        return CORVEX_OK;
    case ReplyShape::data:
        if (count == 0) {
            return CORVEX_ERR_REPLY_LENGTH;
        }
        break;
    case ReplyShape::fixed_length:
        if (count != shape.count) {
            return CORVEX_ERR_REPLY_LENGTH;
        }
        break;
    }
    std::memcpy(out.data, reply + kReplyDataAt, count);
    if (out.length != nullptr) {
        *out.length = count;
    }
    return CORVEX_OK;
}

} // namespace

Request &Request::byte(std::uint8_t b) {
    return bytes(&b, 1);
}

Request &Request::bytes(const std::uint8_t *p, std::size_t n) {
    if (too_long_ || n > kMaxRequestPayload - size_) {
        too_long_ = true;
        return *this;
    }
    if (n > 0) {
        std::memcpy(local_ + size_, p, n);
    }
    size_ += n;
    return *this;
}

void Request::borrow(const std::uint8_t *p, std::size_t n) {
    // The encoder refuses a count beyond one frame.
    data_ = p;
    size_ = n;
}

void Request::wipe() {
    if (data_ == local_) {
        explicit_bzero(local_, size_);
    }
}

int exchange(Reader &reader, const Command &command, Request &request,
             Out out) {
    const bool secret = command.secrecy == Secrecy::wipe_request;
    // Every payload one frame can describe fits the reader's frame buffer,
    // whatever its bytes.
    const std::size_t frame_length =
        request.too_long() ? 0
                           : frame_request(reader, command.code, request.data(),
                                           request.size(), CORVEX_MAX_FRAME);
    if (secret) {
        request.wipe(); // the frame is all that is still needed
    }
    if (frame_length == 0) {
        return refuse(reader, CORVEX_ERR_PARAM);
    }
    const int link =
        transceive(reader, port_for(reader, port_of(reader)), command.code,
                   reader.frame, frame_length, reader.reply, nullptr);
    if (secret) {
        wipe_request(reader);
    }
    if (link != CORVEX_OK) {
        return link;
    }
    if (reader.reply[kReplyStatusAt] != 0) {
        return refuse(reader, CORVEX_ERR_STATUS);
    }
    const int shaped = finish(reader.reply, command.shape, out);
    return shaped == CORVEX_OK ? CORVEX_OK : refuse(reader, shaped);
}

} // namespace corvex
