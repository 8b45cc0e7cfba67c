// Statistics over per-node contributions that can replace one contribution without a pass over all
// of them: a sum, a population standard deviation, and a count of repeated keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/Show.hpp"
#include "Corvel/Utils/PersistentMap.hpp"

namespace corvel {

using SpreadKey = std::pair<std::string, std::string>;
using KeyCountMap = std::map<SpreadKey, std::int64_t>;

// One contribution: a number, or a key-count map.
struct SimpleNumber {
  double value;
  friend bool operator==(const SimpleNumber&, const SimpleNumber&) = default;
};
struct SpreadValues {
  KeyCountMap counts;
  friend bool operator==(const SpreadValues&, const SpreadValues&) = default;
};
using AggregateComponent = std::variant<SimpleNumber, SpreadValues>;

struct SumStatistics {
  double sum;
  friend bool operator==(const SumStatistics&, const SumStatistics&) = default;
};
// n is kept as a double; v is the population variance.
struct StdDevStatistics {
  double n;
  double s;
  double v;
  friend bool operator==(const StdDevStatistics&, const StdDevStatistics&) = default;
};
// Totals per key over all contributions. The totals share structure between the old and the new
// statistic, so replacing one contribution costs O(log n) per key of that contribution.
class MapStatistics {
 public:
  MapStatistics();
  explicit MapStatistics(KeyCountMap counts);
  // Every key with its total, in key order; keys whose total fell to 0 stay.
  KeyCountMap counts() const;
  std::int64_t total() const { return total_; }
  std::int64_t keyCount() const { return keys_; }
  // Subtracts the old contribution's counts (for keys present), then adds the new one's.
  MapStatistics update(const KeyCountMap& oldCounts, const KeyCountMap& newCounts) const;
  friend bool operator==(const MapStatistics& a, const MapStatistics& b) { return a.totals_ == b.totals_; }

 private:
  PersistentMap<SpreadKey, std::int64_t> totals_;
  std::int64_t total_ = 0;
  std::int64_t keys_ = 0;
};
// One value of a standard-deviation statistic replaced, x by y. The order of operations is part of
// the result: every incremental update of such a statistic must go through here to match bit for
// bit.
inline StdDevStatistics stdDevUpdate(const StdDevStatistics& st, double x, double y) {
  const double n = st.n, s = st.s;
  const double ds = y - x;
  const double yy = y * y;
  const double xx = x * x;
  const double dss = yy - xx;
  const double ss = s + s;
  const double t1 = n * dss;
  const double t2 = ss * ds;
  const double t3 = ds * ds;
  const double t = (t1 - t2) - t3;
  const double nn = n * n;
  const double v2 = st.v + t / nn;
  const double var = v2 >= 0.0 ? v2 : 0.0;  // also catches NaN
  return StdDevStatistics{n, s + ds, var};
}

using Statistics = std::variant<SumStatistics, StdDevStatistics, MapStatistics>;

Statistics getSumStatistics(const std::vector<AggregateComponent>& xs);
Statistics getStdDevStatistics(const std::vector<AggregateComponent>& xs);
Statistics getMapStatistics(const std::vector<AggregateComponent>& xs);
// Replaces the old contribution (first) by the new one (second); a pair that does not fit the
// statistic's kind leaves it unchanged.
Statistics updateStatistics(const Statistics& st, const std::pair<AggregateComponent, AggregateComponent>& change);
double getStatisticValue(const Statistics& st);

template <>
struct ShowTraits<Statistics> {
  static void showsPrec(int prec, const Statistics& s, std::string& out);
};

}  // namespace corvel
