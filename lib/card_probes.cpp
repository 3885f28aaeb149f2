// card_probes.cpp - each probe's exchanges. A refusal by the reader (a
// status byte, or a reply of the wrong length) means no card of the probe
// answered; every other failure ends the call with its result code.
#include "card_probes.hpp"

#include <algorithm>

#include "card_identity.hpp"
#include "held_commands.hpp"

namespace corvex::cards {

namespace {

// The wake-up request, which halted cards answer as well as idle ones; the plain request would
// miss the card that activate_iso14443_4 has just halted.
constexpr std::uint8_t kWupa = 0x52;
// The request byte of rfAtqb the reader documents; every probe of Type B
// starts from a field that was off, so no card is halted and the plain
// request reaches them all.
constexpr std::uint8_t kRequestB = 0x00;
constexpr std::uint8_t kSamSlot = 0x00;
constexpr std::uint8_t kNameCardParam = 0x00;
constexpr std::uint8_t kVicinityAddressed = CORVEX_ISO15693_ADDRESSED;
// Only an SRIX4K has blocks past 15.
constexpr std::uint8_t kSrix4kOnlyBlock = 16;
constexpr std::size_t kAtqaSize = 2;
constexpr std::size_t kVicinityInventory = 9; // flags byte, UID

// One reply's data, as the held commands copy it.
struct Reply {
    // Starts empty, so a reply that was never filled reads as zero bytes. answer() is a view into
    // this object and must not outlive it.
    std::uint8_t data[CORVEX_MAX_REPLY_DATA] = {};
    std::uint8_t length = 0;
    Answer answer() const { return {data, length}; }
};

// Whether a fresh answer is the one a card's field holds, cut as it was.
bool as_stored(Answer fresh, Answer stored, std::size_t capacity) {
    // Example: with a capacity of 20, a fresh answer of 24 bytes is compared by its first 20, as
    // copy_cut stored it. Comparing it whole would report a different card each time.
    return same_bytes(fresh.first(std::min(fresh.size(), capacity)), stored);
}

// 1 answered, 0 refused, else the failure.
int answered(int result) {
    // The probes recognise a failure by a negative value, so this mapping depends on the failure
    // codes being below zero.
    if (result == CORVEX_OK) {
        return 1;
    }
    if (result == CORVEX_ERR_STATUS || result == CORVEX_ERR_REPLY_LENGTH) {
        return 0;
    }
    return result;
}

// A probe's verdict on a card it asked for again.
int same_or_gone(int result, bool same) {
    // Callers work out `same` before they know how the exchange went. It counts only when the card
    // answered; after a refusal the result is gone whatever it says.
    const int a = answered(result);
    if (a < 0) {
        return a;
    }
    return a == 1 && same ? CORVEX_CARD_THERE : CORVEX_CARD_GONE;
}

// Turns a presence verdict into an activation result, so that a probe can use one check for both:
// there becomes OK, gone becomes no card, and failures pass through.
int activated(int verdict) {
    if (verdict < 0) {
        return verdict;
    }
    return verdict == CORVEX_CARD_THERE ? CORVEX_OK : CORVEX_ERR_NO_CARD;
}

// Stands in the table for probes with no presence check of their own. The wait takes this value as
// the sign to activate the card again instead.
int unchecked(Reader &, const corvex_card &) {
    return CORVEX_CARD_UNCHECKED;
}

// --- ISO 14443 A by anticollision --------------------------------------------

// Request, anticollision, select of `uid` (the UID anticollision gives when
// null): the ATQA, UID and SAK into `card`.
int select_type_a(Reader &r, corvex_card &card, const corvex_card *known) {
    // `card` is written only after the select succeeded, so a refusal or failure at any step
    // leaves it unchanged.
    Reply atqa;
    int a = answered(held::rfRequest(r, kWupa, atqa.data));
    if (a != 1) {
        return a;
    }
    // The request hands back no length, so it is taken from the reader's last reply, before the
    // next exchange.
    atqa.length = held::last_data_count(r);
    if (atqa.length != kAtqaSize) {
        return 0;
    }
    Reply uid;
    a = answered(held::rfAnticoll(r, uid.data, &uid.length));
    if (a != 1) {
        return a;
    }
    if (uid.length > CORVEX_MAX_UID) {
        return 0;
    }
    // Anticollision runs in both cases, but a known card is selected by its own UID, whichever UID
    // anticollision gave. `known` must be a different object from `card`, because its UID is
    // copied into `card` below.
    const Answer chosen = known != nullptr ? uid_of(*known) : uid.answer();
    Reply sak;
    a = answered(held::rfSelect(
        r, chosen.data(), static_cast<std::uint8_t>(chosen.size()), sak.data));
    if (a != 1) {
        return a;
    }
    copy_cut(atqa.answer(), card.atqa, sizeof card.atqa);
    set_uid(card, chosen);
    card.sak = sak.data[0];
    card.product = product_of_sak(card.sak);
    return 1;
}

// An ISO 14443-4 card that anticollision selected: halted, then activated
// by the reader for its ATS (a selected card answers no new wake-up).
int activate_iso14443_4(Reader &r, corvex_card &card) {
    // Only a failure stops here; a refused halt still goes on to the activation.
    const int halted = answered(held::rfHalt(r));
    if (halted < 0) {
        return halted;
    }
    Reply ats;
    const int a = answered(held::rfTypeARst(r, kWupa, ats.data, &ats.length));
    if (a == 1) {
        take_ats(card, ats.answer());
    }
    return a;
}

// A card whose SAK promises ISO 14443-4 but which refuses the ATS is still recorded, with its ATS
// empty.
int find_type_a(Reader &r, Found &found) {
    corvex_card card = blank_card(CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_TYPE_A);
    const int a = select_type_a(r, card, nullptr);
    if (a != 1) {
        return a;
    }
    if (says_iso14443_4(card.sak)) {
        const int dep = activate_iso14443_4(r, card);
        if (dep < 0) {
            return dep;
        }
    }
    found.add(card);
    return 1;
}

int activate_type_a(Reader &r, const corvex_card &card) {
    // The exchanges fill a copy, so the held card stays intact for the comparisons.
    corvex_card again = card;
    const int a = select_type_a(r, again, &card);
    if (a != 1) {
        return a < 0 ? a : CORVEX_ERR_NO_CARD;
    }
    // The UID needs no comparison because the select was made with it; the SAK is what the card
    // itself contributes at this point.
    if (again.sak != card.sak) {
        return CORVEX_ERR_NO_CARD;
    }
    if (!says_iso14443_4(card.sak)) {
        return CORVEX_OK;
    }
    again.ats_length = 0;
    const int dep = activate_iso14443_4(r, again);
    if (dep < 0) {
        return dep;
    }
    return dep == 1 && same_bytes(ats_of(again), ats_of(card))
               ? CORVEX_OK
               : CORVEX_ERR_NO_CARD;
}

// --- ISO 14443-4 Type A through the reader's activation ----------------------

int find_type_a_cpu(Reader &r, Found &found) {
    // Relies on the Type A probe running earlier, as kProbes orders them. When the scan leaves
    // that probe out, nothing matches here and the card is recorded below from its ATS alone.
    for (const corvex_card &c : found.all()) {
        if (c.probe == CORVEX_SCAN_TYPE_A && says_iso14443_4(c.sak)) {
            return 0; // anticollision found it, with its UID
        }
    }
    Reply ats;
    const int a = answered(held::rfTypeARst(r, kWupa, ats.data, &ats.length));
    if (a != 1) {
        return a;
    }
    // This activation yields only an ATS, so the card is stored with no UID, ATQA or SAK.
    corvex_card card =
        blank_card(CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_TYPE_A_CPU);
    card.product = CORVEX_PRODUCT_ISO14443_4_A;
    take_ats(card, ats.answer());
    found.add(card);
    return 1;
}

int activate_type_a_cpu(Reader &r, const corvex_card &card) {
    Reply ats;
    // With no UID stored, the ATS is all there is to recognise the card by, and it is compared at
    // the length the field could hold.
    const int result = held::rfTypeARst(r, kWupa, ats.data, &ats.length);
    return activated(same_or_gone(
        result, as_stored(ats.answer(), ats_of(card), sizeof card.ats)));
}

// --- Ultralight and NTAG -----------------------------------------------------

int find_ultralight(Reader &r, Found &found) {
    Reply uid;
    int a = answered(held::rfULSelect(r, uid.data, &uid.length));
    if (a != 1) {
        return a;
    }
    if (uid.length > CORVEX_MAX_UID) {
        return 0;
    }
    Reply version;
    // A refusal is an answer too: it marks a first-generation Ultralight, passed to take_version
    // as null. Only a failure ends the probe.
    a = answered(held::rfNtagGetVersion(r, version.data, &version.length));
    if (a < 0) {
        return a;
    }
    const Answer answer = version.answer();
    // The card anticollision found with SAK 00 is this one.
    for (corvex_card &c : found.all()) {
        // The existing entry is refined instead of a second one being added, so one card is not
        // reported twice. It keeps its ATQA and SAK.
        if (c.probe == CORVEX_SCAN_TYPE_A && c.sak == 0x00 &&
            same_bytes(uid_of(c), uid.answer())) {
            // From here on the card belongs to the Ultralight row, so activation and presence
            // checks use this probe's functions.
            c.probe = CORVEX_SCAN_ULTRALIGHT;
            take_version(c, a == 1 ? &answer : nullptr);
            return 1;
        }
    }
    // Reached when the Type A probe was not asked for or found another card; this entry has no
    // ATQA or SAK.
    corvex_card card =
        blank_card(CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_ULTRALIGHT);
    set_uid(card, uid.answer());
    take_version(card, a == 1 ? &answer : nullptr);
    found.add(card);
    return 1;
}

// The select serves both as activation and as presence check: its reply carries the UID, which is
// compared with the held one.
int select_ultralight(Reader &r, const corvex_card &card) {
    Reply uid;
    const int result = held::rfULSelect(r, uid.data, &uid.length);
    return same_or_gone(result, same_bytes(uid.answer(), uid_of(card)));
}

int activate_ultralight(Reader &r, const corvex_card &card) {
    return activated(select_ultralight(r, card));
}

int ultralight_present(Reader &r, const corvex_card &card) {
    // Without a stored version there is nothing to compare a GET_VERSION with, so the card is
    // selected again and known by its UID. Otherwise the version is asked for with no new select.
    if (card.version_length == 0) {
        return select_ultralight(r, card);
    }
    Reply version;
    const int result = held::rfNtagGetVersion(r, version.data, &version.length);
    return same_or_gone(result,
                        as_stored(version.answer(),
                                  Answer(card.version, card.version_length),
                                  sizeof card.version));
}

// --- ISO 14443 B -------------------------------------------------------------

int request_type_b(Reader &r, corvex_card &card) {
    Reply atqb;
    const int a = answered(held::rfAtqb(r, kRequestB, atqb.data, &atqb.length));
    if (a != 1) {
        return a;
    }
    // A reply that take_atqb does not recognise counts as no card, not as a failure, so the scan
    // goes on to the next probe.
    return take_atqb(card, atqb.answer()) ? 1 : 0;
}

int find_type_b(Reader &r, Found &found) {
    corvex_card card = blank_card(CORVEX_FAMILY_ISO14443B, CORVEX_SCAN_TYPE_B);
    const int a = request_type_b(r, card);
    if (a == 1) {
        found.add(card);
    }
    return a;
}

int activate_type_b(Reader &r, const corvex_card &card) {
    // Starts blank, so the UID compared below can come only from the new ATQB.
    corvex_card again = blank_card(card.family, card.probe);
    const int a = request_type_b(r, again);
    if (a < 0) {
        return a;
    }
    return a == 1 && same_bytes(uid_of(again), uid_of(card))
               ? CORVEX_OK
               : CORVEX_ERR_NO_CARD;
}

// --- ST SRI ------------------------------------------------------------------

int sri_uid(Reader &r, corvex_card &card) {
    // The tag sends its UID low byte first; it is turned round here so that later comparisons see
    // it in the stored order.
    Reply uid;
    const int a = answered(held::rfSrix4kGetUid(r, uid.data, &uid.length));
    if (a == 1) {
        set_reversed_uid(card, uid.answer());
    }
    return a;
}

// The select must come before the UID request, because these tags answer that request only once
// selected.
int select_sri(Reader &r, corvex_card &card) {
    std::uint8_t chip_id = 0;
    const int a = answered(held::rfStSelect(r, &chip_id));
    if (a != 1) {
        return a;
    }
    card.chip_id = chip_id;
    return sri_uid(r, card);
}

int find_sri(Reader &r, Found &found) {
    corvex_card card = blank_card(CORVEX_FAMILY_ST_SRI, CORVEX_SCAN_ST_SRI);
    int a = select_sri(r, card);
    if (a != 1) {
        return a;
    }
    Reply block;
    // Reading this block is the test that tells the two products apart: an answer means SRIX4K, a
    // refusal means SRI512. Only a failure ends the probe, since the tag itself has already been
    // found.
    a = answered(held::rfSrix4kReadBlock(r, kSrix4kOnlyBlock, block.data,
                                         &block.length));
    if (a < 0) {
        return a;
    }
    card.product = a == 1 ? CORVEX_PRODUCT_SRIX4K : CORVEX_PRODUCT_SRI512;
    found.add(card);
    return 1;
}

int activate_sri(Reader &r, const corvex_card &card) {
    corvex_card again = card;
    const int a = select_sri(r, again);
    if (a < 0) {
        return a;
    }
    // `again` began as a copy and still holds the old UID after a refusal, so equal bytes mean
    // something only together with a == 1.
    return a == 1 && same_bytes(uid_of(again), uid_of(card))
               ? CORVEX_OK
               : CORVEX_ERR_NO_CARD;
}

int sri_present(Reader &r, const corvex_card &card) {
    corvex_card again = card;
    // Asks for the UID with no new select, unlike activate_sri, so it relies on the tag still
    // being selected.
    const int a = sri_uid(r, again);
    if (a < 0) {
        return a;
    }
    return a == 1 && same_bytes(uid_of(again), uid_of(card)) ? CORVEX_CARD_THERE
                                                             : CORVEX_CARD_GONE;
}

// --- ISO 15693 ---------------------------------------------------------------

// The UID of the tag the inventory finds (most significant byte first).
int inventory(Reader &r, corvex_card &card) {
    Reply answer;
    const int a =
        answered(held::ISO15693Inventory(r, answer.data, &answer.length));
    if (a != 1) {
        return a;
    }
    // The nine bytes make the cut below valid: byte 0 is the flags and bytes 1 to 8 are the UID.
    // Taking the eight from a shorter reply would run past its end.
    if (answer.length < kVicinityInventory) {
        return 0;
    }
    set_reversed_uid(card, answer.answer().subspan(1, 8));
    return 1;
}

int find_vicinity(Reader &r, Found &found) {
    corvex_card card = blank_card(CORVEX_FAMILY_ISO15693, CORVEX_SCAN_ISO15693);
    int a = inventory(r, card);
    if (a != 1) {
        return a;
    }
    // Needs the UID that inventory has just stored, most significant byte first.
    card.product = product_of_vicinity_uid(card);
    // Eight bytes are enough because inventory stores no more than that.
    std::uint8_t sent[8];
    uid_as_sent(card, sent);
    Reply information;
    a = answered(held::ISO15693GetSystemInformation(
        r, kVicinityAddressed, sent, information.data, &information.length));
    if (a < 0) {
        return a;
    }
    // A tag that refuses this request is still recorded; its information stays 0, which later
    // makes vicinity_present fall back on the inventory.
    if (a == 1) {
        take_system_information(card, information.answer());
    }
    found.add(card);
    return 1;
}

// The verdict is gone both when no tag answers and when the inventory gives another tag's UID.
// After a refusal the copy still holds the old UID, so a == 1 is required as well.
int same_tag(Reader &r, const corvex_card &card) {
    corvex_card again = card;
    const int a = inventory(r, again);
    if (a < 0) {
        return a;
    }
    return a == 1 && same_bytes(uid_of(again), uid_of(card)) ? CORVEX_CARD_THERE
                                                             : CORVEX_CARD_GONE;
}

int activate_vicinity(Reader &r, const corvex_card &card) {
    return activated(same_tag(r, card));
}

int vicinity_present(Reader &r, const corvex_card &card) {
    // Only a tag that gave its system information during the scan can be asked for it again; the
    // others are looked for by inventory.
    if ((card.information & CORVEX_INFORMATION_ANSWERED) == 0) {
        return same_tag(r, card);
    }
    // Addressed: a quiet or selected tag answers and stays as it is.
    std::uint8_t sent[8];
    uid_as_sent(card, sent);
    Reply information;
    const int result = held::ISO15693GetSystemInformation(
        r, kVicinityAddressed, sent, information.data, &information.length);
    const Answer answer = information.answer();
    // The length is tested first because the subspan is valid only with nine bytes there. Both
    // sides are in the order the tag sends, so nothing has to be reversed.
    const bool same =
        answer.size() >= kVicinityInventory &&
        same_bytes(answer.subspan(1, 8), Answer(sent, card.uid_length));
    return same_or_gone(result, same);
}

// --- FeliCa and the name card ------------------------------------------------

int read_felica(Reader &r, Reply &idm) {
    // Gives the reader's call the signature the templates below expect; read_name_card does the
    // same and fixes the extra parameter.
    return held::rfFelicaGetUid(r, idm.data, &idm.length);
}

int read_name_card(Reader &r, Reply &uid) {
    return held::rfGetNameCardUid(r, kNameCardParam, uid.data, &uid.length);
}

// The read function is a template argument, so each instance is an ordinary function with the
// signature a Probe row needs, and the two card kinds share one body.
template <int (*Read)(Reader &, Reply &), std::uint8_t Family, unsigned Bit,
          std::uint8_t Product>
int find_uid_card(Reader &r, Found &found) {
    Reply uid;
    const int a = answered(Read(r, uid));
    if (a != 1) {
        return a;
    }
    // A longer reply cannot be stored whole, so it counts as no card instead of being cut to a
    // wrong UID.
    if (uid.length > CORVEX_MAX_UID) {
        return 0;
    }
    corvex_card card = blank_card(Family, Bit);
    card.product = Product;
    set_uid(card, uid.answer());
    found.add(card);
    return 1;
}

template <int (*Read)(Reader &, Reply &)>
int uid_card_present(Reader &r, const corvex_card &card) {
    Reply uid;
    // Reading the UID again is the whole check, and activate_uid_card uses the same exchange, so
    // for these cards presence and activation differ only in their result codes.
    const int result = Read(r, uid);
    return same_or_gone(result, same_bytes(uid.answer(), uid_of(card)));
}

template <int (*Read)(Reader &, Reply &)>
int activate_uid_card(Reader &r, const corvex_card &card) {
    return activated(uid_card_present<Read>(r, card));
}

// --- The SAM slot
// -------------------------------------------------------------

int reset_sam(Reader &r, Reply &atr) {
    // The slot is prepared before every reset; a refusal here means no SAM and the reset is not
    // sent.
    const int prepared = answered(held::rfInitSam(r, kSamSlot));
    if (prepared != 1) {
        return prepared;
    }
    return answered(held::rfSamRst(r, atr.data, &atr.length));
}

int find_sam(Reader &r, Found &found) {
    Reply atr;
    const int a = reset_sam(r, atr);
    if (a != 1) {
        return a;
    }
    corvex_card card = blank_card(CORVEX_FAMILY_SAM, CORVEX_SCAN_SAM);
    card.product = CORVEX_PRODUCT_SAM;
    take_atr(card, atr.answer());
    found.add(card);
    return 1;
}

int activate_sam(Reader &r, const corvex_card &card) {
    Reply atr;
    // There is no UID, so the ATR identifies the SAM. Its row has no presence check, so a wait on
    // a held SAM comes through here and resets it in each round.
    const int a = reset_sam(r, atr);
    if (a < 0) {
        return a;
    }
    return a == 1 && as_stored(atr.answer(), atr_of(card), sizeof card.atr)
               ? CORVEX_OK
               : CORVEX_ERR_NO_CARD;
}

// In the order of CORVEX_SCAN_FLAGS.
constexpr Probe kProbes[] = {
    {CORVEX_SCAN_TYPE_A, CORVEX_MODE_TYPE_A, true, find_type_a, activate_type_a,
     unchecked},
    {CORVEX_SCAN_TYPE_A_CPU, CORVEX_MODE_TYPE_A, true, find_type_a_cpu,
     activate_type_a_cpu, unchecked},
    {CORVEX_SCAN_ULTRALIGHT, CORVEX_MODE_TYPE_A, true, find_ultralight,
     activate_ultralight, ultralight_present},
    {CORVEX_SCAN_TYPE_B, CORVEX_MODE_TYPE_B, true, find_type_b, activate_type_b,
     unchecked},
    {CORVEX_SCAN_ST_SRI, CORVEX_MODE_TYPE_B, true, find_sri, activate_sri,
     sri_present},
    {CORVEX_SCAN_ISO15693, CORVEX_MODE_ISO15693, true, find_vicinity,
     activate_vicinity, vicinity_present},
    {CORVEX_SCAN_FELICA, 0, true,
     find_uid_card<read_felica, CORVEX_FAMILY_FELICA, CORVEX_SCAN_FELICA,
                   CORVEX_PRODUCT_FELICA>,
     activate_uid_card<read_felica>, uid_card_present<read_felica>},
    {CORVEX_SCAN_NAME_CARD, 0, true,
     find_uid_card<read_name_card, CORVEX_FAMILY_NAME_CARD,
                   CORVEX_SCAN_NAME_CARD, CORVEX_PRODUCT_NAME_CARD>,
     activate_uid_card<read_name_card>, uid_card_present<read_name_card>},
    {CORVEX_SCAN_SAM, 0, false, find_sam, activate_sam, unchecked},
};
// Each find function adds at most one card, so one row per possible card keeps a scan within
// CORVEX_MAX_CARDS. A new probe must raise that number too.
static_assert(std::size(kProbes) == CORVEX_MAX_CARDS);

} // namespace

std::span<const Probe> probes() {
    return kProbes;
}

// Matches one exact bit: a combination of probe bits, or none, gives null.
const Probe *probe_of(unsigned bit) {
    for (const Probe &p : kProbes) {
        if (p.bit == bit) {
            return &p;
        }
    }
    return nullptr;
}

int prepare_field(Reader &r, Field &field, const Probe &probe) {
    // A probe that does not use the field, the SAM slot, sends nothing and leaves the state for
    // the next probe untouched.
    if (!probe.field) {
        return CORVEX_OK;
    }
    int result = CORVEX_OK;
    // The first field probe of a call switches the antenna off, sets the mode and switches it on
    // again. The first step is left out when setting a mode already resets the field.
    if (!field.reset) {
        field.reset = true;
        if (probe.mode != 0) {
            if (!field.mode_resets) {
                result = held::rfAntennaSta(r, 0);
            }
            if (result == CORVEX_OK) {
                result = held::rfInitType(r, probe.mode);
            }
            field.mode = probe.mode;
        }
        // A probe without a mode comes straight here and only switches the field on.
        return result == CORVEX_OK ? held::rfAntennaSta(r, 1) : result;
    }
    // Later probes send something only when the mode changes: Type A, its CPU probe and Ultralight
    // share one setting, and Type B then sets its own. A probe with mode 0 keeps whatever is set.
    if (probe.mode != 0 && probe.mode != field.mode) {
        field.mode = probe.mode;
        result = held::rfInitType(r, probe.mode);
    }
    return result;
}

} // namespace corvex::cards
