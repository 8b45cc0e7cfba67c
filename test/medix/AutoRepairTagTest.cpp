// Reading and writing the auto-repair tags in which repairs are kept between runs.
#include <gtest/gtest.h>

#include "Corvel/Mirdex/AutoRepair.hpp"
#include "Corvel/Mirdex/Loader.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// After the prefix come type, UUID, whole seconds, for a result tag the outcome, and last the job
// ids joined by "+".
const std::string P = "corvel:watcher:autorepair:pending:";
const std::string R = "corvel:watcher:autorepair:result:";

std::vector<JobId> ids(std::vector<int64_t> ns) {
  std::vector<JobId> out;
  for (auto n : ns) out.push_back(makeJobId(n).value());
  return out;
}

}  // namespace

TEST(AutoRepairTag, Reading) {
  using T = AutoRepairType;
  using Res = std::optional<AutoRepairResult>;
  // The UUID and the job list may be empty, and the time may be negative or padded with zeros.
  struct Case {
    std::string tag;
    T type;
    std::string uuid;
    int64_t time;
    std::vector<int64_t> jobs;
    Res result;
  } cases[] = {
      {P + "failover:u1:1700000000:12+15", T::ArFailover, "u1", 1700000000, {12, 15}, std::nullopt},
      {R + "reinstall:u2:17:success:3", T::ArReinstall, "u2", 17, {3}, AutoRepairResult::ArSuccess},
      {R + "fix-storage::5:enoperm:", T::ArFixStorage, "", 5, {}, AutoRepairResult::ArEnoperm},
      {P + "migrate:u:5:", T::ArMigrate, "u", 5, {}, std::nullopt},
      {P + "failover:u:-20:1", T::ArFailover, "u", -20, {1}, std::nullopt},
      {P + "failover:u:0007:1", T::ArFailover, "u", 7, {1}, std::nullopt},
      {R + "failover:u:7:failure:0+1", T::ArFailover, "u", 7, {0, 1}, AutoRepairResult::ArFailure},
  };
  for (const auto& c : cases) {
    const auto got = readRepairTag(c.tag);
    ASSERT_TRUE(got.has_value()) << c.tag;
    // The record keeps the tag as it was read: "0007" gives the time 7, but arTag still has the
    // zeros, so the tag can later be removed by its exact text.
    EXPECT_EQ(*got, (AutoRepairData{c.type, c.uuid, ClockTime{c.time, 0}, ids(c.jobs), c.result, c.tag})) << c.tag;
  }
  // The number of fields is exact, four after the pending prefix and five after the result prefix.
  // Names are case-sensitive, and one bad job id spoils the whole tag.
  const std::string unreadable[] = {
      // Five fields are not a pending tag, and not tried as a result tag either.
      P + "failover:u:7:success:1",
      R + "failover:u:7:1",
      P + "failover:u:7:+1",
      P + "failover:u:7:1+",
      P + "failover:u:7:1++2",
      P + "failover:u:7:-1",
      P + "failover:u:7:x",
      P + "Failover:u:7:1",
      R + "failover:u:7:Success:1",
      P + "failover:u:seven:1",
      P,
      "corvel:watcher:autorepair:pending",
      R,
      "corvel:watcher:autorepair:failover",
      "other",
  };
  for (const auto& t : unreadable) EXPECT_FALSE(readRepairTag(t).has_value()) << t;
}

TEST(AutoRepairTag, WritingReadsBack) {
  const auto pending = withRepairTag(AutoRepairType::ArFailover, "u1", ClockTime{1700000000, 999999}, ids({12, 15}),
                                     std::nullopt);
  EXPECT_EQ(pending.arTag, P + "failover:u1:1700000000:12+15");
  EXPECT_EQ(pending.arTime, (ClockTime{1700000000, 999999}));
  // A tag holds whole seconds, so the picoseconds survive in the record just built but not in one
  // read back: 999999 becomes 0.
  const auto back = readRepairTag(pending.arTag);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->arTime, (ClockTime{1700000000, 0}));
  EXPECT_EQ(back->arJobs, pending.arJobs);

  EXPECT_EQ(repairTagText(AutoRepairType::ArReinstall, "u", ClockTime{-3, 0}, {}, AutoRepairResult::ArEnoperm),
            R + "reinstall:u:-3:enoperm:");
  EXPECT_EQ(repairTagText(AutoRepairType::ArFixStorage, "u", ClockTime{9, 0}, ids({4}), AutoRepairResult::ArFailure),
            R + "fix-storage:u:9:failure:4");
  // Without an outcome the pending prefix is used. The last colon stays even with no jobs, since
  // the reader counts fields.
  const std::string t = repairTagText(AutoRepairType::ArMigrate, "u", ClockTime{9, 0}, {}, std::nullopt);
  EXPECT_EQ(t, P + "migrate:u:9:");
  EXPECT_TRUE(readRepairTag(t));
}

TEST(AutoRepairTag, JobIds) {
  EXPECT_EQ(readJobIds({"12", "15"}), ids({12, 15}));
  // No pieces at all give an empty list, which is a success; an empty piece, as "1+" would leave,
  // is a failure.
  EXPECT_EQ(readJobIds({}), ids({}));
  EXPECT_FALSE(readJobIds({"1", ""}));
  EXPECT_FALSE(readJobIds({"-1"}));
}

TEST(AutoRepairPolicyRule, SuspensionsAndLevels) {
  const std::string sus = "corvel:watcher:autorepair:suspend:";
  const std::string en = "corvel:watcher:autorepair:";
  const ClockTime now{1000, 500};
  const auto forever = AutoRepairPolicy(ArSuspended{Forever{}});
  // A suspension wins over an enabled type wherever it stands in the list, and one without an end
  // time lasts forever. Of several end times the latest counts: 1500, 2000 and 1200 give 2000.
  // Failover and fix-storage together give the single level fix-storage, and a misspelt type gives
  // no policy.
  struct Case {
    std::vector<std::string> tags;
    std::optional<AutoRepairPolicy> expected;
  } cases[] = {
      {{en + "reinstall", sus}, forever},
      {{"corvel:watcher:autorepair:suspend", en + "reinstall"}, forever},
      {{sus + "1500", sus + "2000", sus + "1200"}, AutoRepairPolicy(ArSuspended{Until{ClockTime{2000, 0}}})},
      // Equal whole seconds: the suspension has ended although the picoseconds run on.
      {{sus + "1000", en + "migrate"}, AutoRepairPolicy(ArEnabled{AutoRepairType::ArMigrate})},
      {{en + "failover", en + "fix-storage"}, AutoRepairPolicy(ArEnabled{AutoRepairType::ArFixStorage})},
      {{en + "FAILOVER"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extractArPolicy(c.tags, now), c.expected) << show(c.tags);
}
