// reader.hpp - the simulated reader's model: reader state (antenna, card-type
// mode, line speed, stored keys) and the virtual cards in its field and SAM
// slot, one place per card kind of card_kinds.hpp, with each command code
// routed to the cards that serve it. Pure: it gets a decoded request and
// answers; no I/O, threads or timing.
#pragma once

#include "card_kinds.hpp"
#include "cards/apdu.hpp"
#include "cards/classic.hpp"
#include "cards/cpu.hpp"
#include "cards/iso15693.hpp"
#include "cards/ntag.hpp"
#include "cards/sam.hpp"
#include "cards/sri.hpp"
#include "cards/status.hpp"
#include "cards/uid_card.hpp"
#include "protocol.hpp"
#include "reader_config.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace corvex::sim {

class VirtualReader : public Handler {
  public:
    explicit VirtualReader(const ReaderConfig &config = {});

    // Always answers: the model never stays silent.
    std::optional<Reply> handle(const Request &request) override;

    bool antenna_on() const { return antenna_; }
    // The last byte 0x3A accepted: 0x41 or 0x3A (Type A), 0x42 (Type B),
    // 0x31 (ISO 15693).
    std::uint8_t card_type() const { return card_type_; }
    // The last speed code 0x15 accepted, 1 (9600) to 7 (115200).
    std::uint8_t speed_code() const { return speed_code_; }
    std::uint8_t light() const { return light_; }
    unsigned beeps() const { return beeps_; }
    const ClassicKeyStore &keys() const { return keys_; }

    // A card was configured for `place` at start; it is in its place now.
    bool configured(Place place) const;
    bool present(Place place) const;
    // Takes the card out (it loses its power) or puts it back with the
    // memory it had; false when that place's card is not there to take, or
    // not configured or already in.
    bool remove(Place place);
    bool insert(Place place);

    // The card of type `Card` in `place` while it is there (nullptr for an
    // empty place), or in or out of it (`held`).
    template <class Card> Card *in(Place place) {
        return present(place) ? held<Card>(place) : nullptr;
    }
    template <class Card> Card *held(Place place) const {
        auto *kept = dynamic_cast<Kept<Card> *>(slot(place).card.get());
        return kept != nullptr ? &kept->card : nullptr;
    }
    ClassicCard *classic() { return in<ClassicCard>(Place::classic); }
    // In the field or taken out of it: what a dump is saved from.
    const ClassicCard *classic_held() const {
        return held<ClassicCard>(Place::classic);
    }
    const NtagCard *ntag_held() const { return held<NtagCard>(Place::ntag); }
    const Iso15693Tag *iso15693_held() const {
        return held<Iso15693Tag>(Place::iso15693);
    }
    Iso15693Tag *iso15693() { return in<Iso15693Tag>(Place::iso15693); }
    TypeACpuCard *typea_cpu() { return in<TypeACpuCard>(Place::typea_cpu); }
    TypeBCpuCard *typeb_cpu() { return in<TypeBCpuCard>(Place::typeb_cpu); }
    SamCard *sam() { return in<SamCard>(Place::sam); }
    NtagCard *ntag() { return in<NtagCard>(Place::ntag); }
    SriCard *sri() { return in<SriCard>(Place::sri); }

  private:
    struct Slot {
        std::unique_ptr<SimCard> card; // none: nothing configured
        bool present = false;
    };

    const Slot &slot(Place p) const {
        return slots_[static_cast<std::size_t>(p)];
    }
    Slot &slot(Place p) { return slots_[static_cast<std::size_t>(p)]; }
    bool answers_now(Answers answers) const;
    void power_off_field();
    Reply control(const Request &request);
    Reply to_cards(const Request &request);

    bool antenna_ = true;
    std::uint8_t card_type_ = 0x41;
    std::uint8_t speed_code_ = 0x03;
    std::uint8_t light_ = 0;
    unsigned beeps_ = 0;
    ClassicKeyStore keys_;
    std::array<Slot, kPlaceCount> slots_;
};

} // namespace corvex::sim
