// tag_base.cpp - the parts of the tag types that do not depend on the type.
#include "tag_base.hpp"

#include "json.hpp"

namespace corvex::ndef {

// `read` is tested first, so a tag that refuses reading throws with `i` unchanged. `never` must
// not be 0, or a writable tag would also get a read-only reason. With `never` 15, a `write` of 0
// is writable, 15 is read-only, and 8 is the proprietary case.
void grant_access(TagInfo &i, int read, int write, int never,
                  const std::string &read_field,
                  const std::string &write_field) {
    if (read != 0)
        throw TagError("the tag grants no read access (" + read_field + ")");
    i.writable = write == 0;
    if (write == never)
        i.read_only_reason = "read-only (" + write_field + ")";
    else if (!i.writable)
        i.read_only_reason =
            "writable only in a proprietary way (" + write_field + ")";
}

void check_read(const char *units, std::size_t first, std::size_t last,
                const Failure &failure, std::size_t got, std::size_t expected) {
    // The count must match exactly: too many bytes are refused just as too few are.
    if (!failure && got == expected)
        return;
    const std::string what = std::string("reading ") + units + " " +
                             std::to_string(first) + " to " +
                             std::to_string(last);
    // A reported failure takes precedence over the byte count, which says little once the read
    // itself has failed.
    if (failure)
        throw TagError(what + " failed: " + *failure);
    throw TagError(what + " gave " + counted(got, "byte") + ", not " +
                   std::to_string(expected));
}

// Builds the text for people and the JSON for scripts side by side, so a new state needs a branch
// that fills both. `problem` is used only when `probed` is null.
Detail container_detail(View cc, const TagInfo *probed,
                        const std::string &problem) {
    std::string text = to_hex(cc) + ": ";
    JsonObject json;
    json.add_string("bytes", to_hex(cc));
    if (!probed) {
        text += problem;
        json.add_string("state", "unreadable").add_string("problem", problem);
    } else if (probed->state == TagState::ndef) {
        text += "NDEF " + probed->version + ", room for a message of " +
                counted(probed->capacity, "byte") + ", " +
                (probed->writable ? "writable" : probed->read_only_reason);
        // The reason for being read-only appears in the text alone; the JSON carries just the
        // `writable` flag.
        json.add_string("state", "ndef")
            .add_string("version", probed->version)
            .add_number("capacity", probed->capacity)
            .add_bool("writable", probed->writable);
    } else if (probed->state == TagState::blank) {
        text += "blank (`corvex ndef format` prepares it)";
        json.add_string("state", "blank");
    } else {
        text += "not an NDEF container";
        json.add_string("state", "foreign");
    }
    return {"container", "container", text, json.str()};
}

// Each round takes one run: `i` is its first index and `j` its last. For 3, 5, 6, 7 the first
// round gives "3", the second stretches `j` from 5 to 7 and gives "5-7".
std::string numbered(const char *unit,
                     const std::vector<std::size_t> &numbers) {
    std::string list;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        list += (list.empty() ? "" : ", ") + std::to_string(numbers[i]);
        if (j > i)
            list += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    // The plural follows the count of numbers, not of runs: 5 and 6 give "pages 5-6".
    const bool one = numbers.size() == 1;
    return std::string(unit) + (one ? " " : "s ") + list;
}

// info() probes the tag if nothing is cached, so this check can itself cause card traffic and
// throw the probe's own errors.
void ProbedTag::require_ndef() {
    if (info().state != TagState::ndef)
        throw TagError(not_ndef_);
}

// require_ndef() also fills `info_`, and that makes the direct use of `info_` below valid.
void ProbedTag::require_writable() {
    require_ndef();
    if (!info_->writable)
        throw TagError("the tag is " + info_->read_only_reason +
                       "; nothing was written");
}

Bytes TlvAreaTag::read() {
    require_ndef();
    // Damage is an error only when it kept the walk from finding an NDEF TLV. With one found, the
    // message is returned whatever follows it.
    if (!layout_.ndef_at && !layout_.problem.empty())
        throw TagError("the TLV area is damaged: " + layout_.problem);
    if (!layout_.ndef_at)
        throw TagError("the TLV area holds no NDEF TLV");
    return layout_.message;
}

void TlvAreaTag::write(View message) {
    require_writable();
    // The plan is worked out from `memory_` and `layout_`, so it must be complete before forget()
    // empties both.
    const auto plan = plan_area_write(memory_, layout_, message, unit_size());
    check_plan(plan);
    // The cache is dropped before the first unit is written. If write_unit() throws halfway, the
    // next info() probes the tag again instead of trusting what it held before.
    forget();
    for (const UnitWrite &w : plan)
        write_unit(w.unit, w.bytes);
}

void TlvAreaTag::erase() {
    require_writable();
    // The last argument is all that sets this apart from writing an empty message: it asks for the
    // old message's bytes to be zeroed as well.
    const auto plan = plan_area_write(memory_, layout_, {}, unit_size(), true);
    check_plan(plan);
    forget();
    for (const UnitWrite &w : plan)
        write_unit(w.unit, w.bytes);
}

void TlvAreaTag::walk_area(TagInfo &i, std::size_t base, std::size_t size,
                           bool controls) {
    // `base` picks the area out of `memory_` and is also handed to the walk, so the addresses in
    // `layout_` count from the start of the tag, not of the area.
    layout_ = walk_tlvs(View(memory_).subspan(base, size), base, controls);
    // Phones stop at the first NDEF TLV; what follows it is not theirs to
    // judge, nor this reader's.
    if (layout_.ndef_at && !layout_.problem.empty())
        i.notes.push_back("the TLV area after the NDEF message is damaged (" +
                          layout_.problem +
                          "); the message is read as phones read it");
}

std::size_t TlvAreaTag::area_start() const {
    return layout_.ndef_at.value_or(layout_.append_at);
}

// Resetting `info_` is what makes info() probe again. The other two go with it, so that the three
// never describe different moments.
void TlvAreaTag::forget() {
    info_.reset();
    memory_.clear();
    layout_ = {};
}

} // namespace corvex::ndef
