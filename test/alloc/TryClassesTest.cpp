// The try classes of targets for a failing-over instance: a class names the target's numbers
// after taking the instance and the instance map it would hold, whichever way it was found (a
// draft over the node, or a copy of it), with and without exclusion and location tags.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllocFixtures.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"

using namespace corvel::mirdex;
using corvel::DiskTemplate;
using corvel::mirdex::n1::TryClasses;

namespace try_classes {

Instance withTags(int64_t idx, int64_t mem, std::vector<std::string> tags) {
  Instance i = afx::inst(idx, DiskTemplate::DTPlain, 0, -1, mem);
  if (!tags.empty()) i.setExclTags(std::move(tags));
  return i;
}

}  // namespace try_classes

using try_classes::withTags;

TEST(TryClassesTest, ClassHoldsTheNumbersAndInstanceMapOfTheNodeThatTookIt) {
  struct Case {
    const char* name;
    std::set<std::string> location;  // the target's location tags
    bool holdsTag;                   // the target already holds a primary of the tag
    std::vector<std::string> tags;   // the failing-over instance's exclusion tags
    int64_t mem;                     // its memory: the last case's exceeds the target's
  };
  const Case cases[] = {
      {"untagged", {}, false, {}, 2048},
      {"tagged, target without the tag", {}, false, {"web"}, 2048},
      {"tagged, target holding the tag", {}, true, {"web"}, 2048},
      {"tagged, target with location tags", {"rack-a"}, false, {"web"}, 2048},
      {"tagged, target with location tags holding the tag", {"rack-a"}, true, {"web"}, 2048},
      {"untagged, target with location tags", {"rack-a"}, false, {}, 2048},
      {"tagged, refused", {}, false, {"web"}, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n = fx::node(0);
    if (!c.location.empty()) n.locationTags = c.location;
    if (c.holdsTag) n = addPriEx(true, n, withTags(9, 1024, {"web"})).value();
    const auto p = std::make_shared<const Node>(n);
    const Instance inst = withTags(1, c.mem, c.tags);
    TryClasses tc;
    const size_t form = tc.formOf(inst);
    const int32_t cls = tc.classOf(p, form);
    auto took = addPriEx(true, *p, inst);
    ASSERT_EQ(cls == TryClasses::refuses, took.isBad());
    if (took.isBad()) continue;
    const Node after = std::move(took).value();
    std::array<double, cvMetricCount> want{};
    nodeMetricValues(after, want);
    EXPECT_EQ(tc.at(cls).post, want);
    ASSERT_TRUE(tc.at(cls).took);
    EXPECT_EQ(*tc.at(cls).took->instanceMap, *after.instanceMap);
    // Asked again, the state's class is the one given.
    EXPECT_EQ(tc.classOf(p, form), cls);
  }
}

TEST(TryClassesTest, TargetsAlikeButForTheirTagCountsAreOfTwoClasses) {
  // Taking a tagged instance adds a conflict only where the target holds its tag already.
  const Instance inst = withTags(1, 2048, {"web"});
  const auto plain = std::make_shared<const Node>(fx::node(0));
  Node holding = addPriEx(true, fx::node(0), withTags(9, 1024, {"db"})).value();
  const auto other = std::make_shared<const Node>(holding);
  Node same = addPriEx(true, fx::node(0), withTags(9, 1024, {"web"})).value();
  const auto conflicting = std::make_shared<const Node>(same);
  TryClasses tc;
  const size_t form = tc.formOf(inst);
  const int32_t a = tc.classOf(plain, form), b = tc.classOf(other, form), c = tc.classOf(conflicting, form);
  ASSERT_NE(a, TryClasses::refuses);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  std::array<double, cvMetricCount> base{};
  nodeMetricValues(*conflicting, base);
  EXPECT_EQ(tc.at(c).post[11], base[11] + 1);
}
