// apdu.cpp - the APDU answers of the virtual CPU cards and the SAM.
#include "apdu.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {

constexpr std::uint8_t ins_get_challenge = 0x84;
constexpr std::uint8_t ins_select = 0xA4;
constexpr std::uint8_t select_by_name = 0x04;
// The largest response that still fits a reply frame, status word included.
constexpr std::size_t max_response = 249;

} // namespace

ApduCard::ApduCard(std::vector<Bytes> applications,
                   std::optional<NdefApplication> ndef)
    : applications_(std::move(applications)), ndef_(std::move(ndef)),
      random_(std::random_device{}()) {}

void ApduCard::reset() {
    ndef_selected_ = false;
    if (ndef_) {
        ndef_->deselect();
    }
}

Bytes ApduCard::respond(std::span<const std::uint8_t> c) {
    if (c.size() < 4) {
        return sw(0x67, 0x00);
    }
    if (c[1] == ins_get_challenge) {
        // Case 2 only: CLA INS P1 P2 Le, with Le the challenge length.
        if (c.size() != 5 || c[4] == 0 || c[4] > max_response - 2) {
            return sw(0x67, 0x00);
        }
        Bytes r(c[4]);
        std::uniform_int_distribution<int> byte(0, 255);
        std::generate(r.begin(), r.end(),
                      [&] { return static_cast<std::uint8_t>(byte(random_)); });
        r.push_back(0x90);
        r.push_back(0x00);
        return r;
    }
    if (ndef_selected_ && !(c[1] == ins_select && c[2] == select_by_name)) {
        if (auto r = ndef_->respond(c)) {
            return *r;
        }
    }
    if (c[1] == ins_select) {
        // CLA INS P1 P2 Lc name [Le]
        if (c.size() < 5 || c.size() < 5u + c[4] || c.size() > 6u + c[4]) {
            return sw(0x67, 0x00);
        }
        const Bytes name(c.begin() + 5, c.begin() + 5 + c[4]);
        // Any SELECT by name leaves the NDEF application, or enters it.
        if (c[2] == select_by_name && ndef_) {
            ndef_->deselect();
            ndef_selected_ = name == NdefApplication::aid();
            if (ndef_selected_) {
                return sw(0x90, 0x00);
            }
        }
        const bool found = c[2] == select_by_name &&
                           std::find(applications_.begin(), applications_.end(),
                                     name) != applications_.end();
        return found ? sw(0x90, 0x00) : sw(0x6A, 0x82);
    }
    return sw(0x6D, 0x00);
}

} // namespace corvex::sim
