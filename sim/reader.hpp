// reader.hpp - the simulated reader's model: reader state (antenna, card-type
// mode, line speed, stored keys) and the virtual cards in its field and SAM
// slot, with each command code routed to the card family that serves it.
// Pure: it gets a decoded request and answers; no I/O, threads or timing.
#pragma once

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

    // The cards, or nullptr for an empty place.
    ClassicCard *classic() { return opt(classic_); }
    const ClassicCard *classic() const { return opt(classic_); }
    Iso15693Tag *iso15693() { return opt(iso15693_); }
    TypeACpuCard *typea_cpu() { return opt(typea_cpu_); }
    TypeBCpuCard *typeb_cpu() { return opt(typeb_cpu_); }
    SamCard *sam() { return opt(sam_); }
    NtagCard *ntag() { return opt(ntag_); }
    SriCard *sri() { return opt(sri_); }

  private:
    enum class Family { type_a, type_b, iso15693 };

    template <class T> static T *opt(std::optional<T> &o) {
        return o ? &*o : nullptr;
    }
    template <class T> static const T *opt(const std::optional<T> &o) {
        return o ? &*o : nullptr;
    }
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

    std::optional<ClassicCard> classic_;
    std::optional<Iso15693Tag> iso15693_;
    std::optional<TypeACpuCard> typea_cpu_;
    std::optional<TypeBCpuCard> typeb_cpu_;
    std::optional<SamCard> sam_;
    std::optional<NtagCard> ntag_;
    std::optional<SriCard> sri_;
    std::optional<UidCard> felica_;
    std::optional<UidCard> name_card_;
};

} // namespace corvex::sim
