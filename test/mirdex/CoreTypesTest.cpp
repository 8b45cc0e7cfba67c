/*
 * Pins the basic value types down by exact outcome: failure modes and how they number and range,
 * fallible results, resource vectors, instance moves, specs, double-to-integer conversion and the
 * auto-repair enums. Each case feeds literals in and compares the value, the shown text or the
 * thrown message, and no state passes between cases. The texts are compared character by
 * character, so a change in spacing, escaping or declaration order fails here.
 */
#include "Corvel/Mirdex/Types/Core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvel;
using namespace corvel::mirdex;

TEST(FailModeTest, TextFormsInDeclarationOrder) {
  EXPECT_EQ(show(enumAll<FailMode>()),
            "[FailMem,FailDisk,FailCPU,FailN1,FailTags,FailMig,FailDiskCount,FailSpindles,FailInternal]");
  // Never parenthesised, also as an argument.
  EXPECT_EQ(show(std::optional<FailMode>(FailMode::FailN1)), "Just FailN1");
}

TEST(FailModeTest, NumberingAndStepping) {
  // Nine modes carry the tags 0 to 8 in declaration order, so 9 and -1 are the nearest tags
  // outside on either side. Stepping past either end throws too, rather than wrapping round.
  EXPECT_EQ(enumSucc(FailMode::FailSpindles), FailMode::FailInternal);
  EXPECT_EQ(enumPred(FailMode::FailDisk), FailMode::FailMem);
  struct Case {
    int64_t k;
    const char* msg;
  } cases[] = {{9, "toEnum{FailMode}: tag (9) is outside of enumeration's range (0,8)"},
               {-1, "toEnum{FailMode}: tag (-1) is outside of enumeration's range (0,8)"}};
  for (const auto& c : cases) {
    try {
      enumToEnum<FailMode>(c.k);
      // Reached only when the call above did not throw; the catch alone would let a missing
      // exception pass.
      ADD_FAILURE() << c.k;
    } catch (const ProgrammingError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg);
    }
  }
  EXPECT_THROW(enumSucc(FailMode::FailInternal), ProgrammingError);
  EXPECT_THROW(enumPred(FailMode::FailMem), ProgrammingError);
}

TEST(FailModeTest, Ranges) {
  using F = FailMode;
  EXPECT_EQ(enumFrom(F::FailDiskCount), (std::vector<F>{F::FailDiskCount, F::FailSpindles, F::FailInternal}));
  // The second argument sets the stride: tags 0 and 3 give 0, 3, 6, and the next, 9, lies past 8.
  EXPECT_EQ(enumFromThen(F::FailMem, F::FailN1), (std::vector<F>{F::FailMem, F::FailN1, F::FailDiskCount}));
  auto all = enumAll<F>();
  std::vector<F> reversed(all.rbegin(), all.rend());
  // A second value below the first counts down, here by one from 8 to 0. Without such a second
  // value a range never runs backwards, so 4 to 2 is empty.
  EXPECT_EQ(enumFromThen(F::FailInternal, F::FailSpindles), reversed);
  EXPECT_TRUE(enumFromTo(F::FailTags, F::FailCPU).empty());
}

TEST(OpResultTest, ToResultAndChaining) {
  EXPECT_EQ(opToResult(OpResult<int>(Bad(FailMode::FailN1))), Result<int>(Bad("FailN1")));
  EXPECT_EQ(opToResult(OpResult<int>(Ok(5))), Result<int>(Ok(5)));
  int third = 0;
  // The first Bad ends the chain: the last step is never called, which its counter shows by
  // staying at 0.
  OpResult<int> r = OpResult<int>(Ok(1))
                        .andThen([](int) { return OpResult<int>(Bad(FailMode::FailTags)); })
                        .andThen([&](int x) {
                          ++third;
                          return OpResult<int>(Ok(x));
                        });
  EXPECT_EQ(r, OpResult<int>(Bad(FailMode::FailTags)));
  EXPECT_EQ(third, 0);
  try {
    failModeFromMsg("oops");
    ADD_FAILURE();
  } catch (const ProgrammingError& e) {
    EXPECT_EQ(std::string(e.what()), "Programming error: OpResult used as generic monadoops");
  }
}

TEST(ResourceVectorTest, ArithmeticAndTextForms) {
  EXPECT_EQ(addUtil(baseUtil, baseUtil), (DynUtil{2.0, 2.0, 2.0, 2.0}));
  // Nothing is clamped at zero: 0 - 1 stays -1 in every component.
  EXPECT_EQ(subUtil(zeroUtil, baseUtil), (DynUtil{-1.0, -1.0, -1.0, -1.0}));
  DynUtil x{0.5, 3.0, -2.0, 0.0};
  EXPECT_EQ(subUtil(x, x), zeroUtil);
  DynUtil withNaN{std::nan(""), 0, 0, 0};
  // Components compare as doubles do, so one NaN makes a vector unequal even to itself.
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_EQ(show(zeroUtil), "DynUtil {cpuWeight = 0.0, memWeight = 0.0, dskWeight = 0.0, netWeight = 0.0}");
  // Magnitudes under 0.1 or from 1e7 up take the exponent form, while 0.1 itself stays decimal. A
  // negative record field gets no parentheses.
  EXPECT_EQ(show(DynUtil{-0.01, 1.5e7, 0.1, 1234.5}),
            "DynUtil {cpuWeight = -1.0e-2, memWeight = 1.5e7, dskWeight = 0.1, netWeight = 1234.5}");
  EXPECT_EQ(show(RSpec{1, 128, 1024, 1}), "RSpec {rspecCpu = 1, rspecMem = 128, rspecDsk = 1024, rspecSpn = 1}");
  EXPECT_FALSE((AllocInfo{1, 2.0, 3, 4, 5}) == (AllocInfo{1, 2.5, 3, 4, 5}));
}

TEST(IMoveTest, TextForms) {
  EXPECT_EQ(show(Failover()), "Failover");
  EXPECT_EQ(show(ReplacePrimary(3)), "ReplacePrimary 3");
  // Parentheses go around an argument that is negative or is itself a constructor with an
  // argument; list elements and bare constructors go without.
  EXPECT_EQ(show(FailoverToAny(-1)), "FailoverToAny (-1)");
  EXPECT_EQ(show(std::optional<IMove>(ReplaceAndFailover(2))), "Just (ReplaceAndFailover 2)");
  EXPECT_EQ(show(std::vector<IMove>{FailoverAndReplace(1), Failover()}), "[FailoverAndReplace 1,Failover]");
}

TEST(ISpecTest, DefaultsAndTextForm) {
  EXPECT_EQ(defStdISpec, defMinISpec);
  EXPECT_EQ(defMaxISpec.iSpecDiskCount, maxDisks);
  EXPECT_EQ(defMaxISpec.iSpecNicCount, maxNics);
  EXPECT_EQ(show(ISpec{-1, 1, 2, 3, 4, 5}),
            "ISpec {iSpecMemorySize = -1, iSpecCpuCount = 1, iSpecDiskSize = 2, iSpecDiskCount = 3, "
            "iSpecNicCount = 4, iSpecSpindleUse = 5}");
}

// A plain cast of NaN or of a value outside int64_t is undefined in C++, so the results for these
// are fixed: NaN gives 0, the rest stop at the nearer limit. For -2.5 the two roundings part, to
// -2 and -3.
TEST(DoubleConversionTest, TruncateAndFloorNeverOverflow) {
  struct Case {
    double in;
    int64_t trunc, floor;
  } cases[] = {
      {4096.9, 4096, 4096},
      {-2.5, -2, -3},
      {std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), INT64_MAX, INT64_MAX},
      {-std::numeric_limits<double>::infinity(), INT64_MIN, INT64_MIN},
      {1e300, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateToInt64(c.in), c.trunc) << c.in;
    EXPECT_EQ(floorToInt64(c.in), c.floor) << c.in;
  }
}

TEST(AutoRepairTest, RawTextsAndOrder) {
  for (auto t : enumAll<AutoRepairType>()) EXPECT_EQ(autoRepairTypeFromRaw(autoRepairTypeToRaw(t)).value(), t);
  for (auto r : enumAll<AutoRepairResult>())
    EXPECT_EQ(autoRepairResultFromRaw(autoRepairResultToRaw(r)).value(), r);
  // Types and results have separate texts, and neither parser takes the other's.
  EXPECT_TRUE(autoRepairResultFromRaw("failover").isBad());
  EXPECT_TRUE(autoRepairTypeFromRaw("failure").isBad());
  // The refused text is quoted with Haskell string escapes. In "\233\&1" the empty escape \& keeps
  // the digit 1 out of the character code, and in "\SO\&H" it stops the pair being read as \SOH.
  // The input is split before its "1" for a like reason: a C++ hex escape would swallow that
  // digit.
  struct Case {
    const char* in;
    const char* msg;
  } cases[] = {
      {"ArMigrate", "Invalid string value for type AutoRepairType: \"ArMigrate\""},
      {" migrate", "Invalid string value for type AutoRepairType: \" migrate\""},
      {"", "Invalid string value for type AutoRepairType: \"\""},
      {"a\"b\\c\n", "Invalid string value for type AutoRepairType: \"a\\\"b\\\\c\\n\""},
      {"\xc3\xa9"
       "1",
       "Invalid string value for type AutoRepairType: \"\\233\\&1\""},
      {"\x0eH\x7f", "Invalid string value for type AutoRepairType: \"\\SO\\&H\\DEL\""},
  };
  for (const auto& c : cases) EXPECT_EQ(autoRepairTypeFromRaw(c.in).error(), c.msg) << c.in;
  // Declaration order is the order of comparison: ArFixStorage, ArMigrate, ArFailover,
  // ArReinstall. The countdown from ArReinstall below depends on it as well.
  EXPECT_LT(AutoRepairType::ArFixStorage, AutoRepairType::ArMigrate);
  EXPECT_EQ(std::max(AutoRepairType::ArMigrate, AutoRepairType::ArFailover), AutoRepairType::ArFailover);
  EXPECT_EQ(enumMaxBound<AutoRepairResult>(), AutoRepairResult::ArFailure);
  EXPECT_EQ(enumFromThen(AutoRepairType::ArReinstall, AutoRepairType::ArFailover),
            (std::vector<AutoRepairType>{AutoRepairType::ArReinstall, AutoRepairType::ArFailover,
                                         AutoRepairType::ArMigrate, AutoRepairType::ArFixStorage}));
  try {
    enumToEnum<AutoRepairResult>(3);
    ADD_FAILURE();
  } catch (const ProgrammingError& e) {
    EXPECT_EQ(std::string(e.what()), "toEnum{AutoRepairResult}: tag (3) is outside of enumeration's range (0,2)");
  }
}
