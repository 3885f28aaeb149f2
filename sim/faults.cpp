// faults.cpp - turning selected faults into the plan for one reply, and the
// command-line form of the faults.
#include "faults.hpp"

#include <charconv>

namespace corvex::sim {

// These factories set only the fields their kind uses. The selector stays empty, so a new fault
// applies to every request until on() or nth() narrows it.
Fault Fault::delay(Millis time) {
    return {.kind = Kind::delay, .time = time};
}

Fault Fault::trickle(std::size_t bytes, Millis gap) {
    return {.kind = Kind::trickle, .time = gap, .count = bytes};
}

Fault Fault::noise(Bytes bytes) {
    return {.kind = Kind::noise, .bytes = std::move(bytes)};
}

Fault Fault::bad_checksum() {
    return {.kind = Kind::bad_checksum};
}

Fault Fault::bad_length(std::uint8_t value) {
    return {.kind = Kind::bad_length, .status = value};
}

Fault Fault::no_reply() {
    return {.kind = Kind::no_reply};
}

Fault Fault::duplicate() {
    return {.kind = Kind::duplicate};
}

Fault Fault::late_copy(Millis time) {
    return {.kind = Kind::late_copy, .time = time};
}

Fault Fault::fail(std::uint8_t status) {
    return {.kind = Kind::status, .status = status};
}

Fault Fault::vanish(Millis after) {
    return {.kind = Kind::vanish, .time = after};
}

Fault Fault::vanish_mid_reply(std::size_t bytes) {
    return {.kind = Kind::vanish_mid, .count = bytes};
}

// Works on a copy, so the calls chain and the source fault stays as it was:
// Fault::delay(Millis(4000)).on(0x4b).nth(2) delays only the second request with code 0x4B.
Fault Fault::on(std::uint8_t code) const {
    Fault f = *this;
    f.when.code = code;
    return f;
}

Fault Fault::nth(std::size_t n) const {
    Fault f = *this;
    f.when.nth = n;
    return f;
}

// A set code must match first. A set `nth` is then compared with the place among the requests of
// that code, or among all requests when no code is set. For requests 4b, 1d, 4b the fault @4b#2
// selects the third, where `of_code` is 2 and `index` is 3, while #2 alone selects the 1d.
bool FaultInjector::selects(const Fault &f, const Request &request,
                            std::size_t index, std::size_t of_code) {
    if (f.when.code && *f.when.code != request.code) {
        return false;
    }
    return !f.when.nth || *f.when.nth == (f.when.code ? of_code : index);
}

// Adds one fault to what earlier ones left in `shape`. Delays add up, so 500 and 200 ms give 700,
// and noise is appended; for the other kinds that carry a value, the last fault of a kind wins.
void FaultInjector::shape_by(const Fault &f, Shape &shape,
                             std::optional<Reply> &reply, bool &silent) {
    switch (f.kind) {
    case Fault::Kind::delay:
        shape.delay += f.time;
        break;
    case Fault::Kind::trickle:
        shape.chunk = f.count;
        shape.gap = f.time;
        break;
    case Fault::Kind::noise:
        shape.noise.insert(shape.noise.end(), f.bytes.begin(), f.bytes.end());
        break;
    case Fault::Kind::bad_checksum:
        shape.bad_checksum = true;
        break;
    case Fault::Kind::bad_length:
        shape.length = f.status;
        break;
    case Fault::Kind::no_reply:
        // Only noted here; plan() drops the reply after the last fault, so a status fault that
        // comes later cannot bring it back.
        silent = true;
        break;
    case Fault::Kind::duplicate:
        shape.copies = 2;
        break;
    case Fault::Kind::late_copy:
        shape.late_copy = f.time;
        break;
    case Fault::Kind::status:
        // Replaces the model's answer whole, data included, and creates one even when the model
        // gave none.
        reply = Reply{f.status, {}};
        break;
    case Fault::Kind::vanish:
        shape.vanish_after = true;
        shape.vanish_delay = f.time;
        break;
    case Fault::Kind::vanish_mid:
        shape.cut_after = f.count;
        break;
    }
}

void FaultInjector::once(Fault fault) {
    const std::size_t code_at =
        fault.when.code ? per_code_[*fault.when.code] : 0;
    // Without a request number, the first request it selects.
    if (!fault.when.nth) {
        fault.when.nth = 1;
    }
    // Keeps the counts at this moment as the zero point for plan(). After 7 requests `index_` is
    // 7, so the next one, index 8, counts as 8 - 7 = 1.
    once_.push_back({std::move(fault), index_, code_at});
}

// Gathers every fault that selects this request into one Shape, standing rules first and one-shot
// faults after them, and has plan_reply build the plan from it. Calls must come in request order
// with a rising `index`, since the counts carry over from one call to the next.
Plan FaultInjector::plan(const Request &request, std::size_t index,
                         std::optional<Reply> reply) {
    // Counted before the faults are looked at, so the first request with a code has `of_code` 1,
    // as selectors count from 1.
    std::size_t of_code = ++per_code_[request.code];
    index_ = index;
    Shape shape;
    shape.encoding = faults_.encoding;
    bool silent = false;
    for (const Fault &f : faults_.rules) {
        if (selects(f, request, index, of_code)) {
            shape_by(f, shape, reply, silent);
        }
    }
    for (auto o = once_.begin(); o != once_.end();) {
        // For a request with another code the second difference means nothing and may wrap around,
        // but selects() returns on the code mismatch before it looks at it.
        if (selects(o->fault, request, index - o->index_at,
                    of_code - o->code_at)) {
            shape_by(o->fault, shape, reply, silent);
            o = once_.erase(o);
        } else {
            ++o;
        }
    }
    if (silent) {
        reply.reset();
    }
    return plan_reply(request.code, reply, shape);
}

namespace {

// Accepts the text only when the whole of it is a number, so 12x, -1 and an empty text fail. `out`
// may have changed even on failure, as by the 12 in 12x, so callers use it only after true.
bool number(std::string_view text, unsigned long &out, int base = 10) {
    // from_chars takes no 0x prefix, so it is cut off first; a bare 0x then leaves nothing and
    // fails.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads one hex byte with or without 0x: 4b and 0x4B both give 75, while 100 is 256 and fails.
// `out` is written only on success.
bool byte_value(std::string_view text, std::uint8_t &out) {
    unsigned long v = 0;
    if (!number(text, v, 16) || v > 0xFF) {
        return false;
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool pair(std::string_view text, unsigned long &a, unsigned long &b,
          int base = 10) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    return number(text.substr(0, comma), a, base) &&
           number(text.substr(comma + 1), b, base);
}

// "A" or "A,B"; B keeps `b`'s value when absent.
bool one_or_two(std::string_view text, unsigned long &a, unsigned long &b) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return number(text, a);
    }
    return number(text.substr(0, comma), a) &&
           number(text.substr(comma + 1), b);
}

// Takes two digits per byte without separators, so aa5510 gives three bytes. An odd length fails,
// and so does a 0x prefix, since the pair 0x holds no digits. Bytes before a bad pair are already
// in `out` when this returns false.
bool hex_bytes(std::string_view text, Bytes &out) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t b = 0;
        if (!byte_value(text.substr(i, 2), b)) {
            return false;
        }
        out.push_back(b);
    }
    return true;
}

// Splits "--name=value@code#n" into its four parts.
struct Parsed {
    std::string_view name;
    std::string_view value;
    bool has_value = false;
    std::string_view code;
    std::string_view nth;
};

// Expects the leading dashes to be gone. For delay=4000@4b#2 the head is delay=4000, which gives
// name and value; the loop then sets the code to 4b and the number to 2. The selectors may come in
// either order, and the views point into `arg`, which must outlive them.
Parsed split(std::string_view arg) {
    Parsed p;
    auto sel = arg.find_first_of("@#");
    std::string_view head = arg.substr(0, sel);
    auto eq = head.find('=');
    p.name = head.substr(0, eq);
    if (eq != std::string_view::npos) {
        p.value = head.substr(eq + 1);
        p.has_value = true;
    }
    while (sel != std::string_view::npos) {
        auto next = arg.find_first_of("@#", sel + 1);
        // At the last selector `next` is npos and the length becomes huge; substr cuts it to the
        // end of the text.
        std::string_view part = arg.substr(sel + 1, next - sel - 1);
        (arg[sel] == '@' ? p.code : p.nth) = part;
        sel = next;
    }
    return p;
}

} // namespace

// Line-wide options are written straight into faults.line or faults.encoding; the others build one
// Fault, give it the selectors and append it as a rule. `error` is not cleared on success, so the
// caller passes it in empty and checks it after a true result.
bool apply_fault_option(Faults &faults, std::string_view arg,
                        std::string &error) {
    if (!arg.starts_with("--")) {
        return false;
    }
    Parsed p = split(arg.substr(2));
    auto bad = [&](std::string_view why) {
        error = std::string(arg) + ": " + std::string(why);
        return true;
    };
    unsigned long a = 0;
    unsigned long b = 0;
    std::uint8_t byte = 0;
    Fault f;
    std::string_view n = p.name;

    // Line-wide options take no selector.
    if (n == "line-speed" || n == "read-stall" || n == "read-pace" ||
        n == "adapter" || n == "turnaround" || n == "address" ||
        n == "escape-all") {
        if (!p.code.empty() || !p.nth.empty()) {
            return bad("applies to the whole line, not to chosen requests");
        }
        if (n == "line-speed") {
            faults.line.line_speed = true;
            if (p.has_value) {
                if (!number(p.value, a) || a == 0) {
                    return bad("expected a line speed in bits per second");
                }
                faults.line.baud = static_cast<unsigned>(a);
            }
        } else if (n == "adapter") {
            // ftdi[,TIMER_MS[,fixed]]
            std::vector<std::string_view> fields;
            // Stores a field before testing for the end, so fields[0] exists even for an empty
            // value. For ftdi,8,fixed it collects three fields.
            for (std::string_view rest = p.value;;) {
                const auto comma = rest.find(',');
                fields.push_back(rest.substr(0, comma));
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
            AdapterOptions adapter;
            if (fields[0] != "ftdi" || fields.size() > 3 ||
                (fields.size() == 3 && fields[2] != "fixed")) {
                return bad("expected ftdi[,TIMER_MS[,fixed]]");
            }
            if (fields.size() > 1) {
                if (!number(fields[1], a) || a == 0 || a > 60000) {
                    return bad("expected a latency timer of 1 to 60000 ms");
                }
                adapter.timer = Millis(a);
            }
            adapter.fixed = fields.size() == 3;
            faults.line.adapter = adapter;
        } else if (n == "turnaround") {
            if (!number(p.value, a)) {
                return bad("expected milliseconds");
            }
            faults.line.turnaround = Millis(a);
        } else if (n == "read-stall") {
            if (!number(p.value, a)) {
                return bad("expected milliseconds");
            }
            faults.line.read_stall = Millis(a);
        } else if (n == "read-pace") {
            if (!pair(p.value, a, b) || a == 0) {
                return bad("expected BYTES,GAP_MS");
            }
            faults.line.read_chunk = a;
            faults.line.read_gap = Millis(b);
        } else if (n == "address") {
            if (!pair(p.value, a, b, 16) || a > 0xFF || b > 0xFF) {
                return bad("expected two hex bytes A1,A2");
            }
            faults.encoding.address1 = static_cast<std::uint8_t>(a);
            faults.encoding.address2 = static_cast<std::uint8_t>(b);
        } else {
            faults.encoding.escape_all = true;
        }
        return true;
    }

    if (n == "delay" || n == "late-copy") {
        if (!number(p.value, a)) {
            return bad("expected milliseconds");
        }
        f = n == "delay" ? Fault::delay(Millis(a))
                         : Fault::late_copy(Millis(a));
    } else if (n == "trickle") {
        if (!pair(p.value, a, b) || a == 0) {
            return bad("expected BYTES,GAP_MS");
        }
        f = Fault::trickle(a, Millis(b));
    } else if (n == "noise") {
        Bytes bytes;
        if (!hex_bytes(p.value, bytes)) {
            return bad("expected hex bytes, e.g. aa5510");
        }
        f = Fault::noise(std::move(bytes));
    } else if (n == "bad-checksum" || n == "no-reply" || n == "duplicate") {
        if (p.has_value) {
            return bad("takes no value");
        }
        f = n == "bad-checksum" ? Fault::bad_checksum()
            : n == "no-reply"   ? Fault::no_reply()
                                : Fault::duplicate();
    } else if (n == "bad-length" || n == "fail") {
        if (!byte_value(p.value, byte)) {
            return bad("expected a hex byte");
        }
        f = n == "fail" ? Fault::fail(byte) : Fault::bad_length(byte);
    } else if (n == "vanish-after") {
        // N[,MS]: after the reply to the Nth request, while idle.
        b = 0;
        if (!one_or_two(p.value, a, b) || a == 0) {
            return bad("expected N[,MS]");
        }
        // N becomes the fault's `nth`, so with a code selector it counts the requests of that
        // code: --vanish-after=2@4b takes the second 0x4B request.
        f = Fault::vanish(Millis(b)).nth(a);
    } else if (n == "vanish-mid-reply") {
        // N[,BYTES]: part way through the reply to the Nth request.
        b = 4;
        // A missing second number leaves `b` at 4, so the value 3 cuts the third reply after 4
        // bytes and 3,10 cuts it after 10.
        if (!one_or_two(p.value, a, b) || a == 0) {
            return bad("expected N[,BYTES]");
        }
        f = Fault::vanish_mid_reply(b).nth(a);
    } else {
        return false;
    }
    if (!p.code.empty()) {
        if (!byte_value(p.code, byte)) {
            return bad("expected a hex command code after @");
        }
        f.when.code = byte;
    }
    if (!p.nth.empty()) {
        if (!number(p.nth, a) || a == 0) {
            return bad("expected a request number (from 1) after #");
        }
        f.when.nth = a;
    }
    // Reached only when the checks have passed, so a refused option adds no rule.
    faults.add(std::move(f));
    return true;
}

// Names and defaults are written out here by hand, apart from the comparisons in
// apply_fault_option, so a change to one needs the same change to the other.
std::string_view fault_options_help() {
    return R"(Faults. Each applies to every request unless a selector narrows it:
  @CODE  only requests with this command code (hex, e.g. @4b)
  #N     only the Nth request (from 1); with @CODE, the Nth with that code
  e.g. --delay=4000@4b#2 delays the reply to the second 0x4B request.
  --delay=MS             wait MS milliseconds before replying
  --trickle=BYTES,GAP    send the reply BYTES bytes at a time, GAP ms apart
  --noise=HEX            send these bytes just before the reply frame
  --bad-checksum         send the reply with its checksum off by one
  --bad-length=L         send the reply with length byte L (hex)
  --no-reply             do not reply at all
  --duplicate            send the reply frame twice in a row
  --late-copy=MS         send the reply again MS ms later (a stale reply)
  --fail=STATUS          answer with status STATUS (hex) and no data
  --vanish-after=N[,MS]  the device vanishes MS ms after its reply to the
                         Nth request (idle; default MS 0)
  --vanish-mid-reply=N[,BYTES]
                         the device vanishes after BYTES bytes (default 4)
                         of its reply to the Nth request
Line (no selector):
  --line-speed[=BAUD]    every byte takes its wire time (10 bits, 8N1) at
                         BAUD, or at the speed the host set on the port
  --adapter=ftdi[,TIMER_MS[,fixed]]
                         a USB-serial adapter between reader and host, as
                         an FTDI chip: the reader's bytes reach the host in
                         packets, each when 62 bytes wait or TIMER_MS
                         (default 16; the port's latency_timer) after its
                         first byte; 1 ms while the host has set low
                         latency, which `run` learns through its shim
                         (fixed: the driver refuses low latency)
  --turnaround=MS        the reader starts each reply MS ms after its
                         request is in
  --read-stall=MS        read nothing from the host for MS ms after start
  --read-pace=BYTES,GAP  then read at most BYTES bytes every GAP ms
  --address=A1,A2        address bytes of every reply (hex; default 00,00)
  --escape-all           escape every byte of every reply
)";
}

} // namespace corvex::sim
