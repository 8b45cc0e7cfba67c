/*
 * Checks what the enumeration declaration macros generate, on small enumerations with text or
 * integer raw values. Static assertions settle at compile time which traits, types and bounds a
 * declaration yields; the tests then cover stepping, ranges, ordering, text form, raw conversion
 * and JSON. A case has three faces that the checks keep apart: its position in the declaration,
 * its name and its raw value. Stepping, ranges and comparison go by position, the debug text by
 * name, and JSON by raw value. Most tests are tables of an input and its expected text, with
 * failures turned into text so that both outcomes compare alike.
 */
#include "Corvel/THH/Enum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Show.hpp"

namespace corvel::enumtest {

// Small enumerations of the test's own, shaped like the system's.
#define DISK_CASES(X)                                                                         \
  X(DTDiskless, "diskless") X(DTFile, "file") X(DTSharedFile, "sharedfile") X(DTPlain, "plain") \
  X(DTBlock, "blockdev") X(DTDrbd8, "drbd") X(DTRbd, "rbd") X(DTExt, "ext") X(DTGluster, "gluster")
// The order of this list is part of the tests: positions run from DTDiskless at 0 to DTGluster at
// 8, and the range tables below are written in those numbers. A case inserted in the middle shifts
// them.
CORVEL_DECLARE_ENUM_TEXT(DiskTemplate, diskTemplate, DISK_CASES)
CORVEL_ENUM_JSON(DiskTemplate)

#define MIGRATION_CASES(X) X(MigrationLive, "live") X(MigrationNonLive, "non-live")
CORVEL_DECLARE_ENUM_TEXT(MigrationMode, migrationMode, MIGRATION_CASES)

inline constexpr int64_t priorityLow = 10;
inline constexpr int64_t priorityNormal = 0;
// Raw values fall while positions rise: low is 10 at position 0, high is -10 at position 2. A
// comparison by raw value would therefore give the opposite order and be noticed.
inline constexpr int64_t priorityHigh = -10;
#define PRIO_CASES(X) X(OpPrioLow, priorityLow) X(OpPrioNormal, priorityNormal) X(OpPrioHigh, priorityHigh)
CORVEL_DECLARE_ENUM_INT(OpSubmitPriority, opSubmitPriority, PRIO_CASES)
CORVEL_ENUM_JSON(OpSubmitPriority)

#define TIMEOUT_CASES(X) \
  X(Urgent, 60) X(Fast, 300) X(Normal, 900) X(Slow, 3600) X(FourHours, 14400) X(OneDay, 86400)
CORVEL_DECLARE_ENUM_INT_LITERALS(RpcTimeout, rpcTimeout, TIMEOUT_CASES)

// Two cases share a raw value: reading it back gives the earlier one.
#define DUP_CASES(X) X(DupFirst, "same") X(DupSecond, "same") X(DupOther, "other")
CORVEL_DECLARE_ENUM_TEXT(Dup, dup, DUP_CASES)

enum class Plain { A, B };

}  // namespace corvel::enumtest

namespace corvel {
namespace {

using namespace enumtest;

// The requires expression turns a missing or unusable ShowTraits member into false instead of a
// compile error, which lets the assertions below check that Plain has no text form.
template <class E>
constexpr bool hasTextForm = requires(const E& e, std::string& out) { ShowTraits<E>::showsPrec(0, e, out); };

// What a declaration yields and what it leaves out.
static_assert(DeclaredEnum<DiskTemplate> && DeclaredEnum<RpcTimeout>);
static_assert(!DeclaredEnum<Plain> && !DeclaredEnum<int>);
static_assert(EnumWithJSON<DiskTemplate> && EnumWithJSON<OpSubmitPriority>);
// Both are declared enumerations, but neither has a CORVEL_ENUM_JSON line; the JSON form has to be
// asked for separately.
static_assert(!EnumWithJSON<RpcTimeout> && !EnumWithJSON<MigrationMode>);
static_assert(hasTextForm<DiskTemplate> && !hasTextForm<Plain>);
static_assert(std::is_same_v<decltype(diskTemplateToRaw(DiskTemplate::DTPlain)), std::string>);
static_assert(std::is_same_v<decltype(opSubmitPriorityToRaw(OpSubmitPriority::OpPrioLow)), int64_t>);
// Reading a raw value can fail and so gives a Result, while writing one gives the plain string or
// int64_t.
static_assert(std::is_same_v<decltype(rpcTimeoutFromRaw(60)), Result<RpcTimeout>>);
// The per-case constants of an integer-literal declaration.
static_assert(Urgent == 60 && Fast == 300 && Normal == 900 && Slow == 3600 && FourHours == 14400 &&
              OneDay == 86400);
static_assert(EnumTraits<DiskTemplate>::typeName == "DiskTemplate" && !EnumTraits<DiskTemplate>::isInt);
static_assert(enumCount<DiskTemplate> == 9 && enumFromEnum(DiskTemplate::DTGluster) == 8);
// The bounds are the first and last declared cases, so the minimum here is the case with the
// largest raw value, 10.
static_assert(enumMinBound<OpSubmitPriority>() == OpSubmitPriority::OpPrioLow);
static_assert(enumMaxBound<OpSubmitPriority>() == OpSubmitPriority::OpPrioHigh);

// Runs a step that should fail and gives its message. Just ProgrammingError is caught; another
// exception type escapes and fails the calling test. The fixed text for a normal return matches no
// expected message, so a step that wrongly succeeds shows up in the comparison.
std::string fatalText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgrammingError& e) {
    return e.what();
  }
  return "(no failure)";
}

// The range in a message runs from 0 to the count less one: (0,8) for nine cases, (0,1) for two.
// INT64_MIN checks that the index is tested at full width: its low 32 bits are all zero, so
// narrowing it first would turn it into the valid position 0.
TEST(EnumTest, FatalStepTexts) {
  struct Case {
    std::function<void()> op;
    const char* text;
  } cases[] = {
      {[] { enumToEnum<DiskTemplate>(-1); },
       "toEnum{DiskTemplate}: tag (-1) is outside of enumeration's range (0,8)"},
      {[] { enumToEnum<DiskTemplate>(9); },
       "toEnum{DiskTemplate}: tag (9) is outside of enumeration's range (0,8)"},
      {[] { enumToEnum<MigrationMode>(2); },
       "toEnum{MigrationMode}: tag (2) is outside of enumeration's range (0,1)"},
      {[] { enumToEnum<MigrationMode>(INT64_MIN); },
       "toEnum{MigrationMode}: tag (-9223372036854775808) is outside of enumeration's range (0,1)"},
      {[] { enumSucc(DiskTemplate::DTGluster); },
       "succ{DiskTemplate}: tried to take `succ' of last tag in enumeration"},
      {[] { enumPred(OpSubmitPriority::OpPrioLow); },
       "pred{OpSubmitPriority}: tried to take `pred' of first tag in enumeration"},
  };
  for (const auto& c : cases) EXPECT_EQ(fatalText(c.op), c.text);
}

TEST(EnumTest, StepsWithinRange) {
  EXPECT_EQ(enumToEnum<DiskTemplate>(0), DiskTemplate::DTDiskless);
  EXPECT_EQ(enumToEnum<DiskTemplate>(8), DiskTemplate::DTGluster);
  EXPECT_EQ(enumSucc(DiskTemplate::DTExt), DiskTemplate::DTGluster);
  // A step moves one case, whatever the distance between raw values: from 300 back to 60 here.
  EXPECT_EQ(enumPred(RpcTimeout::Fast), RpcTimeout::Urgent);
}

// Turns cases into positions, so that expected ranges can be written as short lists of numbers.
std::vector<int> indices(const std::vector<DiskTemplate>& xs) {
  std::vector<int> out;
  for (auto x : xs) out.push_back(enumFromEnum(x));
  return out;
}

// With a second case given, the step is the difference of the first two positions, and it may be
// negative. From 1 and 3 the range is 1, 3, 5, 7, as 9 is past the end; from 3 and 1 it is 3, 1,
// as the next would be -1. A limit on the wrong side of the start gives an empty range: 3, 5 up to
// 1, or 3, 1 down to 7. A zero step is empty too when the limit lies below the start.
TEST(EnumTest, Ranges) {
  using D = DiskTemplate;
  struct Case {
    std::vector<D> got;
    std::vector<int> want;
  } cases[] = {
      {enumAll<D>(), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {enumFrom(D::DTExt), {7, 8}},
      {enumFromTo(D::DTFile, D::DTPlain), {1, 2, 3}},
      {enumFromTo(D::DTPlain, D::DTFile), {}},
      {enumFromThen(D::DTDiskless, D::DTSharedFile), {0, 2, 4, 6, 8}},
      {enumFromThen(D::DTFile, D::DTPlain), {1, 3, 5, 7}},
      {enumFromThen(D::DTGluster, D::DTRbd), {8, 6, 4, 2, 0}},
      {enumFromThen(D::DTPlain, D::DTFile), {3, 1}},
      {enumFromThenTo(D::DTDiskless, D::DTPlain, D::DTRbd), {0, 3, 6}},
      {enumFromThenTo(D::DTGluster, D::DTExt, D::DTDrbd8), {8, 7, 6, 5}},
      {enumFromThenTo(D::DTPlain, D::DTDrbd8, D::DTFile), {}},
      {enumFromThenTo(D::DTPlain, D::DTFile, D::DTExt), {}},
      {enumFromThenTo(D::DTPlain, D::DTPlain, D::DTFile), {}},
  };
  // The rows have no names, so a failure prints the row's index.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(indices(cases[i].got), cases[i].want) << i;
  // A step of zero never ends: refused rather than looping.
  EXPECT_NE(fatalText([] { enumFromThen(D::DTPlain, D::DTPlain); }), "(no failure)");
}

TEST(EnumTest, OrderFollowsDeclarationNotRawValue) {
  EXPECT_LT(OpSubmitPriority::OpPrioLow, OpSubmitPriority::OpPrioHigh);
  EXPECT_EQ(std::max(DiskTemplate::DTDiskless, DiskTemplate::DTGluster), DiskTemplate::DTGluster);
  std::vector<DiskTemplate> xs = {DiskTemplate::DTRbd, DiskTemplate::DTBlock, DiskTemplate::DTDiskless};
  std::sort(xs.begin(), xs.end());
  // Sorting by raw text would put "blockdev" before "diskless" and give 4, 0, 6 instead.
  EXPECT_EQ(indices(xs), (std::vector<int>{0, 4, 6}));
}

TEST(EnumTest, TextFormIsTheCaseName) {
  EXPECT_EQ(show(DiskTemplate::DTPlain), "DTPlain");
  EXPECT_EQ(diskTemplateToRaw(DiskTemplate::DTPlain), "plain");
  std::string out;
  // The name is appended to the string and gets no brackets, even at precedence 11.
  showsPrec(11, RpcTimeout::FourHours, out);
  EXPECT_EQ(out, "FourHours");
  EXPECT_EQ(show(std::vector<DiskTemplate>{DiskTemplate::DTPlain, DiskTemplate::DTDrbd8}), "[DTPlain,DTDrbd8]");
  EXPECT_EQ(show(std::vector<DiskTemplate>{}), "[]");
}

// Matching is exact: a different letter case or a space at either end is refused, and the message
// quotes the input in escaped form.
TEST(EnumTest, FromRawTexts) {
  // The last rows check the escapes. The bytes c3 a9 are one UTF-8 character, number 233, and the
  // \& after it keeps the following digit 1 from being read as part of the number. In the same way
  // \SO\&H stays apart from \SOH, which is a different control character. The input literal is
  // split before its "1" because a C++ hex escape would otherwise take in that digit.
  struct Case {
    std::string input;
    const char* want;  // case name, or the failure text
  } cases[] = {
      {"plain", "DTPlain"},
      {"drbd", "DTDrbd8"},
      {"Plain", "Invalid string value for type DiskTemplate: \"Plain\""},
      {"", "Invalid string value for type DiskTemplate: \"\""},
      {" plain", "Invalid string value for type DiskTemplate: \" plain\""},
      {"plain ", "Invalid string value for type DiskTemplate: \"plain \""},
      {"a\"b", "Invalid string value for type DiskTemplate: \"a\\\"b\""},
      {"x\xc3\xa9" "1", "Invalid string value for type DiskTemplate: \"x\\233\\&1\""},
      {"\x0eH\\", "Invalid string value for type DiskTemplate: \"\\SO\\&H\\\\\""},
  };
  for (const auto& c : cases) {
    auto r = diskTemplateFromRaw(c.input);
    EXPECT_EQ(r.isOk() ? show(r.value()) : r.error(), c.want) << c.input;
  }
  // A shared raw value cannot make the round trip: DupSecond writes "same", which reads back as
  // DupFirst.
  EXPECT_EQ(dupFromRaw("same").value(), Dup::DupFirst);
}

TEST(EnumTest, FromRawIntegers) {
  EXPECT_EQ(rpcTimeoutFromRaw(3600).value(), RpcTimeout::Slow);
  // A value between the declared ones is refused, not moved to the nearest, 60. The message says
  // "string value" for integers as well.
  EXPECT_EQ(rpcTimeoutFromRaw(61).error(), "Invalid string value for type RpcTimeout: 61");
  EXPECT_EQ(opSubmitPriorityFromRaw(-10).value(), OpSubmitPriority::OpPrioHigh);
  EXPECT_EQ(opSubmitPriorityFromRaw(0).value(), OpSubmitPriority::OpPrioNormal);
  EXPECT_EQ(opSubmitPriorityFromRaw(-5).error(), "Invalid string value for type OpSubmitPriority: -5");
  EXPECT_EQ(rpcTimeoutToRaw(RpcTimeout::OneDay), 86400);
  // These round trips hold because no two cases of either enumeration share a raw value.
  for (auto p : enumAll<OpSubmitPriority>()) EXPECT_EQ(opSubmitPriorityFromRaw(opSubmitPriorityToRaw(p)).value(), p);
  for (auto d : enumAll<DiskTemplate>()) EXPECT_EQ(diskTemplateFromRaw(diskTemplateToRaw(d)).value(), d);
}

TEST(EnumTest, JSONForm) {
  EXPECT_EQ(encodeJSON(showJSON(DiskTemplate::DTDrbd8)), "\"drbd\"");
  EXPECT_EQ(encodeJSON(showJSON(OpSubmitPriority::OpPrioHigh)), "-10");
  // The list form writes each element's raw value and keeps repeats.
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<OpSubmitPriority>{OpSubmitPriority::OpPrioLow,
                                                               OpSubmitPriority::OpPrioLow})),
            "[10,10]");
  for (auto d : enumAll<DiskTemplate>()) EXPECT_EQ(readJSON<DiskTemplate>(showJSON(d)).value(), d);
  for (auto p : enumAll<OpSubmitPriority>()) EXPECT_EQ(readJSON<OpSubmitPriority>(showJSON(p)).value(), p);
}

template <class E>
std::string readText(const char* json) {
  auto v = parseJSON(json);
  // The prefix tells a mistyped table entry, which is not JSON at all, from a well-formed value
  // that the enumeration refuses.
  if (v.isBad()) return "bad test input: " + v.error();
  auto r = readJSON<E>(v.value());
  return r.isOk() ? show(r.value()) : r.error();
}

// The same for a whole list, where one bad element makes the result a failure text instead of a
// shorter list.
template <class E>
std::string readListText(const char* json) {
  auto v = parseJSON(json);
  if (v.isBad()) return "bad test input: " + v.error();
  auto r = readJSONs<E>(v.value());
  return r.isOk() ? show(r.value()) : r.error();
}

// Two failures are kept apart: a JSON value of the wrong kind gives "Can't parse value", one of
// the right kind that matches no case gives "Invalid string value". A string may also be written
// as an array of one-character strings, so "dr" as an element is refused.
TEST(EnumTest, JSONReading) {
  struct Case {
    const char* json;
    const char* want;
  } disk[] = {
      {R"("drbd")", "DTDrbd8"},
      {R"("Drbd")", R"(Invalid string value for type DiskTemplate: "Drbd")"},
      {R"(["d","r","b","d"])", "DTDrbd8"},
      {R"(["dr"])", "Can't parse value for 'DiskTemplate': Unable to read Char"},
      {R"([])", R"(Invalid string value for type DiskTemplate: "")"},
      {"null", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"true", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {"5", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {R"({"a":"plain"})", "Can't parse value for 'DiskTemplate': Unable to read String"},
  }, prio[] = {
      {"10", "OpPrioLow"},
      {"9.6", "OpPrioLow"},
      {"0.5", "OpPrioNormal"},
      {"-10", "OpPrioHigh"},
      {"-9.5", "OpPrioHigh"},
      {"1", "Invalid string value for type OpSubmitPriority: 1"},
      {"1.5", "Invalid string value for type OpSubmitPriority: 2"},
      {R"("10")", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      {"null", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
      {"1e30", "Can't parse value for 'OpSubmitPriority': Unable to read Int"},
  }, lists[] = {
      {R"({})", "Unable to read list"},
      {R"(["plain",3])", "Can't parse value for 'DiskTemplate': Unable to read String"},
      {R"(["plain","nope",3])", R"(Invalid string value for type DiskTemplate: "nope")"},
      {R"([])", "[]"},
      {R"(["plain","plain","ext"])", "[DTPlain,DTPlain,DTExt]"},
  };
  for (const auto& c : disk) EXPECT_EQ(readText<DiskTemplate>(c.json), c.want) << c.json;
  // Fractions are rounded before the lookup, halves to the even neighbour: 0.5 becomes 0 and
  // loads, -9.5 becomes -10 and loads, 1.5 becomes 2 and is refused under that number. 1e30 does
  // not fit the integer type and fails earlier, as unreadable.
  for (const auto& c : prio) EXPECT_EQ(readText<OpSubmitPriority>(c.json), c.want) << c.json;
  // The first bad element decides the message: in ["plain","nope",3] it is "nope", and the 3 is
  // not reported. An object in place of a list fails before an element is read, so that message
  // names no enumeration.
  for (const auto& c : lists) EXPECT_EQ(readListText<DiskTemplate>(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace corvel
