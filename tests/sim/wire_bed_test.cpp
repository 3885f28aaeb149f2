// The pseudo-terminal pair and the scripted reader, seen from a bare host on
// the slave side: what the host receives for each kind of step, and what the
// reader records of the host's traffic.
#include "scripted_reader.hpp"
#include "wire_host.hpp"

#include <gtest/gtest.h>

namespace corvex::sim {
namespace {

using test::Host;
using namespace std::chrono_literals;

// Pairs a scripted reader with a host that opens its port, sends encoded requests and compares the
// bytes that come back. A table of shaped answers runs through one loop with a new reader and host
// per row; the other tests cover timing, the reader's own records, reconnecting, line speed and
// hang-up. The reader consumes its steps in the order of the requests, so the order of the host's
// writes decides which answer it gets.
const Bytes kBeep{0x0A};

TEST(WireBed, AnswersAndRecordsTheHostTraffic) {
    ScriptedReader bed{Step::reply(0x1D, 0x00), Step::answer(0x00, {0x10})};
    Host host(bed.port());
    ASSERT_TRUE(host.ok());
    Bytes sent = encode_request(0x1D, kBeep);
    ASSERT_TRUE(host.write(sent));
    auto in = host.read_for(1);
    // Start 02, two address bytes 00, length 3 sent as 10 03 because 03 is also the end byte, code
    // 1D, status 00, checksum 20, end 03. The checksum adds the decoded bytes: 03 + 1D + 00 = 20.
    EXPECT_EQ(in.bytes,
              (Bytes{0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x20, 0x03}));
    ASSERT_TRUE(host.request(0x4B, {0x04}));
    auto second = Host::replies(host.read_for(1).bytes);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, 0x4B); // answer() repeats the request's code
    EXPECT_EQ(second[0].data, Bytes{0x10});

    // The records are indexed below, so stop here if two requests were not recorded.
    ASSERT_TRUE(bed.wait_requests(2));
    auto requests = bed.requests();
    EXPECT_EQ(requests[0].code, 0x1D);
    EXPECT_EQ(requests[0].payload, kBeep);
    EXPECT_EQ(requests[1].code, 0x4B);
    // received() is compared with the raw line bytes, framing included, of both requests in the
    // order sent.
    Bytes all = sent;
    Bytes next = encode_request(0x4B, Bytes{0x04});
    all.insert(all.end(), next.begin(), next.end());
    EXPECT_EQ(bed.received(), all);
    EXPECT_EQ(bed.unscripted(), 0u);
}

// One shaped answer per case; `check` judges what the host saw.
struct ShapeCase {
    const char *name;
    Step step;
    std::size_t frames; // frames to wait for (0: until quiet)
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*check)(const Host::Input &);
};

// Rows whose shaping leaves the frame itself alone compare with this one reply to 0x1D.
const Bytes kStatusOnly{0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x20, 0x03};

// Rows wait for 0 frames where a frame count would never be reached, or would end the read before
// trailing bytes or the hang-up had been seen.
const ShapeCase kShapes[] = {
    {"trickle", Step::reply(0x1D, 0).trickle(1, 20ms), 1,
     [](const Host::Input &in) {
         EXPECT_EQ(in.bytes, kStatusOnly);
         // Equal bytes would not show the pacing; more than one read does.
         EXPECT_GT(in.reads, 1u);
     }},
    {"noise_first", Step::reply(0x1D, 0).noise({0xAA, 0x10, 0x03}), 1,
     [](const Host::Input &in) {
         // The noise holds an escape and an end byte, which must not be taken for a frame when
         // read_for() counts.
         Bytes want{0xAA, 0x10, 0x03};
         want.insert(want.end(), kStatusOnly.begin(), kStatusOnly.end());
         EXPECT_EQ(in.bytes, want);
     }},
    {"bad_checksum", Step::reply(0x1D, 0).bad_checksum(), 1,
     [](const Host::Input &in) {
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_FALSE(r[0].checksum_ok);
         EXPECT_TRUE(r[0].length_ok);
     }},
    {"wrong_length", Step::reply(0x1D, 0).length(0x05), 1,
     [](const Host::Input &in) {
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_FALSE(r[0].length_ok);
         // The checksum is taken over the false length 5, so the length check alone fails.
         EXPECT_TRUE(r[0].checksum_ok);
     }},
    {"twice", Step::reply(0x1D, 0).twice(), 2,
     [](const Host::Input &in) {
         Bytes want = kStatusOnly;
         want.insert(want.end(), kStatusOnly.begin(), kStatusOnly.end());
         EXPECT_EQ(in.bytes, want);
     }},
    {"address_and_escape_all",
     Step::reply(0x1D, 0).address(0x12, 0x34).escape_all(), 1,
     [](const Host::Input &in) {
         // Start and end byte go out bare; the six between them (two addresses, length, code,
         // status, checksum) each get an escape in front: 2 + 12 = 14.
         EXPECT_EQ(in.bytes.size(), 2u + 2u * 6u);
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].address1, 0x12);
         EXPECT_EQ(r[0].address2, 0x34);
         EXPECT_TRUE(r[0].checksum_ok);
     }},
    {"raw", Step::raw({0x02, 0x03, 0x99}), 0,
     [](const Host::Input &in) {
         EXPECT_EQ(in.bytes, (Bytes{0x02, 0x03, 0x99}));
     }},
    {"silence", Step::silence(), 0,
     [](const Host::Input &in) {
         EXPECT_TRUE(in.bytes.empty());
         // Silence and a vanished device both give no bytes; the hang-up flag tells them apart.
         EXPECT_FALSE(in.hung_up);
     }},
    {"late_answer", Step::reply(0x1D, 0).after(300ms), 1,
     [](const Host::Input &in) { EXPECT_EQ(in.bytes, kStatusOnly); }},
    {"then_send", Step::reply(0x1D, 0).then_send({0x55, 0x66}, 50ms), 0,
     [](const Host::Input &in) {
         Bytes want = kStatusOnly;
         want.push_back(0x55);
         want.push_back(0x66);
         EXPECT_EQ(in.bytes, want);
     }},
    {"vanish", Step::vanish(), 0,
     [](const Host::Input &in) {
         EXPECT_TRUE(in.bytes.empty());
         EXPECT_TRUE(in.hung_up);
     }},
    {"cut_mid_reply", Step::reply(0x1D, 0).cut_after(4), 0,
     [](const Host::Input &in) {
         // The cut counts encoded bytes: 02 00 00 10 ends on the escape in front of the length, so
         // the host is left with half an escaped pair.
         EXPECT_EQ(in.bytes,
                   Bytes(kStatusOnly.begin(), kStatusOnly.begin() + 4));
         EXPECT_TRUE(in.hung_up);
     }},
    {"vanish_when_idle", Step::reply(0x1D, 0).then_vanish(50ms), 0,
     [](const Host::Input &in) {
         EXPECT_EQ(in.bytes, kStatusOnly);
         EXPECT_TRUE(in.hung_up);
     }},
};

TEST(WireBed, ShapesTheAnswerAsTheStepSays) {
    for (const auto &c : kShapes) {
        SCOPED_TRACE(c.name);
        ScriptedReader bed{c.step};
        Host host(bed.port());
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host.request(0x1D, kBeep));
        // The 400 ms of quiet must outlast the 50 ms pauses in the rows that wait for 0 frames.
        // Rows with a frame count ignore it, so the answer delayed by 300 ms is not missed.
        c.check(host.read_for(c.frames, 400ms));
        EXPECT_TRUE(bed.wait_answered(1));
    }
}

TEST(WireBed, LateAnswerIsNotThereEarly) {
    ScriptedReader bed{Step::reply(0x1D, 0).after(1500ms)};
    Host host(bed.port());
    ASSERT_TRUE(host.request(0x1D, kBeep));
    // The limit of 300 ms ends this read well before the answer is due at 1500 ms; the next read
    // then collects it.
    EXPECT_TRUE(host.read_for(0, 300ms, 300ms).bytes.empty());
    EXPECT_EQ(host.read_for(1).bytes, kStatusOnly);
}

TEST(WireBed, LateCopyArrivesAfterTheNextAnswer) {
    // The copy is due a second after the first reply. The host must get its second request
    // answered within that time, or the order checked below is reversed.
    ScriptedReader bed{Step::reply(0x1D, 0x00).late_copy(1000ms),
                       Step::reply(0x4B, 0x07)};
    Host host(bed.port());
    ASSERT_TRUE(host.request(0x1D, kBeep));
    ASSERT_EQ(Host::replies(host.read_for(1).bytes).size(), 1u);
    ASSERT_TRUE(host.request(0x4B, {0x04}));
    auto r = Host::replies(host.read_for(2).bytes);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 0x4B);
    EXPECT_EQ(r[0].status, 0x07);
    EXPECT_EQ(r[1].code, 0x1D); // the stale copy
}

TEST(WireBed, SendsUnpromptedAndRecordsBadFrames) {
    ScriptedReader bed;
    // With an empty script each request falls through to this answer, which is why the good
    // request below counts as unscripted.
    bed.otherwise(Step::answer(0x01));
    Host host(bed.port());
    bed.send({0x02, 0x00});
    // These two bytes open a frame without ending it, so the host reads until quiet instead of
    // counting frames.
    EXPECT_EQ(host.read_for(0).bytes, (Bytes{0x02, 0x00}));

    Bytes bad = encode_request(0x1D, kBeep);
    // Index 6 is the checksum, since nothing in 02 00 00 04 1D 0A 2B 03 is escaped. 2B becomes 2C,
    // which needs no escape either, so the frame stays well formed.
    bad[6] = static_cast<std::uint8_t>(bad[6] + 1);
    ASSERT_TRUE(host.write(bad));
    ASSERT_TRUE(host.request(0x1D, kBeep));
    ASSERT_TRUE(bed.wait_requests(1));
    auto r = Host::replies(host.read_for(1).bytes);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 0x01);
    auto frames = bed.bad_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].error, FrameError::bad_checksum);
    // The damaged frame is recorded apart: it counts neither as a request nor as an unscripted
    // one.
    EXPECT_EQ(bed.requests().size(), 1u);
    EXPECT_EQ(bed.unscripted(), 1u);
}

TEST(WireBed, ListsRequestsThatDifferFromTheScript) {
    ScriptedReader bed{Step::answer().expecting(0x1D, kBeep),
                       Step::answer().expecting(0x1D, kBeep),
                       Step::answer().expecting(0x4B)};
    Host host(bed.port());
    ASSERT_TRUE(host.request(0x1D, kBeep));
    ASSERT_TRUE(host.request(0x1D, {0x0B}));
    ASSERT_TRUE(host.request(0x4C, {0x04}));
    // Every step is carried out, matching or not.
    EXPECT_EQ(Host::replies(host.read_for(3).bytes).size(), 3u);
    // Request 1 matches and leaves no entry; numbering starts at 1. The third step names no
    // payload, so its message gives an expected code alone.
    EXPECT_EQ(bed.mismatches(),
              (std::vector<std::string>{
                  "request 2: expected code 1d payload 0a, got code 1d "
                  "payload 0b",
                  "request 3: expected code 4b, got code 4c payload 04"}));
}

TEST(WireBed, ServesOneHostAfterAnother) {
    ScriptedReader bed{Step::answer(), Step::answer()};
    for (int round = 0; round < 2; ++round) {
        // The host closes its end when the round finishes. The reader must outlast that and go on
        // to the next step for the next host.
        Host host(bed.port());
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host.request(0x1D, kBeep));
        EXPECT_EQ(host.read_for(1).bytes, kStatusOnly) << "round " << round;
    }
    EXPECT_EQ(bed.remaining(), 0u);
}

TEST(WireBed, ReadsTheSpeedTheHostSetThroughTheMaster) {
    PtyPair pair;
    // Taken before any host opens the slave, so the later change to 115200 can be put down to the
    // host.
    EXPECT_EQ(pair.slave_baud(), 19200u);
    Host host(pair.slave_path(), B115200);
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(pair.slave_baud(), 115200u);
}

TEST(WireBed, VanishOnDemandHangsUpTheHost) {
    ScriptedReader bed;
    Host host(bed.port());
    // The host must be open before this call, or there would be nobody to see the hang-up.
    bed.vanish();
    EXPECT_TRUE(host.read_for(0, 2000ms).hung_up);
    EXPECT_TRUE(bed.wait_vanished());
}

} // namespace
} // namespace corvex::sim
