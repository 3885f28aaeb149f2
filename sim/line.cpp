// line.cpp - the reader thread on the pseudo-terminal master.
#include "line.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace corvex::sim {

namespace {

// A paced write's last byte is the one the host is waiting for, so the
// thread sleeps to this short of its deadline and spins the rest: a
// wake-up from a sleep lands tens of microseconds late on a busy machine.
constexpr std::chrono::microseconds kSpin{100};

// How long after an answer the line thread watches for the next request
// without sleeping (line-speed emulation only).
constexpr std::chrono::microseconds kWatch{2000};

void append(Plan &plan, Action::Kind kind, Millis time, Bytes bytes = {}) {
    plan.push_back(Action{kind, time, std::move(bytes)});
}

timespec to_timespec(std::chrono::nanoseconds d) {
    if (d.count() < 0) {
        d = std::chrono::nanoseconds(0);
    }
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{static_cast<time_t>(secs.count()),
                    static_cast<long>((d - secs).count())};
}

} // namespace

Plan plan_bytes(const Bytes &frame_bytes, const Shape &shape) {
    Plan plan;
    if (shape.delay.count() > 0) {
        append(plan, Action::Kind::wait, shape.delay);
    }
    Bytes stream = shape.noise;
    for (unsigned i = 0; i < shape.copies; ++i) {
        stream.insert(stream.end(), frame_bytes.begin(), frame_bytes.end());
    }
    if (shape.cut_after) {
        std::size_t keep = shape.noise.size() + *shape.cut_after;
        stream.resize(std::min(stream.size(), keep));
    }
    std::size_t step = shape.chunk == 0 ? stream.size() : shape.chunk;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        if (at > 0 && shape.gap.count() > 0) {
            append(plan, Action::Kind::wait, shape.gap);
        }
        std::size_t n = std::min(step, stream.size() - at);
        append(plan, Action::Kind::write, Millis(0),
               Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    if (shape.cut_after) {
        append(plan, Action::Kind::vanish, Millis(0));
        return plan;
    }
    if (shape.late_copy && !frame_bytes.empty()) {
        append(plan, Action::Kind::later, *shape.late_copy, frame_bytes);
    }
    if (shape.vanish_after) {
        if (shape.vanish_delay.count() > 0) {
            append(plan, Action::Kind::wait, shape.vanish_delay);
        }
        append(plan, Action::Kind::vanish, Millis(0));
    }
    return plan;
}

Plan plan_reply(std::uint8_t code, const std::optional<Reply> &reply,
                const Shape &shape) {
    Bytes line;
    if (reply) {
        RawReply raw{code,         reply->status, reply->data,
                     shape.length, std::nullopt,  shape.encoding};
        Bytes body = reply_body(raw);
        if (shape.bad_checksum) {
            body.back() = static_cast<std::uint8_t>(body.back() + 1);
        }
        line = frame(body, shape.encoding.escape_all);
    }
    return plan_bytes(line, shape);
}

Line::Line(LineOptions options) : options_(options) {
    if (options_.adapter) {
        adapter_ = std::make_unique<AdapterState>(*options_.adapter);
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

Line::~Line() {
    stop();
    for (int &fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void Line::start() {
    started_ = Clock::now();
    line_free_ = started_;
    host_free_ = started_;
    due_ = started_;
    watch_until_ = started_;
    thread_ = std::thread([this] { run(); });
}

void Line::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    pty_.close();
}

Bytes Line::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Request> Line::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<DecodedFrame> Line::bad_frames() const {
    std::lock_guard lock(mutex_);
    return bad_;
}

std::size_t Line::request_count() const {
    std::lock_guard lock(mutex_);
    return request_count_;
}

std::size_t Line::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

bool Line::wait_requests(std::size_t n, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return request_count_ >= n; });
}

bool Line::wait_answered(std::size_t n, Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answered_ >= n; });
}

void Line::send(Bytes bytes) {
    {
        std::lock_guard lock(mutex_);
        pending_.emplace_back(Clock::now(), std::move(bytes));
    }
    wake();
}

void Line::vanish() {
    {
        std::lock_guard lock(mutex_);
        vanish_asked_ = true;
    }
    wake();
}

bool Line::vanished() const {
    std::lock_guard lock(mutex_);
    return vanished_;
}

bool Line::wait_vanished(Millis timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return vanished_; });
}

std::chrono::nanoseconds Line::byte_time() const {
    unsigned baud = options_.baud.value_or(0);
    if (baud == 0) {
        baud = pty_.slave_baud();
    }
    if (baud == 0) {
        baud = 19200;
    }
    // 8N1: a start bit, eight data bits and a stop bit per byte.
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

void Line::close_line() {
    // Closing the master hangs the slave up and throws away what the host
    // has not read yet; a device pulled mid-reply has delivered the bytes
    // it sent before, so give the host a moment to take them. The kernel
    // moves written bytes to the slave's queue asynchronously, hence the
    // pause before looking at the queue.
    if (!sleep_until(Clock::now() + Millis(20))) {
        return;
    }
    for (int i = 0; i < 500 && pty_.unread() > 0; ++i) {
        if (!sleep_until(Clock::now() + Millis(1))) {
            break;
        }
    }
    pty_.close();
    {
        std::lock_guard lock(mutex_);
        vanished_ = true;
        pending_.clear();
    }
    changed_.notify_all();
}

void Line::service() {
    std::vector<Bytes> due;
    bool vanish_now = false;
    {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        auto split = std::stable_partition(
            pending_.begin(), pending_.end(),
            [&](const auto &item) { return item.first > now; });
        for (auto it = split; it != pending_.end(); ++it) {
            due.push_back(std::move(it->second));
        }
        pending_.erase(split, pending_.end());
        vanish_now = vanish_asked_ && !vanished_;
        vanish_asked_ = false;
    }
    for (const Bytes &bytes : due) {
        if (!pty_.closed()) {
            write_all(bytes.data(), bytes.size());
        }
    }
    if (vanish_now) {
        close_line();
    }
}

void Line::wake() {
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
}

void Line::drain_wake() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
}

bool Line::next_wake(Clock::time_point &wake_at) const {
    std::lock_guard lock(mutex_);
    for (const auto &item : pending_) {
        wake_at = std::min(wake_at, item.first);
    }
    return !stopping_;
}

bool Line::sleep_until(Clock::time_point deadline) {
    for (;;) {
        Clock::time_point wake_at = deadline;
        if (!next_wake(wake_at)) {
            return false;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        pollfd fd{wake_[0], POLLIN, 0};
        timespec ts = to_timespec(wake_at - now);
        if (ppoll(&fd, 1, &ts, nullptr) > 0) {
            drain_wake();
        }
        service();
    }
}

bool Line::arrive_at(Clock::time_point deadline) {
    if (!sleep_until(deadline - kSpin)) {
        return false;
    }
    while (Clock::now() < deadline) {
    }
    return true;
}

bool Line::write_all(const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        if (pty_.closed()) {
            return false;
        }
        ssize_t n = ::write(pty_.master(), data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        // The host is not reading and its input queue is full: wait until
        // it drains, but stay stoppable.
        pollfd fds[2] = {{pty_.master(), POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
    }
    return true;
}

bool Line::write_through_adapter(const Bytes &bytes) {
    // The bytes come into the adapter at their wire times (all at once
    // without line_speed); each packet goes on to the host at its time.
    const auto per_byte =
        options_.line_speed ? byte_time() : std::chrono::nanoseconds(0);
    const auto begin = options_.line_speed ? std::max(due_, line_free_)
                                           : std::max(due_, Clock::now());
    std::size_t sent = 0;
    for (const AdapterPacket &packet :
         adapter_packets(bytes.size(), begin, per_byte, adapter_->latency())) {
        if (!arrive_at(
                std::chrono::time_point_cast<Clock::duration>(packet.at)) ||
            !write_all(bytes.data() + sent, packet.end - sent)) {
            return false;
        }
        sent = packet.end;
    }
    line_free_ = std::chrono::time_point_cast<Clock::duration>(
        begin + per_byte * static_cast<long long>(bytes.size()));
    due_ = line_free_;
    return true;
}

bool Line::write_paced(const Bytes &bytes) {
    if (adapter_) {
        return write_through_adapter(bytes);
    }
    if (!options_.line_speed) {
        return write_all(bytes.data(), bytes.size());
    }
    auto per_byte = byte_time();
    // The first byte starts where the plan stands, not when this thread
    // got here, unless the line is still busy with the previous write.
    auto begin = std::max(due_, line_free_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Every byte whose stop bit has passed goes out in one write.
        auto elapsed = std::max(Clock::duration::zero(), Clock::now() - begin);
        auto arrived = std::min<std::size_t>(
            bytes.size(), static_cast<std::size_t>(elapsed / per_byte));
        if (arrived > sent) {
            if (!write_all(bytes.data() + sent, arrived - sent)) {
                return false;
            }
            sent = arrived;
            continue;
        }
        auto next = std::chrono::time_point_cast<Clock::duration>(
            begin + per_byte * static_cast<long long>(sent + 1));
        bool last = sent + 1 == bytes.size();
        if (!(last ? arrive_at(next) : sleep_until(next))) {
            return false;
        }
    }
    line_free_ = std::chrono::time_point_cast<Clock::duration>(
        begin + per_byte * static_cast<long long>(bytes.size()));
    due_ = line_free_;
    return true;
}

bool Line::execute(const Plan &plan) {
    for (const Action &action : plan) {
        switch (action.kind) {
        case Action::Kind::wait:
            due_ += action.time;
            if (!sleep_until(due_)) {
                return false;
            }
            break;
        case Action::Kind::write:
            if (pty_.closed() || !write_paced(action.bytes)) {
                return false;
            }
            // Pushing back on a host that does not read takes real time.
            if (!options_.line_speed) {
                due_ = std::max(due_, Clock::now());
            }
            break;
        case Action::Kind::later: {
            std::lock_guard lock(mutex_);
            pending_.emplace_back(due_ + action.time, action.bytes);
            break;
        }
        case Action::Kind::vanish:
            if (!sleep_until(due_)) {
                return false;
            }
            close_line();
            return true;
        }
    }
    return true;
}

void Line::serve(const DecodedFrame &frame, Clock::time_point arrived) {
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        if (!frame.request) {
            if (options_.record) {
                bad_.push_back(frame);
            }
        } else {
            if (options_.record) {
                requests_.push_back(*frame.request);
            }
            index = ++request_count_;
        }
    }
    changed_.notify_all();
    if (!frame.request) {
        return;
    }
    due_ = arrived;
    if (options_.line_speed) {
        // The host's write lands at once on a pseudo-terminal; a real line
        // delivers the last byte only after the whole frame's wire time,
        // and after the frames the host wrote before it.
        auto wire =
            byte_time() * static_cast<long long>(sim::frame(frame.body).size());
        host_free_ = std::chrono::time_point_cast<Clock::duration>(
            std::max(arrived, host_free_) + wire);
        due_ = host_free_;
    }
    Plan plan = respond(*frame.request, index);
    if (options_.turnaround.count() > 0) {
        plan.insert(plan.begin(),
                    Action{Action::Kind::wait, options_.turnaround, {}});
    }
    execute(plan);
    {
        std::lock_guard lock(mutex_);
        ++answered_;
    }
    changed_.notify_all();
    if (options_.line_speed) {
        watch_until_ = Clock::now() + kWatch;
    }
}

void Line::run() {
    // The default slack of 50 us would make every timed wake-up of this
    // thread that much late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::uint8_t buf[4096];
    for (;;) {
        service();
        auto now = Clock::now();
        Clock::time_point wake_at = Clock::time_point::max();
        if (!next_wake(wake_at)) {
            return;
        }
        bool stalled = now < started_ + options_.read_stall;
        if (stalled) {
            wake_at = std::min(wake_at, started_ + options_.read_stall);
        }
        bool reading = !pty_.closed() && !stalled;
        pollfd fds[2] = {{wake_[0], POLLIN, 0},
                         {reading ? pty_.master() : -1, POLLIN, 0}};
        timespec ts{};
        timespec *timeout = nullptr;
        bool watching = reading && now < watch_until_;
        if (watching) {
            wake_at = now;
        }
        if (wake_at != Clock::time_point::max()) {
            ts = to_timespec(wake_at - now);
            timeout = &ts;
        }
        int ready = ppoll(fds, 2, timeout, nullptr);
        auto arrived = Clock::now();
        if (ready <= 0) {
            if (watching) {
                // The host may be waiting for this CPU to send the request.
                sched_yield();
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            drain_wake();
        }
        if (!reading || fds[1].revents == 0) {
            continue;
        }
        std::size_t want = options_.read_chunk == 0
                               ? sizeof buf
                               : std::min(sizeof buf, options_.read_chunk);
        ssize_t n = ::read(pty_.master(), buf, want);
        if (n <= 0) {
            // Only a hang-up without data gets here; the pair holds a slave
            // descriptor, so this is transient. Do not spin on it.
            if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                sleep_until(arrived + Millis(10));
            }
            continue;
        }
        std::span<const std::uint8_t> got(buf, static_cast<std::size_t>(n));
        if (options_.record) {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), got.begin(), got.end());
        }
        changed_.notify_all();
        for (const DecodedFrame &frame : decoder_.feed(got)) {
            serve(frame, arrived);
        }
        if (options_.read_gap.count() > 0) {
            sleep_until(Clock::now() + options_.read_gap);
        }
    }
}

} // namespace corvex::sim
