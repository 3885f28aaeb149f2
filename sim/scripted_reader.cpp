// scripted_reader.cpp - script steps and the reader that plays them.
#include "scripted_reader.hpp"

namespace corvex::sim {

// Builds script steps and plays them back, one for each request that reaches respond(). A step is
// a plain value holding the kind of answer, its shape, bytes to send unprompted and an optional
// expectation. The factories set the kind, and the modifiers change a copy through with(), so a
// step can be reused as a base for others. respond() takes the front step, or the fallback once
// the script is empty, lets check() compare it with the request, and returns what plan() makes of
// it. script_mutex_ guards the script, the fallback and the counters.
Step Step::reply(std::uint8_t code, std::uint8_t status, Bytes data) {
    return answer(status, std::move(data)).with([&](Step &s) {
        s.code_ = code;
    });
}

// Leaves code_ empty, which makes plan() take the code from the request. reply() starts from this
// step and fills code_ in.
Step Step::answer(std::uint8_t status, Bytes data) {
    Step step;
    step.kind_ = Kind::reply;
    step.reply_ = Reply{status, std::move(data)};
    return step;
}

Step Step::raw(Bytes bytes) {
    Step step;
    step.kind_ = Kind::raw;
    step.raw_ = std::move(bytes);
    return step;
}

Step Step::silence() {
    // A default Step already has Kind::silence, so a step that nobody configured answers nothing.
    return Step{};
}

Step Step::vanish() {
    Step step;
    step.kind_ = Kind::vanish;
    return step;
}

Step Step::after(Millis delay) const {
    return with([&](Step &s) { s.shape_.delay = delay; });
}

Step Step::trickle(std::size_t bytes, Millis gap) const {
    return with([&](Step &s) {
        s.shape_.chunk = bytes;
        s.shape_.gap = gap;
    });
}

Step Step::noise(Bytes bytes) const {
    return with([&](Step &s) { s.shape_.noise = std::move(bytes); });
}

Step Step::bad_checksum() const {
    return with([](Step &s) { s.shape_.bad_checksum = true; });
}

Step Step::length(std::uint8_t value) const {
    return with([&](Step &s) { s.shape_.length = value; });
}

Step Step::address(std::uint8_t first, std::uint8_t second) const {
    return with([&](Step &s) {
        s.shape_.encoding.address1 = first;
        s.shape_.encoding.address2 = second;
    });
}

Step Step::escape_all() const {
    return with([](Step &s) { s.shape_.encoding.escape_all = true; });
}

// Sets the total number of copies, not an addition: calling it again still gives 2.
Step Step::twice() const {
    return with([](Step &s) { s.shape_.copies = 2; });
}

Step Step::late_copy(Millis delay) const {
    return with([&](Step &s) { s.shape_.late_copy = delay; });
}

Step Step::cut_after(std::size_t bytes) const {
    return with([&](Step &s) { s.shape_.cut_after = bytes; });
}

Step Step::then_vanish(Millis delay) const {
    return with([&](Step &s) {
        s.shape_.vanish_after = true;
        s.shape_.vanish_delay = delay;
    });
}

Step Step::then_send(Bytes bytes, Millis delay) const {
    // Appends instead of replacing, so repeated calls queue several sends in call order.
    return with(
        [&](Step &s) { s.unprompted_.emplace_back(delay, std::move(bytes)); });
}

Step Step::expecting(std::uint8_t code) const {
    return with([&](Step &s) {
        s.expected_code_ = code;
        // Drops a payload set by an earlier expecting(), so the last call alone decides what is
        // checked.
        s.expected_payload_.reset();
    });
}

// An empty payload is still an expectation here: the request must then carry none. The overload
// without a payload accepts whatever comes.
Step Step::expecting(std::uint8_t code, Bytes payload) const {
    return with([&](Step &s) {
        s.expected_code_ = code;
        s.expected_payload_ = std::move(payload);
    });
}

namespace {

std::string hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    // Gives "4b 04" for the bytes 4B 04. Empty input becomes "(none)" so that a mismatch line does
    // not end in a blank.
    return out.empty() ? "(none)" : out;
}

} // namespace

// An expectation that is not set matches every request. With expecting(0x4B, {0x04}) and a request
// 4B carrying 05, the result is "expected code 4b payload 04, got code 4b payload 05".
std::string Step::check(const Request &request) const {
    bool code_ok = !expected_code_ || *expected_code_ == request.code;
    bool payload_ok =
        !expected_payload_ || *expected_payload_ == request.payload;
    if (code_ok && payload_ok) {
        return {};
    }
    Bytes want{expected_code_.value_or(request.code)};
    std::string what = "expected code " + hex(want);
    if (expected_payload_) {
        what += " payload " + hex(*expected_payload_);
    }
    return what + ", got code " + hex(Bytes{request.code}) + " payload " +
           hex(request.payload);
}

Plan Step::plan(const Request &request) const {
    Plan plan;
    switch (kind_) {
    case Kind::reply:
        // An answer() step has no code of its own and echoes the request's code here.
        plan = plan_reply(code_.value_or(request.code), reply_, shape_);
        break;
    case Kind::raw:
        plan = plan_bytes(raw_, shape_);
        break;
    case Kind::silence:
        plan = plan_reply(request.code, std::nullopt, shape_);
        break;
    case Kind::vanish:
        // Returns at once, so neither the shape nor any then_send() bytes apply to a step that
        // vanishes.
        plan.push_back(Action{Action::Kind::vanish, Millis(0), {}});
        return plan;
    }
    // Unprompted bytes are timed from the end of the answer, so they go
    // in right behind its last write (and before any vanishing).
    auto at = plan.begin();
    // Leaves `at` one past the last write. A plan without writes, as for silence, keeps `at` at
    // the front. For write, write, vanish the extras land between the second write and the vanish.
    for (auto it = plan.begin(); it != plan.end(); ++it) {
        if (it->kind == Action::Kind::write) {
            at = it + 1;
        }
    }
    // Collected first and inserted in one go, which keeps their order and avoids using `at` after
    // an insertion has invalidated it.
    Plan extra;
    for (const auto &[delay, bytes] : unprompted_) {
        extra.push_back(Action{Action::Kind::later, delay, bytes});
    }
    plan.insert(at, extra.begin(), extra.end());
    return plan;
}

ScriptedReader::ScriptedReader(LineOptions options) : Line(options) {
    // Must run in this constructor's body: by then the script members exist and respond() resolves
    // to this class.
    start();
}

ScriptedReader::ScriptedReader(std::initializer_list<Step> script,
                               LineOptions options)
    : Line(options), script_(script) {
    start();
}

ScriptedReader::~ScriptedReader() {
    // Stops the line while the script members and this class's respond() still exist. The base
    // destructor would be too late for that.
    stop();
}

void ScriptedReader::expect(Step step) {
    std::lock_guard lock(script_mutex_);
    // A request that arrives before this call does not wait for the step; it has already been
    // given the fallback.
    script_.push_back(std::move(step));
}

void ScriptedReader::otherwise(Step step) {
    std::lock_guard lock(script_mutex_);
    fallback_ = std::move(step);
}

std::size_t ScriptedReader::unscripted() const {
    std::lock_guard lock(script_mutex_);
    return unscripted_;
}

std::vector<std::string> ScriptedReader::mismatches() const {
    std::lock_guard lock(script_mutex_);
    // Returns a copy made under the lock, so the caller can read it while further requests are
    // served.
    return mismatches_;
}

std::size_t ScriptedReader::remaining() const {
    std::lock_guard lock(script_mutex_);
    return script_.size();
}

Plan ScriptedReader::respond(const Request &request, std::size_t index) {
    Step step;
    {
        std::lock_guard lock(script_mutex_);
        if (script_.empty()) {
            ++unscripted_;
            // Copied, not moved, because the fallback must serve each later request too. An
            // expectation set on it is checked every time.
            step = fallback_;
        } else {
            // The step is used up even if check() finds a mismatch below, so one unexpected
            // request does not hold back the script.
            step = std::move(script_.front());
            script_.pop_front();
        }
        if (std::string why = step.check(request); !why.empty()) {
            mismatches_.push_back("request " + std::to_string(index) + ": " +
                                  why);
        }
    }
    // Works on the local copy, so the lock is not held while the plan is built.
    return step.plan(request);
}

} // namespace corvex::sim
