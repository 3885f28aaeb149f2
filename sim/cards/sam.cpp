// sam.cpp - the SAM slot of the simulated reader.
#include "sam.hpp"

#include "status.hpp"

namespace corvex::sim {

SamCard::SamCard(std::vector<Bytes> applications)
    : os_(std::move(applications)) {}

// TS direct convention, T0 with TB1 and TC1 and eight historical bytes,
// TB1 no programming voltage, TC1 no extra guard time, then "CORVEXSM".
Bytes SamCard::atr() {
    return {0x3B, 0x68, 0x00, 0x00, 'C', 'O', 'R', 'V', 'E', 'X', 'S', 'M'};
}

Reply SamCard::handle(const Request &r) {
    const Bytes &p = r.payload;
    switch (r.code) {
    case 0x36:
        if (p.size() != 1) {
            return fail(status::bad_param);
        }
        powered_ = false;
        return ok();
    case 0x37:
    case 0x19:
        // The request bytes of 0x19 (slot and speed choices of other
        // readers) do not change this slot's answer.
        powered_ = true;
        return ok(atr());
    case 0x38:
    case 0x1A: {
        if (!powered_) {
            return fail(status::no_card);
        }
        const std::size_t skip = r.code == 0x1A ? 1 : 0;
        if (p.size() <= skip) {
            return fail(status::bad_param);
        }
        return ok(os_.respond(std::span(p).subspan(skip)));
    }
    default:
        return fail(status::unknown_command);
    }
}

} // namespace corvex::sim
