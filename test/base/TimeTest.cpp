#include "Corvel/Utils/Time.hpp"

#include <gtest/gtest.h>

using namespace corvel;

TEST(ClockTimeTest, Arithmetic) {
  ClockTime t10{10, 0};
  ClockTime t9h{9, 500000000000};
  TimeDiff d = diffClockTimes(t10, t9h);
  EXPECT_EQ(d, (TimeDiff{1, -500000000000}));
  EXPECT_EQ(addToClockTime(d, t9h), t10);
  struct Case {
    TimeDiff d;
    ClockTime t;
    ClockTime want;
  };
  const Case cases[] = {
      {{0, -1}, {5, 0}, {4, kPicosecondsPerSecond - 1}},
      {{0, 1500000000000}, {0, 600000000000}, {2, 100000000000}},
      {{0, -2500000000000}, {10, 0}, {7, 500000000000}},
      {{-3, 0}, {1, 5}, {-2, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(addToClockTime(c.d, c.t), c.want) << show(c.d);
  ClockTime now = getClockTime();
  EXPECT_EQ(addToClockTime(noTimeDiff, now), now);
  EXPECT_EQ(now.picoseconds % kPicosecondsPerMicrosecond, 0);
}

TEST(ClockTimeTest, Conversions) {
  EXPECT_EQ(clockTimeToUSec({1, 999999}), 1000000);
  EXPECT_EQ(clockTimeToUSec({1700000000, 123456000000}), 1700000000123456);
  EXPECT_EQ(clockTimeToUSec({0, -1}), -1);
  EXPECT_EQ(clockTimeToString({-5, 999}), "-5");
  EXPECT_EQ(clockTimeToString({1700000000, 5}), "1700000000");
  EXPECT_EQ(clockTimeToCTime(cTimeToClockTime(1234567890)), 1234567890);
  int64_t secs = getCurrentTime();
  int64_t usecs = getCurrentTimeUSec();
  EXPECT_LE(secs, usecs / 1000000);
}

TEST(ClockTimeTest, TextForm) {
  EXPECT_EQ(show(noTimeDiff), "TimeDiff {tdSec = 0, tdPicosec = 0}");
  EXPECT_EQ(show(std::vector<TimeDiff>{{-1, -2}}), "[TimeDiff {tdSec = -1, tdPicosec = -2}]");
  std::string out;
  showCon(0, out, "Wait", TimeDiff{1, 2});
  EXPECT_EQ(out, "Wait (TimeDiff {tdSec = 1, tdPicosec = 2})");
}
