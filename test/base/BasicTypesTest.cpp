#include "Corvel/BasicTypes.hpp"

#include <gtest/gtest.h>

using namespace corvel;

TEST(ResultTest, AndThenStopsAtFirstBad) {
  int calls = 0;
  Result<int> bad = Bad("boom");
  auto r = bad.andThen([&](int x) -> Result<int> { ++calls; return Ok(x + 1); });
  EXPECT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), "boom");
  EXPECT_EQ(calls, 0);
  Result<int> ok = Ok(1);
  EXPECT_EQ(ok.andThen([](int x) -> Result<int> { return Ok(x + 1); }).value(), 2);
  EXPECT_EQ(annotateResult("owner", Result<int>(Bad("m"))).error(), "owner: m");
}
