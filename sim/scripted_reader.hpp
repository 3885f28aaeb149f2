// scripted_reader.hpp - a reader that follows a script: for every request
// it decodes, it carries out the next step. The test bed for the link: a
// test says what the reader answers, how and when, then drives the host and
// checks both what came back and what the reader received.
//
//   using namespace corvex::sim;
//   ScriptedReader bed;
//   bed.expect(Step::reply(0x15, 0x00));                // rfInitCom's speed
//   bed.expect(Step::reply(0x1D, 0x00).after(Millis(500)).trickle(1,
//                                                             Millis(20)));
//   bed.expect(Step::silence().expecting(0x4B, {0x04})); // host times out
//   bed.expect(Step::vanish());                         // device unplugged
//   ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), 0);
//   ...
//   EXPECT_TRUE(bed.wait_requests(2));
//   EXPECT_EQ(bed.requests()[1].code, 0x1D);
//   EXPECT_EQ(bed.received(), expected_bytes);
//   EXPECT_TRUE(bed.mismatches().empty()); // the expecting() checks
//
// Requests beyond the script get the fallback step (silence unless set by
// otherwise()) and are counted by unscripted(). Bytes can be sent at any
// time, unprompted, with send() (from Line), and the device can be made to
// vanish at any time with vanish().
#pragma once

#include "line.hpp"

#include <deque>
#include <initializer_list>
#include <string>

namespace corvex::sim {

// One step of a script: what to answer and how. Every modifier returns a
// changed copy, so steps read as one expression.
class Step {
  public:
    // A correct reply frame with this command code, status and data.
    static Step reply(std::uint8_t code, std::uint8_t status, Bytes data = {});
    // A reply that repeats the request's own command code.
    static Step answer(std::uint8_t status = 0, Bytes data = {});
    // These bytes exactly, framed or not.
    static Step raw(Bytes bytes);
    // No answer at all: the host waits for its timeout.
    static Step silence();
    // No answer: the device goes away (master closed) on this request.
    static Step vanish();

    // Wait this long before the first byte.
    Step after(Millis delay) const;
    // Write `bytes` bytes at a time with `gap` between the writes.
    Step trickle(std::size_t bytes, Millis gap) const;
    // Send these bytes just before the frame.
    Step noise(Bytes bytes) const;
    // Send the frame with its checksum off by one.
    Step bad_checksum() const;
    // Send the frame with this length byte instead of the right one.
    Step length(std::uint8_t value) const;
    // Put these values into the two address bytes.
    Step address(std::uint8_t first, std::uint8_t second) const;
    // Escape every byte between start and end byte.
    Step escape_all() const;
    // Send the frame twice in a row.
    Step twice() const;
    // Send one more copy of the frame `delay` after the first, while the
    // reader goes on serving (a stale reply).
    Step late_copy(Millis delay) const;
    // Send only the first `bytes` bytes of the frame, then vanish.
    Step cut_after(std::size_t bytes) const;
    // Vanish once the answer is out, `delay` after it.
    Step then_vanish(Millis delay = Millis(0)) const;
    // Send `bytes` unprompted, `delay` after the answer.
    Step then_send(Bytes bytes, Millis delay = Millis(0)) const;
    // Check the request this step answers: its code (and payload). A
    // request that differs is listed by ScriptedReader::mismatches(); the
    // step is carried out all the same.
    Step expecting(std::uint8_t code) const;
    Step expecting(std::uint8_t code, Bytes payload) const;

    // Why `request` is not the one this step expects ("" when it is).
    std::string check(const Request &request) const;

    // The plan of this step for `request`.
    Plan plan(const Request &request) const;

  private:
    // A copy of this step with `change` applied: the form of every modifier.
    template <class Change> Step with(Change change) const {
        Step step = *this;
        change(step);
        return step;
    }

    enum class Kind { reply, raw, silence, vanish };
    Kind kind_ = Kind::silence;
    std::optional<std::uint8_t> code_;
    Reply reply_;
    Bytes raw_;
    Shape shape_;
    std::vector<std::pair<Millis, Bytes>> unprompted_;
    std::optional<std::uint8_t> expected_code_;
    std::optional<Bytes> expected_payload_;
};

class ScriptedReader : public Line {
  public:
    explicit ScriptedReader(LineOptions options = {});
    explicit ScriptedReader(std::initializer_list<Step> script,
                            LineOptions options = {});
    ~ScriptedReader() override;

    // Appends a step to the script. Any thread, any time.
    void expect(Step step);
    // The step for requests beyond the script.
    void otherwise(Step step);
    // Requests that found the script exhausted.
    std::size_t unscripted() const;
    // Steps not yet used.
    std::size_t remaining() const;
    // One line per request that did not match its step's expecting().
    std::vector<std::string> mismatches() const;

  protected:
    Plan respond(const Request &request, std::size_t index) override;

  private:
    mutable std::mutex script_mutex_;
    std::deque<Step> script_;
    Step fallback_ = Step::silence();
    std::size_t unscripted_ = 0;
    std::vector<std::string> mismatches_;
};

} // namespace corvex::sim
