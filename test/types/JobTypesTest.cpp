/*
 * Checks how job IDs, job dependencies and submit priorities are read from text and JSON, written
 * back and shown, and how enumeration values are stepped by position. Conversions return a Result,
 * and shown or failure flattens it to one string, so a table row can hold either the value or the
 * error text. J turns a row's text into a JSON value and throws when it is not JSON, so a
 * malformed row cannot pass as a refused value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Types.hpp"
#include "TestUtil.hpp"

namespace corvel {
namespace {

using test::failure;
using test::J;

// The "=" marks success, so a valid ID cannot be mistaken for an error text: 42 becomes "=42",
// while a failure is its bare message.
std::string shown(const Result<JobId>& r) { return r.isOk() ? "=" + showInt(r.value().fromJobId) : r.error(); }

TEST(JobId, MakeFromIntegersAndTexts) {
  EXPECT_EQ(shown(makeJobId(0)), "=0");
  EXPECT_EQ(shown(makeJobId(-1)), "Invalid value for job ID ' -1'");
  struct Row {
    std::string text, expected;
  };
  // Reading and range checking are separate steps: "-42" is a good number that is then refused as
  // an ID, while "abc" never becomes a number. Blanks before the number are skipped, but one after
  // it is a leftover. "4.x" reads 4 and leaves ".x", whereas "4.5" is taken whole as one number
  // that is not an integer.
  const Row rows[] = {
      {"42", "=42"},
      {" 42", "=42"},
      {"-42", "Invalid value for job ID ' -42'"},
      {"abc", "parsing job id: cannot parse string 'abc'"},
      {"42x", "parsing job id: leftover characters when parsing '42x': 'x'"},
      {"42 ", "parsing job id: leftover characters when parsing '42 ': ' '"},
      {"", "parsing job id: cannot parse string ''"},
      {"(7)", "=7"},
      {" ( 7 ) ", "parsing job id: leftover characters when parsing ' ( 7 ) ': ' '"},
      {"(-7)", "Invalid value for job ID ' -7'"},
      {"0x1F", "=31"},
      {"0o17", "=15"},
      {"4.5", "parsing job id: cannot parse string '4.5'"},
      {"4e2", "parsing job id: cannot parse string '4e2'"},
      {"4.x", "parsing job id: leftover characters when parsing '4.x': '.x'"},
      {"(7", "parsing job id: cannot parse string '(7'"},
      // Beyond 64 bits the text is refused, never wrapped around.
      {"18446744073709551617", "parsing job id: cannot parse string '18446744073709551617'"},
  };
  for (const Row& r : rows) EXPECT_EQ(shown(makeJobIdS(r.text)), r.expected) << r.text;
}

TEST(JobId, ParseFromJSON) {
  struct Row {
    std::string json, expected;
  };
  // A JSON number is judged as an exact fraction in lowest terms: 1.2e1 is 12 and passes, 12.5 is
  // 25/2 and fails with that fraction in the message. This test comes before the sign test, so
  // -1.5 is reported as fractional, not as negative. 1e30 is whole but does not fit in 64 bits.
  const Row rows[] = {
      {"12", "=12"},
      {"12.0", "=12"},
      {"1.2e1", "=12"},
      {R"("12")", "=12"},
      {"12.5", "Got fractional job ID from master daemon?! Value:25 % 2"},
      {"-1.5", "Got fractional job ID from master daemon?! Value:(-3) % 2"},
      {"-0.4", "Got fractional job ID from master daemon?! Value:(-2) % 5"},
      {"-3", "Invalid value for job ID ' -3'"},
      {R"("-3")", "Invalid value for job ID ' -3'"},
      {"1e30", "Unable to read Int"},
  };
  for (const Row& r : rows) EXPECT_EQ(shown(parseJobId(J(r.json))), r.expected) << r.json;
  // rfind with start 0 can match only at the front, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(failure(parseJobId(J("null"))).rfind("Wrong type/value for job id: ", 0), 0u);
  EXPECT_EQ(failure(parseJobId(J("[1]"))).rfind("Wrong type/value for job id: ", 0), 0u);
  EXPECT_EQ(encodeJSON(showJSON(JobId{5})), "5");
  EXPECT_EQ(failure(readJSONs<JobId>(J("[1,-2,3]"))), "Invalid value for job ID ' -2'");
  EXPECT_EQ(failure(readJSONs<JobId>(J(R"("1")"))), "Unable to read list");
}

TEST(JobId, DisplayText) {
  EXPECT_EQ(show(JobId{5}), "JobId {fromJobId = 5}");
  std::string s;
  // showsPrec appends to the string, and at precedence 11, that of a constructor argument, the
  // record form is put in parentheses.
  showsPrec(11, JobId{5}, s);
  EXPECT_EQ(s, "(JobId {fromJobId = 5})");
}

// off must be below zero: mkNegative refuses other numbers, and value() is taken without looking
// at the Result.
JobDependency rel(int64_t off, std::vector<FinalizedJobStatus> sts) {
  return JobDependency{JobDepRelative(mkNegative(off).value()), std::move(sts)};
}
// The ID goes in without the check that makeJobId does, so the caller must pass a number from zero
// up.
JobDependency abs(int64_t id, std::vector<FinalizedJobStatus> sts) {
  return JobDependency{JobDepAbsolute(JobId{id}), std::move(sts)};
}
constexpr auto Success = FinalizedJobStatus::JobStatusSuccessful;
constexpr auto Failed = FinalizedJobStatus::JobStatusFailed;
constexpr auto Canceled = FinalizedJobStatus::JobStatusCanceled;

TEST(JobDependency, WireForm) {
  EXPECT_EQ(encodeJSON(showJSON(rel(-1, {Success, Failed}))), R"([-1,["success","error"]])");
  EXPECT_EQ(encodeJSON(showJSON(abs(1234, {Success}))), R"([1234,["success"]])");
  EXPECT_EQ(readJSON<JobDependency>(J(R"([-1, ["success","error"]])")),
            Result<JobDependency>::ok(rel(-1, {Success, Failed})));
  EXPECT_EQ(readJSON<JobDependency>(J("[3, []]")), Result<JobDependency>::ok(abs(3, {})));
  // The repeated Canceled must survive the round trip: the statuses are a list, not a set.
  for (const auto& d : {rel(-2, {Failed}), abs(0, {}), abs(7, {Canceled, Canceled})})
    EXPECT_EQ(readJSON<JobDependency>(showJSON(d)), Result<JobDependency>::ok(d));
}

TEST(JobDependency, Reading) {
  struct Row {
    std::string json, expected;
  };
  // The first element is rounded, halves to the even neighbour, and a result below zero makes it
  // relative: both -2.5 and -1.5 give -2. Otherwise the original value goes to the job ID reader,
  // so -0.5, which rounds to 0, is refused as the fraction -1/2. A text skips the relative form,
  // so "-3" is a negative job ID. The ID is read before the statuses, hence [null, 1] complains
  // about null.
  const Row rows[] = {
      {"[-3, []]", "JobDependency (JobDepRelative (Negative {fromNegative = -3})) []"},
      {"[-2.5, []]", "JobDependency (JobDepRelative (Negative {fromNegative = -2})) []"},
      {"[-1.5, []]", "JobDependency (JobDepRelative (Negative {fromNegative = -2})) []"},
      {"[0, []]", "JobDependency (JobDepAbsolute (JobId {fromJobId = 0})) []"},
      {R"(["5", []])", "JobDependency (JobDepAbsolute (JobId {fromJobId = 5})) []"},
      {R"(["-3", []])", "Invalid value for job ID ' -3'"},
      {"[-0.4, []]", "Got fractional job ID from master daemon?! Value:(-2) % 5"},
      {"[-0.5, []]", "Got fractional job ID from master daemon?! Value:(-1) % 2"},
      {"[3.5, []]", "Got fractional job ID from master daemon?! Value:7 % 2"},
      {"[5]", "Unable to read Pair"},
      {"[5, [], 1]", "Unable to read Pair"},
      {"{}", "Unable to read Pair"},
      {"null", "Unable to read Pair"},
      {R"([3, "success"])", "Unable to read list"},
      {R"([3, ["done"]])", R"(Invalid string value for type FinalizedJobStatus: "done")"},
      {R"([3, ["queued"]])", R"(Invalid string value for type FinalizedJobStatus: "queued")"},
      {"[null, 1]", "Wrong type/value for job id: JSNull"},
  };
  for (const Row& r : rows) {
    auto got = readJSON<JobDependency>(J(r.json));
    EXPECT_EQ(got.isOk() ? show(got.value()) : got.error(), r.expected) << r.json;
  }
}

TEST(JobDependency, DisplayAndOrder) {
  EXPECT_EQ(show(rel(-1, {Success, Failed})),
            "JobDependency (JobDepRelative (Negative {fromNegative = -1})) [JobStatusSuccessful,JobStatusFailed]");
  std::string s;
  showsPrec(11, abs(4, {}), s);
  EXPECT_EQ(s, "(JobDependency (JobDepAbsolute (JobId {fromJobId = 4})) [])");
  // Relative dependencies sort before absolute ones. With equal IDs the statuses decide: an empty
  // list comes first, and Canceled comes before Success.
  EXPECT_LT(rel(-5, {}), rel(-1, {}));
  EXPECT_LT(rel(-1, {}), abs(0, {}));
  EXPECT_LT(abs(3, {}), abs(3, {Canceled}));
  EXPECT_LT(abs(3, {Canceled}), abs(3, {Success}));
  EXPECT_NE(abs(3, {Success, Failed}), abs(3, {Failed, Success}));
  EXPECT_NE(rel(-1, {}), abs(0, {}));
}

TEST(JobDependency, AbsoluteResolution) {
  // The negative offset is added to the given ID: 10 - 2 gives 8. The sum then meets the job ID
  // check, so 2 - 2 = 0 passes and 1 - 2 = -1 fails.
  EXPECT_EQ(absoluteJobDependency(rel(-2, {Success}), JobId{10}),
            Result<JobDependency>::ok(abs(8, {Success})));
  EXPECT_EQ(absoluteJobDependency(rel(-2, {}), JobId{2}), Result<JobDependency>::ok(abs(0, {})));
  EXPECT_EQ(failure(absoluteJobDependency(rel(-2, {}), JobId{1})), "Invalid value for job ID ' -1'");
  EXPECT_EQ(absoluteJobDependency(abs(50, {Failed}), JobId{1}), Result<JobDependency>::ok(abs(50, {Failed})));
  // A sum below the 64-bit range is reported as the number it is, not wrapped around.
  EXPECT_EQ(failure(absoluteJobDependency(rel(INT64_MIN, {}), JobId{-1})),
            "Invalid value for job ID ' -9223372036854775809'");
  EXPECT_EQ(getJobIdFromDependency(abs(7, {})), std::vector<JobId>{JobId{7}});
  EXPECT_TRUE(getJobIdFromDependency(rel(-1, {})).empty());
}

TEST(SubmitPriority, NamesAndJSON) {
  for (auto p : enumAll<OpSubmitPriority>())
    EXPECT_EQ(parseSubmitPriority(fmtSubmitPriority(p)), Result<OpSubmitPriority>::ok(p));
  EXPECT_EQ(failure(parseSubmitPriority("High")), "Unknown priority 'High'");
  EXPECT_EQ(failure(parseSubmitPriority("")), "Unknown priority ''");
  EXPECT_EQ(failure(parseSubmitPriority(" low")), "Unknown priority ' low'");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<OpSubmitPriority>{OpSubmitPriority::OpPrioLow,
                                                               OpSubmitPriority::OpPrioHigh})),
            "[10,-10]");
  struct Row {
    std::string json, expected;
  };
  // The number is rounded, halves to even, and then looked up: 9.5 and 10.5 both give 10, but 1.5
  // gives 2, which is no priority. The two messages tell the stages apart: what is not a 64-bit
  // integer fails to read, while a readable number missing from the table is quoted after
  // rounding. 18446744073709551626 is 2^64 + 10, so wrapping would have made it OpPrioLow.
  const Row rows[] = {
      {"10", "=OpPrioLow"},
      {"10.4", "=OpPrioLow"},
      {"9.5", "=OpPrioLow"},
      {"10.5", "=OpPrioLow"},
      {"0.5", "=OpPrioNormal"},
      {"-9.5", "=OpPrioHigh"},
      {"-10.5", "=OpPrioHigh"},
      {"1.5", "Invalid string value for type OpSubmitPriority: 2"},
      {"5", "Invalid string value for type OpSubmitPriority: 5"},
      {"-1", "Invalid string value for type OpSubmitPriority: -1"},
      {R"("normal")", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      {R"("10")", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      {"null", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      // Beyond 64 bits: refused, not wrapped onto a priority.
      {"18446744073709551626", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
  };
  for (const Row& r : rows) {
    auto got = readJSON<OpSubmitPriority>(J(r.json));
    EXPECT_EQ(got.isOk() ? "=" + show(got.value()) : got.error(), r.expected) << r.json;
  }
  EXPECT_EQ(failure(readJSONs<OpSubmitPriority>(J(R"([0, 7, "x"])"))),
            "Invalid string value for type OpSubmitPriority: 7");
  // Position, not the integer form, orders and steps the priorities.
  EXPECT_LT(OpSubmitPriority::OpPrioLow, OpSubmitPriority::OpPrioHigh);
  // OpPrioHigh is at position 2 although its number is -10. In the same way 10 is the number of
  // OpPrioLow but not a position, so enumToEnum raises a programming error for it instead of
  // returning a Result.
  EXPECT_EQ(enumFromEnum(OpSubmitPriority::OpPrioHigh), 2);
  EXPECT_EQ(enumToEnum<OpSubmitPriority>(0), OpSubmitPriority::OpPrioLow);
  EXPECT_EQ(test::programmingError([] { enumToEnum<OpSubmitPriority>(10); }),
            "toEnum{OpSubmitPriority}: tag (10) is outside of enumeration's range (0,2)");
}

// Stepping by position, produced on demand; a zero step is unbounded.
TEST(Stepping, RangesFromTheTables) {
  using N = NICMode;
  // The expected ranges imply the order NMBridged, NMRouted, NMOvs, NMPool. Going up from NMOvs to
  // the earlier NMRouted gives nothing, while an equal start and end give one value.
  EXPECT_EQ(enumRangeFromTo(N::NMOvs, N::NMRouted).toVector(), std::vector<N>{});
  EXPECT_EQ(enumRangeFromTo(N::NMOvs, N::NMOvs).toVector(), std::vector<N>{N::NMOvs});
  // The first two values set the stride, negative when the second comes earlier, and the range
  // runs until it would leave the table: positions 0, 2 stop before 4, and 2, 1 go on to 0.
  EXPECT_EQ(enumRangeFromThen(N::NMBridged, N::NMOvs).toVector(), (std::vector<N>{N::NMBridged, N::NMOvs}));
  EXPECT_EQ(enumRangeFromThen(N::NMOvs, N::NMRouted).toVector(),
            (std::vector<N>{N::NMOvs, N::NMRouted, N::NMBridged}));
  EXPECT_EQ(enumRangeFromThen(N::NMPool, N::NMBridged).toVector(), (std::vector<N>{N::NMPool, N::NMBridged}));
  EXPECT_EQ(enumRangeFrom(N::NMPool).toVector(), std::vector<N>{N::NMPool});
  using J = JobStatus;
  // J now means JobStatus and hides the JSON helper in this test. The limit is included when the
  // stride lands on it.
  EXPECT_EQ(enumRangeFromThenTo(J::JOB_STATUS_QUEUED, J::JOB_STATUS_CANCELING, J::JOB_STATUS_ERROR).toVector(),
            (std::vector<J>{J::JOB_STATUS_QUEUED, J::JOB_STATUS_CANCELING, J::JOB_STATUS_CANCELED,
                            J::JOB_STATUS_ERROR}));
  using O = OpStatus;
  EXPECT_EQ(enumRangeFromThenTo(O::OP_STATUS_QUEUED, O::OP_STATUS_ERROR, O::OP_STATUS_RUNNING).toVector(),
            std::vector<O>{O::OP_STATUS_QUEUED});
  using L = ELogType;
  // The limit is on the opposite side of the start from the second value, so not even the start is
  // produced.
  EXPECT_TRUE(enumRangeFromThenTo(L::ELogMessageList, L::ELogMessage, L::ELogDelayTest).empty());
  // A zero step still heeds the limit: one before the start gives an empty range, while one after
  // it, as with NMPool below, repeats the start without end.
  EXPECT_TRUE(enumRangeFromThenTo(N::NMOvs, N::NMOvs, N::NMRouted).empty());

  auto forever = enumRangeFromThen(L::ELogMessage, L::ELogMessage);
  EXPECT_TRUE(forever.unbounded());
  int taken = 0;
  // Values are made one at a time, so the loop has to leave by itself; reaching 1000 shows that
  // the range did not run dry first.
  for (L x : forever) {
    EXPECT_EQ(x, L::ELogMessage);
    if (++taken == 1000) break;
  }
  EXPECT_EQ(taken, 1000);
  EXPECT_TRUE(enumRangeFromThenTo(N::NMOvs, N::NMOvs, N::NMPool).unbounded());
  EXPECT_NE(test::programmingError([&] { forever.toVector(); }), "");
}

}  // namespace
}  // namespace corvel
