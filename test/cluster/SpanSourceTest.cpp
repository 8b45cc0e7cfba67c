// What a memo's entry keeps of an instance's own nodes without it, for the floors from the targets'
// spans: only the values that differ from the nodes' own, from which, with the nodes' values, it
// gives back every value bit for bit, and the tag counts each node's values name.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Fixtures.hpp"

namespace span_source {

using namespace corvel::mirdex;
using Counts = std::map<std::pair<std::string, std::string>, int64_t>;

std::shared_ptr<const Node> nodeWithCounts(int64_t idx, const std::string& tag) {
  Node n = fx::node(idx);
  n.instanceMap = TagCountMap<std::pair<std::string, std::string>>(Counts{{{"zone", tag}, 1}});
  return std::make_shared<const Node>(std::move(n));
}

std::array<double, cvMetricCount> valuesFrom(double first) {
  std::array<double, cvMetricCount> v{};
  for (size_t m = 0; m < cvMetricCount; ++m) v[m] = first + static_cast<double>(m);
  return v;
}

bool sameScored(const CVScorer::Scored& a, const CVScorer::Scored& b) {
  if (a.idx != b.idx || a.instanceMap != b.instanceMap) return false;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (std::bit_cast<uint64_t>(a.vals[m]) != std::bit_cast<uint64_t>(b.vals[m])) return false;
  return true;
}

TEST(SpanSource, KeepsTheValuesThatDifferAndGivesBackEveryOne) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    size_t count;    // own nodes
    bool drafts;     // the nodes' counts named, or counts of its own
    std::vector<std::pair<size_t, double>> changed[2];  // per own node, (metric, value without it)
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"no own node", 0, true, {{}, {}}, 0},
      {"a primary alone, first and last metric", 1, true, {{{0, -1.5}, {cvMetricCount - 1, 7.0}}, {}}, 2},
      {"a primary alone, nothing changed", 1, true, {{}, {}}, 0},
      // -0.0 equals 0.0 but its bits differ: it is kept.
      {"a primary whose zero turns negative", 1, true, {{{3, -0.0}}, {}}, 1},
      {"both nodes, values kept in each", 2, true, {{{1, 0.25}, {6, nan}}, {{1, 3.5}, {12, -2.0}, {19, 9.0}}}, 5},
      {"both nodes, the secondary alone changed", 2, true, {{}, {{0, 1.0}, {2, 4.0}}}, 2},
      {"both nodes with counts of their own", 2, false, {{{5, 1.0}}, {{8, 2.0}}}, 2},
      {"a primary with counts of its own", 1, false, {{{9, 0.5}}, {}}, 1},
  };
  const std::shared_ptr<const Node> pri = nodeWithCounts(3, "a"), sec = nodeWithCounts(8, "b");
  // Node values with -0.0 and 0.0 where a case turns them: metric 3 of the primary holds 0.0.
  std::array<double, cvMetricCount> priVals = valuesFrom(100.0), secVals = valuesFrom(200.0);
  priVals[3] = 0.0;
  const std::array<CVScorer::BaseValues, 2> nodeVals{CVScorer::BaseValues{&priVals, &*pri->instanceMap},
                                                     CVScorer::BaseValues{&secVals, &*sec->instanceMap}};
  const std::array<int64_t, 2> idx{3, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    step::SpanSource head;
    head.pri = pri;
    if (c.count == 2) head.sec = sec;
    head.takes = c.count != 0;
    head.drafts = c.drafts;
    std::array<CVScorer::Scored, 2> own{};
    const std::array<CVScorer::BaseValues, 2> from = nodeVals;
    if (!c.drafts) {
      head.counts = std::make_unique<std::array<TagCountMap<std::pair<std::string, std::string>>, 2>>();
      *head.counts = {TagCountMap<std::pair<std::string, std::string>>(Counts{{{"zone", "a"}, 2}}),
                      TagCountMap<std::pair<std::string, std::string>>(Counts{{{"zone", "b"}, 2}})};
    }
    for (size_t k = 0; k < c.count; ++k) {
      own[k].idx = idx[k];
      own[k].vals = *from[k].vals;
      for (const auto& [m, v] : c.changed[k]) own[k].vals[m] = v;
      own[k].instanceMap = c.drafts ? &*(k == 0 ? pri : sec)->instanceMap : &*(*head.counts)[k];
    }
    const step::SpanSource::Ptr src = step::SpanSource::make(std::move(head), own.data(), from.data(), c.count);
    EXPECT_EQ(src->ownCount(), c.count);
    EXPECT_EQ(src->keptCount(), c.kept);
    std::array<CVScorer::Scored, 2> back{};
    src->ownInto(from.data(), idx.data(), back.data());
    for (size_t k = 0; k < c.count; ++k) EXPECT_TRUE(sameScored(back[k], own[k])) << "own node " << k;
  }
}

}  // namespace span_source
