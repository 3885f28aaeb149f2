// reader.hpp - the simulated reader's model: reader state (antenna, card-type
// mode, line speed, stored keys) and the virtual cards in its field and SAM
// slot, with each command code routed to the card family that serves it.
// Pure: it gets a decoded request and answers; no I/O, threads or timing.
#pragma once

#include "card_slot.hpp"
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

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace corvex::sim {

// The places a card can be taken out of and put back into at run time:
// every card of the field, and the SAM slot.
enum class Place {
    classic,
    iso15693,
    typea_cpu,
    typeb_cpu,
    ntag,
    sri,
    felica,
    name_card,
    sam,
};
// Every place with the name the field control knows it by.
inline constexpr std::pair<Place, std::string_view> kPlaces[] = {
    {Place::classic, "classic"},
    {Place::iso15693, "iso15693"},
    {Place::typea_cpu, "typea-cpu"},
    {Place::typeb_cpu, "typeb-cpu"},
    {Place::ntag, "ntag"},
    {Place::sri, "sri"},
    {Place::felica, "felica"},
    {Place::name_card, "namecard"},
    {Place::sam, "sam"}};
std::optional<Place> place_named(std::string_view name);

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

    // The cards, or nullptr for an empty place.
    ClassicCard *classic() { return classic_.get(); }
    const ClassicCard *classic() const { return classic_.get(); }
    // The Classic card in the field or taken out of it.
    const ClassicCard *classic_held() const { return classic_.held(); }
    const NtagCard *ntag_held() const { return ntag_.held(); }
    const Iso15693Tag *iso15693_held() const { return iso15693_.held(); }
    Iso15693Tag *iso15693() { return iso15693_.get(); }
    TypeACpuCard *typea_cpu() { return typea_cpu_.get(); }
    TypeBCpuCard *typeb_cpu() { return typeb_cpu_.get(); }
    SamCard *sam() { return sam_.get(); }
    NtagCard *ntag() { return ntag_.get(); }
    SriCard *sri() { return sri_.get(); }

  private:
    enum class Family { type_a, type_b, iso15693 };

    // Calls `f(slot)` with the slot of `place`, const as `self` is.
    template <class Self, class F>
    static decltype(auto) with_slot(Self &self, Place place, F &&f);
    Family family() const;
    void power_off_field();
    Reply control(const Request &request);
    Reply contactless(const Request &request);

    bool antenna_ = true;
    std::uint8_t card_type_ = 0x41;
    std::uint8_t speed_code_ = 0x03;
    std::uint8_t light_ = 0;
    unsigned beeps_ = 0;
    ClassicKeyStore keys_;

    CardSlot<ClassicCard> classic_;
    CardSlot<Iso15693Tag> iso15693_;
    CardSlot<TypeACpuCard> typea_cpu_;
    CardSlot<TypeBCpuCard> typeb_cpu_;
    CardSlot<SamCard> sam_;
    CardSlot<NtagCard> ntag_;
    CardSlot<SriCard> sri_;
    CardSlot<UidCard> felica_;
    CardSlot<UidCard> name_card_;
};

} // namespace corvex::sim
