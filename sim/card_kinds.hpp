// card_kinds.hpp - the card kinds the simulated reader can hold, one
// registration row each: the place it sits in (and the name the field
// control knows it by), the card-type mode it answers in and whether the
// field powers it, the command codes it serves, how it is made from the
// configuration, and its command-line options with their help text. A new
// card kind is one row in card_kinds.cpp and its card's own file.
#pragma once

#include "cards/classic.hpp"
#include "protocol.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvex::sim {

struct ReaderConfig;

// The places a card can be taken out of and put back into at run time:
// every card of the field, and the SAM slot. One per card kind.
enum class Place : std::uint8_t {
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
inline constexpr std::size_t kPlaceCount = 9;

// Which card-type mode (0x3A) a card answers in.
enum class Answers : std::uint8_t {
    type_a,   // 0x41 and 0x3A
    type_b,   // 0x42
    iso15693, // 0x31
    any_mode, // the reader's own polling, with the antenna on (FeliCa, ...)
    contact,  // the SAM slot: neither antenna nor mode matters
};

// A card of any kind, as the reader routes commands to it.
class SimCard {
  public:
    virtual ~SimCard() = default;
    // `keys`: the reader's stored Classic keys, for the cards that use them.
    virtual Reply handle(const Request &request, ClassicKeyStore &keys) = 0;
    // The field went off, or the card left it: it forgets its state.
    virtual void power_off() = 0;
};

// A card of type `Card` behind the common face.
template <class Card> class Kept final : public SimCard {
  public:
    template <class... Args>
    explicit Kept(Args &&...args) : card(std::forward<Args>(args)...) {}

    Reply handle(const Request &request, ClassicKeyStore &keys) override {
        if constexpr (requires { card.handle(request, keys); }) {
            return card.handle(request, keys);
        } else {
            return card.handle(request);
        }
    }
    void power_off() override {
        if constexpr (requires { card.power_off(); }) {
            card.power_off();
        }
    }

    Card card;
};

// One command-line option of the reader.
struct ReaderOption {
    enum class Value : std::uint8_t { none, required, optional };
    std::string_view name;  // "--classic"
    Value value;            // optional values come only as "--name=value"
    std::string_view usage; // "--classic=1k|4k|mini|none"
    std::string_view help;  // one sentence, wrapped by the help text
    // Applies the option; empty when it went, else what is wrong with the
    // value.
    std::string (*apply)(ReaderConfig &config,
                         std::optional<std::string_view> value);
};

struct CardKind {
    Place place;
    std::string_view name; // "classic": the field control's name for it
    Answers answers;
    std::span<const std::uint8_t> codes; // the command codes it serves
    // The card the configuration puts in its place, or nullptr for none.
    std::unique_ptr<SimCard> (*make)(const ReaderConfig &config);
    // What the reader answers for one of its codes while its place is
    // empty; nullptr: no card (status 01).
    Reply (*when_empty)(const Request &request);
    // Leaves the card out of `config` (for --no-card).
    void (*leave_out)(ReaderConfig &config);
    std::span<const ReaderOption> options;
};

// Every card kind, in the order of Place.
std::span<const CardKind> card_kinds();
const CardKind &kind_of(Place place);
const CardKind *kind_named(std::string_view name);
// The options that are no card kind's own (--no-card, --all-cards, ...).
std::span<const ReaderOption> general_options();

} // namespace corvex::sim
