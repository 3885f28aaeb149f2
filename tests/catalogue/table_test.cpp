// table_test.cpp - every row of the catalogue table run through the same
// cases against the scripted reader: the exact request, success, a failing
// status with data behind it, a broken reply, replies of the wrong size, and
// no open port.
#include "bed.hpp"
#include "rows.hpp"

#include <vector>

namespace corvex::test {
namespace {

// Reply data for a data reply: bytes the line must escape, and bytes that
// look like framing once decoded.
const Bytes kSomeData = {0x90, 0x00, 0x02, 0x10, 0x03, 0x5A};

Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return out;
}

// The data a successful reply of this row's shape carries.
Bytes good_data(const Shape &shape) {
    switch (shape.kind) {
    case Kind::status_only:
        return {};
    case Kind::data:
        return kSomeData;
    case Kind::fixed:
        return pattern(shape.count);
    }
    return {};
}

std::vector<Row> rows_of(Kind kind) {
    std::vector<Row> out;
    for (const Row &row : kRows) {
        if (row.shape.kind == kind) {
            out.push_back(row);
        }
    }
    return out;
}

std::string name_of(const ::testing::TestParamInfo<Row> &info) {
    return info.param.name;
}

// Runs one row against `step` with its inputs in guarded memory and fresh
// canary-filled outputs.
struct RowRun {
    Exchange e;
    Outputs outputs;
};

RowRun run_row(const Row &row, const Step &step) {
    const GuardedInput in(hex(row.input));
    const GuardedInput in2(hex(row.input2));
    RowRun r;
    const Io io{in.get(), in2.get(), r.outputs.data(), r.outputs.length()};
    r.e = exchange(step, [&] { return row.call(io); });
    return r;
}

// The row's request went out exactly, once, and used its script step.
void expect_request(const Row &row, const Exchange &e) {
    EXPECT_EQ(to_hex(e.line), to_hex(hex(row.frame)));
    EXPECT_EQ(e.unscripted, 0u) << "more than one request went out";
    EXPECT_EQ(e.left, 0u) << "no request went out";
}

// What a successful call leaves in the outputs for reply data `payload`.
void expect_written(const Row &row, const RowRun &r, const Bytes &payload) {
    if (row.shape.kind == Kind::status_only) {
        EXPECT_TRUE(r.outputs.untouched());
        return;
    }
    const auto length = row.shape.reports_length
                            ? static_cast<std::uint8_t>(payload.size())
                            : Outputs::kLengthCanary;
    EXPECT_TRUE(r.outputs.holds(payload, length));
}

class EveryRow : public ::testing::TestWithParam<Row> {};

TEST_P(EveryRow, SendsItsFrameAndHandsBackThePayload) {
    const Row &row = GetParam();
    const Bytes payload = good_data(row.shape);
    const RowRun r = run_row(row, Step::answer(0x00, payload));
    expect_request(row, r.e);
    EXPECT_EQ(r.e.result, CORVEX_OK);
    expect_written(row, r, payload);
}

TEST_P(EveryRow, FailingStatusCopiesNothingEvenWithDataBehindIt) {
    const Row &row = GetParam();
    for (const std::uint8_t status :
         {std::uint8_t{0x01}, std::uint8_t{0x10}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(status);
        Bytes payload = good_data(row.shape);
        if (payload.empty()) {
            payload = kSomeData;
        }
        const RowRun r = run_row(row, Step::answer(status, payload));
        expect_request(row, r.e);
        EXPECT_EQ(r.e.result, CORVEX_ERR_STATUS);
        EXPECT_TRUE(r.outputs.untouched());
        // The failed reply itself stays readable.
        EXPECT_EQ(cReceBuf[4], status);
    }
}

TEST_P(EveryRow, LinkFailureChangesNothing) {
    const Row &row = GetParam();
    const Bytes before(cReceBuf, cReceBuf + sizeof cReceBuf);
    const Bytes payload = good_data(row.shape);
    const RowRun r = run_row(row, Step::answer(0x00, payload).bad_checksum());
    expect_request(row, r.e);
    EXPECT_EQ(r.e.result, CORVEX_ERR_LINK);
    EXPECT_TRUE(r.outputs.untouched());
    EXPECT_TRUE(Bytes(cReceBuf, cReceBuf + sizeof cReceBuf) == before)
        << "the rejected reply reached cReceBuf";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryRow, ::testing::ValuesIn(kRows),
                         name_of);

class StatusOnlyRow : public ::testing::TestWithParam<Row> {};

TEST_P(StatusOnlyRow, IgnoresDataInTheReply) {
    const Row &row = GetParam();
    for (const Bytes &extra : {kSomeData, pattern(CORVEX_MAX_REPLY_DATA)}) {
        const RowRun r = run_row(row, Step::answer(0x00, extra));
        expect_request(row, r.e);
        EXPECT_EQ(r.e.result, CORVEX_OK);
        EXPECT_TRUE(r.outputs.untouched());
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, StatusOnlyRow,
                         ::testing::ValuesIn(rows_of(Kind::status_only)),
                         name_of);

class DataRow : public ::testing::TestWithParam<Row> {};

TEST_P(DataRow, NoPayloadIsALengthErrorAndCopiesNothing) {
    const Row &row = GetParam();
    const RowRun r = run_row(row, Step::answer(0x00));
    expect_request(row, r.e);
    EXPECT_EQ(r.e.result, CORVEX_ERR_REPLY_LENGTH);
    EXPECT_TRUE(r.outputs.untouched());
    EXPECT_EQ(cReceBuf[2], 3) << "cReceBuf does not hold the empty reply";
}

TEST_P(DataRow, CopiesAnyPayloadWholeUpToTheLargest) {
    const Row &row = GetParam();
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{CORVEX_MAX_REPLY_DATA}}) {
        SCOPED_TRACE(n);
        const Bytes payload = pattern(n);
        const RowRun r = run_row(row, Step::answer(0x00, payload));
        expect_request(row, r.e);
        EXPECT_EQ(r.e.result, CORVEX_OK);
        expect_written(row, r, payload);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, DataRow,
                         ::testing::ValuesIn(rows_of(Kind::data)), name_of);

class FixedRow : public ::testing::TestWithParam<Row> {};

TEST_P(FixedRow, AnyOtherCountIsALengthError) {
    const Row &row = GetParam();
    const std::size_t k = row.shape.count;
    // One too few, one too many, none, the other fixed counts, the most.
    for (const std::size_t n :
         {k - 1, k + 1, std::size_t{0}, std::size_t{4}, std::size_t{16},
          std::size_t{48}, std::size_t{CORVEX_MAX_REPLY_DATA}}) {
        if (n == k) {
            continue;
        }
        SCOPED_TRACE(n);
        const RowRun r = run_row(row, Step::answer(0x00, pattern(n)));
        expect_request(row, r.e);
        EXPECT_EQ(r.e.result, CORVEX_ERR_REPLY_LENGTH);
        EXPECT_TRUE(r.outputs.untouched());
        EXPECT_EQ(cReceBuf[2], n + 3) << "cReceBuf does not hold the reply";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FixedRow,
                         ::testing::ValuesIn(rows_of(Kind::fixed)), name_of);

// With no port every row returns -4 before it touches caller memory: every
// pointer it gets traps on access, and the line stays quiet until the port
// is opened again.
TEST(NoPort, EveryRowRefusesWithoutTouchingMemoryOrTheLine) {
    Bed &bed = Bed::get();
    ASSERT_EQ(rfClosePort(), CORVEX_OK);
    ASSERT_EQ(fd, 0);
    const std::size_t mark = bed.mark();
    const Globals before;
    const NoAccess trap;
    const Io io{trap.get(), trap.get(), trap.get(), trap.get()};
    for (const Row &row : kRows) {
        EXPECT_EQ(row.call(io), CORVEX_ERR_NO_PORT) << row.name;
    }
    EXPECT_TRUE(Globals{} == before) << "a library buffer changed";
    ASSERT_EQ(bed.open(), CORVEX_OK);
    EXPECT_EQ(to_hex(bed.since(mark)), to_hex(hex(Bed::kSpeedFrame)));
}

} // namespace
} // namespace corvex::test

int main(int argc, char **argv) {
    return corvex::test::run_tests_on_bed(argc, argv);
}
