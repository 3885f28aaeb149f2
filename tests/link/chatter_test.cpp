// chatter_test.cpp - a line that never falls silent during an exchange:
// noise outside any frame, replies to other requests, a frame that opens
// and never ends, a frame longer than any reply, and a reply that trickles
// in with long gaps. Each exchange must end within the bound the header
// states for it, however the line goes on, and the next call must be clean.
// Every case waits seconds; each is its own CTest entry.
#include "bed.hpp"

#include "wire.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace linktest {
namespace {

using Clock = std::chrono::steady_clock;

struct ChatterCase {
    const char *name;
    Step answer;    // what the reader does for rfBeep
    Bytes repeated; // then sent again and again, every `period`
    Millis period;
    int result;
    Millis at_least; // the call cannot end sooner
    Millis below;    // and must have ended by then
};

void PrintTo(const ChatterCase &c, std::ostream *os) {
    *os << c.name;
}

Bytes frame_without_end(std::size_t data_bytes) {
    Bytes b = {0x02, 0x00, 0x00, 0xFC, 0x1D, 0x00};
    b.insert(b.end(), data_bytes, 0x41);
    return b;
}

// The bounds, from the header: with no frame begun the exchange ends one
// wait (3 s 500 us) after its request went out, whatever arrives meanwhile;
// an open frame that keeps growing slowly ends at the 10 s bound; a frame
// that outgrows 255 decoded bytes is refused at once. The limits below are
// loose on purpose: they only tell which bound ended the call.
std::vector<ChatterCase> chatter_cases() {
    return {
        {"noiseByteEvery200ms",
         Step::silence(),
         {0x55},
         Millis(200),
         CORVEX_ERR_LINK,
         Millis(2900),
         Millis(7000)},
        {"otherCodeEvery200ms", Step::silence(),
         corvex::sim::encode_reply(0x46, {0x00, {0x04, 0x00}}), Millis(200),
         CORVEX_ERR_LINK, Millis(2900), Millis(7000)},
        // One data byte a second inside a frame that never ends: every gap
        // is far shorter than the wait.
        {"frameThatNeverEnds",
         Step::raw(frame_without_end(0)),
         {0x41},
         Millis(1000),
         CORVEX_ERR_LINK,
         Millis(9500),
         Millis(14000)},
        // 16 bytes every 10 ms and no end byte: the 256th decoded byte
        // arrives after about 160 ms; waiting for an end byte would last
        // until one wait after the last of them.
        {"frameOutgrowingAnyReply",
         Step::raw(frame_without_end(400)).trickle(16, Millis(10)),
         {},
         Millis(0),
         CORVEX_ERR_LINK,
         Millis(100),
         Millis(3000)},
        // Three pieces 2.5 s apart: longer than one wait in all, within the
        // bound, each gap shorter than the wait.
        {"tricklingWithShortGaps",
         Step::reply(0x1D, 0x00, {0x44}).trickle(3, Millis(2500)),
         {},
         Millis(0),
         CORVEX_OK,
         Millis(4900),
         Millis(9500)},
    };
}

// Sends `bytes` every `period` until stopped.
class Repeater {
  public:
    Repeater(ScriptedReader &bed, Bytes bytes, Millis period) {
        if (bytes.empty()) {
            return;
        }
        thread_ = std::thread([this, &bed, bytes, period] {
            std::unique_lock lock(mutex_);
            while (!stop_cv_.wait_for(lock, period, [this] { return stop_; })) {
                bed.send(bytes);
            }
        });
    }
    ~Repeater() { stop(); }
    Repeater(const Repeater &) = delete;
    Repeater &operator=(const Repeater &) = delete;

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stop_cv_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
    std::thread thread_;
};

class Chatter : public Opened,
                public ::testing::WithParamInterface<ChatterCase> {};

TEST_P(Chatter, EndsWithinItsBound) {
    const ChatterCase &c = GetParam();
    bed().expect(c.answer);
    const auto before = rece_buf();
    Repeater repeater(bed(), c.repeated, c.period);
    const auto start = Clock::now();
    EXPECT_EQ(rfBeep(0, 0x0A), c.result);
    const auto took = Clock::now() - start;
    repeater.stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("call_ms", std::to_string(ms));
    EXPECT_GE(took, c.at_least) << ms << " ms";
    EXPECT_LT(took, c.below) << ms << " ms";
    if (c.result == CORVEX_OK) {
        EXPECT_EQ(decoded(7),
                  (Bytes{0x00, 0x00, 0x04, 0x1D, 0x00, 0x44, 0x65}));
    } else {
        EXPECT_EQ(rece_buf(), before);
    }

    bed().expect(Step::reply(0x6A, 0x00, {0x77}));
    EXPECT_EQ(rfLight(0, 0x01), CORVEX_OK);
    EXPECT_EQ(decoded(7), (Bytes{0x00, 0x00, 0x04, 0x6A, 0x00, 0x77, 0xE5}));
    ASSERT_TRUE(bed().wait_requests(3));
    EXPECT_EQ(bed().requests()[2].code, 0x6A);
}

INSTANTIATE_TEST_SUITE_P(Lines, Chatter, ::testing::ValuesIn(chatter_cases()),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

} // namespace
} // namespace linktest
