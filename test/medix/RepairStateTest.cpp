// The starting repair state of instances from their tags, and the closing status count.
#include <gtest/gtest.h>

#include "Corvel/Mirdex/AutoRepair.hpp"
#include "Corvel/Mirdex/Program/Medix.hpp"

using namespace corvel;
using namespace corvel::mirdex;
using namespace corvel::mirdex::program::medix;

namespace {

using T = AutoRepairType;

Instance inst(const std::string& name, std::vector<std::string> tags) {
  return create(name, 1024, 2048, {Disk{2048, 1}}, 1, InstanceStatus::Running, std::move(tags), true, 0, 1,
                DiskTemplate::DTDrbd8, 1, {}, false);
}

std::string pending(const std::string& uuid, int64_t t) {
  return repairTagText(T::ArFailover, uuid, ClockTime{t, 0}, {makeJobId(1).value()}, std::nullopt);
}
std::string result(const std::string& uuid, int64_t t, AutoRepairResult r) {
  return repairTagText(T::ArFailover, uuid, ClockTime{t, 0}, {makeJobId(1).value()}, r);
}
const auto ok = AutoRepairResult::ArSuccess;
const auto failed = AutoRepairResult::ArFailure;
const auto enoperm = AutoRepairResult::ArEnoperm;

AutoRepairData rec(const std::string& tag) { return readRepairTag(tag).value(); }

}  // namespace

TEST(RepairState, FromTags) {
  const std::string a = result("a", 10, ok), b = result("b", 20, ok), c = result("c", 30, ok);
  struct Case {
    std::string what;
    std::vector<std::string> tags;
    AutoRepairStatus state;
    std::vector<std::string> remove;
  } cases[] = {
      {"no repair tags", {"web", "corvel:watcher:autorepair:failover"}, ArHealthy{}, {}},
      {"pending then its result", {pending("a", 10), a}, ArHealthy{rec(a)}, {}},
      {"three successes", {c, a, b}, ArHealthy{rec(c)}, {b, a}},
      {"success then pending", {pending("b", 20), a}, ArPendingRepair{rec(pending("b", 20))}, {a}},
      {"failure hides a later success", {result("b", 20, ok), result("a", 10, failed)},
       ArFailedRepair{rec(result("a", 10, failed))}, {}},
      // Within one repair a failure outranks a newer success, a success a newer refusal.
      {"failure beats newer success", {result("a", 50, ok), result("a", 10, failed)},
       ArFailedRepair{rec(result("a", 10, failed))}, {}},
      {"success beats newer refusal", {result("a", 50, enoperm), result("a", 10, ok)}, ArHealthy{rec(result("a", 10, ok))},
       {}},
      {"newest of equal results", {result("a", 10, ok), result("a", 11, ok)}, ArHealthy{rec(result("a", 11, ok))}, {}},
      {"equal results at equal times: the later tag",
       {result("a", 10, ok), repairTagText(T::ArFixStorage, "a", ClockTime{10, 0}, {makeJobId(2).value()}, ok)},
       ArHealthy{rec(repairTagText(T::ArFixStorage, "a", ClockTime{10, 0}, {makeJobId(2).value()}, ok))}, {}},
      {"refusal is healthy", {result("a", 10, enoperm)}, ArHealthy{rec(result("a", 10, enoperm))}, {}},
      // Equal earliest times: applied in UUID order, so "b" is the later one.
      {"equal times by uuid", {result("b", 10, ok), result("a", 10, ok)}, ArHealthy{rec(result("b", 10, ok))},
       {result("a", 10, ok)}},
  };
  for (const auto& c : cases) {
    auto got = repairStateFromTags(inst("db1", c.tags));
    ASSERT_TRUE(got.isOk()) << c.what << ": " << got.error();
    EXPECT_EQ(got.value().arState, c.state) << c.what << ": " << show(got.value().arState);
    EXPECT_EQ(got.value().tagsToRemove, c.remove) << c.what;
  }
}

TEST(RepairState, UnfinishedRepairFollowedByNewer) {
  const std::string older = pending("a", 10);
  const std::string newer = result("b\"\x0e" "H\xc3\xa9" "1", 20, ok);
  auto got = repairStateFromTags(inst("db1", {newer, older}));
  ASSERT_TRUE(got.isBad());
  EXPECT_EQ(got.error(), "An unfinished repair was found in instance db1: found tag "
                         "\"corvel:watcher:autorepair:result:failover:b\\\"\\SO\\&H\\233\\&1:20:success:1\", but "
                         "older pending tag \"" + older + "\"exists.");
  // The first failing instance in index order names the message; no list comes back.
  const auto cont = mirdex::Container<Instance>::fromList(
      {{0, inst("ok", {})}, {1, inst("x1", {result("b", 20, ok), older})}, {2, inst("x2", {result("b", 20, ok), older})}});
  auto all = repairStatesFromTags(cont);
  ASSERT_TRUE(all.isBad());
  EXPECT_NE(all.error().find("instance x1:"), std::string::npos) << all.error();
  auto needs = applyRepairGroup({inst("n", {}), ArNeedsRepair{rec(older)}, {}}, {rec(older)});
  EXPECT_EQ(needs.error(), "programming error: ArNeedsRepair found as an initial state");
}

TEST(RepairState, LabelsAndCount) {
  EXPECT_EQ(repairStatusLabel(ArHealthy{}), "Healthy");
  EXPECT_EQ(repairStatusLabel(ArNeedsRepair{}), "Needs repair");
  EXPECT_EQ(repairStatusLabel(ArPendingRepair{}), "Pending repair");
  EXPECT_EQ(repairStatusLabel(ArFailedRepair{}), "Failure");
  const std::string head = "---------------------\nInstance status count\n---------------------\n";
  EXPECT_EQ(statusCountText({}), head);
  const InstanceData h{inst("h", {}), ArHealthy{}, {}}, f{inst("f", {}), ArFailedRepair{}, {}},
      p{inst("p", {}), ArPendingRepair{}, {}}, n{inst("n", {}), ArNeedsRepair{}, {}};
  EXPECT_EQ(statusCountText({h, p, f, h, n, h}), head + "Failure: 1\nHealthy: 3\nNeeds repair: 1\nPending repair: 1\n");
  const std::string text = show(InstanceData{inst("h", {}), ArHealthy{}, {"t"}});
  EXPECT_EQ(text.rfind("InstanceData {arInstance = Instance {", 0), 0u) << text;
  EXPECT_NE(text.find(", arState = ArHealthy Nothing, tagsToRemove = [\"t\"]}"), std::string::npos) << text;
}
