// pseudo_apdu.cpp - the CLA FF dispatch table and its handlers.
#include "pseudo_apdu.hpp"

#include "card_memory.hpp"
#include "contactless_slot.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

namespace {

using Handler = PseudoResult (*)(ContactlessSlot &, const Apdu &, Response &);

constexpr std::size_t le_all = 256; // Le 00: as much as there is
constexpr std::uint8_t authenticate_version = 0x01;
constexpr std::uint8_t key_a = 0x60;
constexpr std::uint8_t key_b = 0x61;
constexpr std::size_t last_unit = 0xFF; // unit numbers travel in one byte

PseudoResult answer(Response &r, Sw sw, std::uint8_t low = 0) {
    r.set_status(sw, low);
    return PseudoResult::answered;
}

// What a card operation came to, as a status word. A refused memory
// operation tells a missing authentication and an address past the card's
// end apart; a refused authentication simply failed.
enum class Operation : std::uint8_t { memory, authentication };

// A lost card or a failed line returns before any status word is set, so callers must look at the
// PseudoResult before they use the response.
PseudoResult answer(Response &r, const Outcome &o, Operation op) {
    switch (o.kind) {
    case Outcome::done:
        return answer(r, Sw::ok);
    case Outcome::link:
        return PseudoResult::line_failed;
    case Outcome::refused:
        break;
    }
    if (o.status == CORVEX_STATUS_NO_CARD) {
        return PseudoResult::card_lost;
    }
    if (op == Operation::memory && o.status == CORVEX_STATUS_DENIED) {
        return answer(r, Sw::not_authenticated);
    }
    if (op == Operation::memory && o.status == CORVEX_STATUS_BAD_PARAM) {
        return answer(r, Sw::wrong_p1p2);
    }
    // Also reached by a denied authentication, since the two checks above apply to memory
    // operations only.
    return answer(r, Sw::failed);
}

// P1 is the high byte: P1 P2 of 01 04 gives 260, which the range checks in read_binary and
// update_binary turn down, as it lies above 255.
std::size_t address(const Apdu &a) {
    return static_cast<std::size_t>(a.p1) << 8 | a.p2;
}

// Le 00 reads one unit, or four pages: what an Ultralight READ answers.
std::size_t default_read(const CardInfo &i) {
    // With 4-byte pages this comes to 16 bytes.
    return i.memory == Memory::pages ? 4u * i.unit : i.unit;
}

PseudoResult get_data(ContactlessSlot &slot, const Apdu &a, Response &r) {
    if (!a.data.empty() || !a.le) {
        return answer(r, Sw::wrong_length);
    }
    if (a.p1 > 0x01 || a.p2 != 0x00) {
        return answer(r, Sw::wrong_p1p2);
    }
    // Every ATR of this slot is 3B 8n 80 01, n historical bytes, TCK.
    const std::span<const std::uint8_t> atr = slot.atr().view();
    // The subspan skips the four leading bytes and drops the closing TCK, hence size minus 5: a
    // 20-byte ATR yields 15 historical bytes.
    const std::span<const std::uint8_t> item =
        a.p1 == 0x00 ? slot.card().uid.view() : atr.subspan(4, atr.size() - 5);
    if (item.empty()) {
        return answer(r, Sw::not_supported);
    }
    // An Le that is too short gets no partial data, only the exact length as the low status byte:
    // a 7-byte UID asked for with Le 04 answers wrong_le with 7, and the client can repeat the
    // command with that.
    if (*a.le != le_all && *a.le < item.size()) {
        return answer(r, Sw::wrong_le, static_cast<std::uint8_t>(item.size()));
    }
    r.append(item);
    // An Le longer than the item still delivers the whole item, but under end_of_data: Le 0A on a
    // 7-byte UID returns 7 bytes with that status.
    return answer(r, *a.le == le_all || *a.le == item.size() ? Sw::ok
                                                             : Sw::end_of_data);
}

PseudoResult load_key(ContactlessSlot &slot, const Apdu &a, Response &r) {
    if (a.data.size() != KeySlots::key_size || a.le) {
        return answer(r, Sw::wrong_length);
    }
    // P1 00: a card key in volatile memory, sent in plain; nothing else.
    if (a.p1 != 0x00 || !slot.keys().load(a.p2, a.data)) {
        // The key's size was checked above, so load can only refuse the slot number here, which
        // must be 0 or 1.
        return answer(r, Sw::wrong_p1p2);
    }
    return answer(r, Sw::ok);
}

// Data: version 01, block MSB, block LSB, key type, key slot.
PseudoResult general_authenticate(ContactlessSlot &slot, const Apdu &a,
                                  Response &r) {
    if (a.data.size() != 5 || a.le) {
        return answer(r, Sw::wrong_length);
    }
    if (a.p1 != 0x00 || a.p2 != 0x00) {
        return answer(r, Sw::wrong_p1p2);
    }
    const std::span<const std::uint8_t> d = a.data;
    if (info(slot.card().kind).memory != Memory::classic ||
        d[0] != authenticate_version) {
        return answer(r, Sw::not_supported);
    }
    // Only the low block byte is handed to authenticate below, so a nonzero high byte has to be
    // refused here; otherwise block 01 04 would authenticate block 4.
    if (d[1] != 0x00) {
        return answer(r, Sw::wrong_p1p2);
    }
    if (d[3] != key_a && d[3] != key_b) {
        return answer(r, Sw::key_type_unknown);
    }
    // The pointer leads into the slot's own key store and holds only until the next load or wipe,
    // so it is used at once and not kept. An out-of-range slot and one never loaded both come back
    // as nullptr.
    const KeySlots::Key *key = slot.keys().key(d[4]);
    if (key == nullptr) {
        return answer(r, Sw::key_number_invalid);
    }
    return answer(r, slot.authenticate(d[2], d[3], *key),
                  Operation::authentication);
}

PseudoResult read_binary(ContactlessSlot &slot, const Apdu &a, Response &r) {
    if (!a.data.empty() || !a.le) {
        return answer(r, Sw::wrong_length);
    }
    const CardInfo &i = info(slot.card().kind);
    if (i.memory == Memory::none) {
        return answer(r, Sw::not_supported);
    }
    const std::size_t want = *a.le == le_all ? default_read(i) : *a.le;
    // Only whole units can be read: Le 18 (24 bytes) on a card with 16-byte units is refused, with
    // 16 as the low status byte to suggest a length that works.
    if (want % i.unit != 0) {
        return answer(r, Sw::wrong_le, i.unit);
    }
    const std::size_t count = want / i.unit;
    // Checks the last unit touched, not just the first: two units from FE end at FF and pass,
    // three would end at 256 and are refused.
    if (address(a) + count - 1 > last_unit) {
        return answer(r, Sw::wrong_p1p2);
    }
    const Outcome o =
        read_units(slot.icdev(), slot.card(), address(a), count, r);
    return answer(r, o, Operation::memory);
}

PseudoResult update_binary(ContactlessSlot &slot, const Apdu &a, Response &r) {
    if (a.data.empty() || a.le) {
        return answer(r, Sw::wrong_length);
    }
    const CardInfo &i = info(slot.card().kind);
    if (i.memory == Memory::none) {
        return answer(r, Sw::not_supported);
    }
    // There is no Le to correct in a write, so a partial unit is a plain wrong length here, where
    // read_binary answers wrong_le.
    if (a.data.size() % i.unit != 0) {
        return answer(r, Sw::wrong_length);
    }
    // The data is neither empty nor a partial unit by now, so the quotient is at least 1 and
    // subtracting 1 gives the true last unit.
    if (address(a) + a.data.size() / i.unit - 1 > last_unit) {
        return answer(r, Sw::wrong_p1p2);
    }
    const Outcome o =
        write_units(slot.icdev(), slot.card(), address(a), a.data);
    return answer(r, o, Operation::memory);
}

struct PseudoCommand {
    std::uint8_t ins;
    Handler handle;
};

// A new command needs a handler, a row here and a larger array size. The lookup takes the first
// row that matches, so instruction bytes must stay unique.
constexpr std::array<PseudoCommand, 5> commands = {{
    {0xCA, get_data},
    {0x82, load_key},
    {0x86, general_authenticate},
    {0xB0, read_binary},
    {0xD6, update_binary},
}};

} // namespace

// Matches on the instruction byte alone; the class byte is not looked at here, so the caller has
// to have picked out the pseudo-APDUs already.
PseudoResult answer_pseudo_apdu(ContactlessSlot &slot, const Apdu &apdu,
                                Response &response) {
    const auto c = std::find_if(
        commands.begin(), commands.end(),
        [&](const PseudoCommand &pc) { return pc.ins == apdu.ins; });
    if (c == commands.end()) {
        return answer(response, Sw::not_supported);
    }
    return c->handle(slot, apdu, response);
}

} // namespace corvex::pcsc
