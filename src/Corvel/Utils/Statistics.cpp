/*
 * Builds a sum, a standard deviation or per-key totals from a list of contributions, then keeps
 * the result current as single contributions are replaced. The builders scan the whole list and
 * skip contributions of the other kind. updateStatistics picks the rule by the kind held in the
 * variant and returns a new statistic, leaving its argument untouched. getStatisticValue reduces
 * any of the three kinds to one number.
 */
#include "Corvel/Utils/Statistics.hpp"

#include <cmath>

namespace corvel {

Statistics getSumStatistics(const std::vector<AggregateComponent>& xs) {
  double sum = 0.0;
  for (const auto& x : xs)
    if (auto n = std::get_if<SimpleNumber>(&x)) sum = sum + n->value;
  return SumStatistics{sum};
}

Statistics getStdDevStatistics(const std::vector<AggregateComponent>& xs) {
  double n = 0.0, s = 0.0;
  for (const auto& x : xs)
    if (auto v = std::get_if<SimpleNumber>(&x)) {
      n = n + 1.0;
      s = s + v->value;
    }
  // The mean must be complete before deviations can be summed, hence two passes. For 1 and 3: n =
  // 2, s = 4, mean = 2, a = 1 + 1, and the variance is 1. With no numbers, 0 / 0 makes the mean
  // and the variance NaN.
  const double mean = s / n;
  double a = 0.0;
  for (const auto& x : xs)
    if (auto v = std::get_if<SimpleNumber>(&x)) {
      const double d = v->value - mean;
      a = a + d * d;
    }
  return StdDevStatistics{n, s, a / n};
}

MapStatistics::MapStatistics() = default;

// keys_ counts every entry, including one whose count is 0, in line with update, which keeps such
// keys.
MapStatistics::MapStatistics(KeyCountMap counts) : keys_(static_cast<std::int64_t>(counts.size())) {
  for (const auto& [k, c] : counts) total_ += c;
  totals_ = PersistentMap<SpreadKey, std::int64_t>::fromMap(counts);
}

KeyCountMap MapStatistics::counts() const { return KeyCountMap(totals_.begin(), totals_.end()); }

MapStatistics MapStatistics::update(const KeyCountMap& oldCounts, const KeyCountMap& newCounts) const {
  MapStatistics out = *this;
  for (const auto& [k, c] : oldCounts)
    if (const std::int64_t* cur = out.totals_.find(k)) {
      // cur points into the map being replaced, so it is read while building the new one and must
      // not be used after the assignment. The key is kept even at 0, so keys_ does not shrink.
      out.totals_ = out.totals_.insert(k, *cur - c);
      out.total_ -= c;
    }
  for (const auto& [k, c] : newCounts) {
    const std::int64_t* cur = out.totals_.find(k);
    // Runs after the subtraction, so a key in both maps is found here and not counted as new.
    if (!cur) ++out.keys_;
    out.totals_ = out.totals_.insert(k, (cur ? *cur : 0) + c);
    out.total_ += c;
  }
  return out;
}

Statistics getMapStatistics(const std::vector<AggregateComponent>& xs) {
  KeyCountMap m;
  for (const auto& x : xs)
    if (auto sv = std::get_if<SpreadValues>(&x))
      for (const auto& [k, c] : sv->counts) m[k] += c;
  return MapStatistics(std::move(m));
}

Statistics updateStatistics(const Statistics& st, const std::pair<AggregateComponent, AggregateComponent>& change) {
  const auto* xn = std::get_if<SimpleNumber>(&change.first);
  const auto* yn = std::get_if<SimpleNumber>(&change.second);
  if (const auto* sum = std::get_if<SumStatistics>(&st)) {
    // Both sides must be numbers; a mixed pair changes nothing.
    if (!xn || !yn) return st;
    const double d = yn->value - xn->value;
    return SumStatistics{sum->sum + d};
  }
  if (const auto* sd = std::get_if<StdDevStatistics>(&st)) {
    if (!xn || !yn) return st;
    return stdDevUpdate(*sd, xn->value, yn->value);
  }
  // The two other kinds have returned by now, so this get cannot throw.
  const auto& ms = std::get<MapStatistics>(st);
  const auto* xm = std::get_if<SpreadValues>(&change.first);
  const auto* ym = std::get_if<SpreadValues>(&change.second);
  if (!xm || !ym) return st;
  return ms.update(xm->counts, ym->counts);
}

double getStatisticValue(const Statistics& st) {
  if (const auto* sum = std::get_if<SumStatistics>(&st)) return sum->sum;
  if (const auto* sd = std::get_if<StdDevStatistics>(&st)) return std::sqrt(sd->v);
  const auto& m = std::get<MapStatistics>(st);
  // Counts repeats beyond each key's first occurrence: totals of 3 and 1 over two keys give 4 - 2
  // = 2.
  return static_cast<double>(m.total() - m.keyCount());
}

void ShowTraits<Statistics>::showsPrec(int prec, const Statistics& s, std::string& out) {
  // 11 is the precedence of a constructor argument, where a value with fields of its own needs
  // parentheses.
  if (prec >= 11) out += '(';
  if (const auto* sum = std::get_if<SumStatistics>(&s)) {
    out += "SumStatistics ";
    corvel::showsPrec(11, sum->sum, out);
  } else if (const auto* sd = std::get_if<StdDevStatistics>(&s)) {
    out += "StdDevStatistics ";
    corvel::showsPrec(11, sd->n, out);
    out += ' ';
    corvel::showsPrec(11, sd->s, out);
    out += ' ';
    corvel::showsPrec(11, sd->v, out);
  } else {
    out += "MapStatistics (fromList ";
    KeyCountMap counts = std::get<MapStatistics>(s).counts();
    std::vector<std::pair<SpreadKey, std::int64_t>> entries(counts.begin(), counts.end());
    showList(entries.begin(), entries.end(), out);
    out += ')';
  }
  if (prec >= 11) out += ')';
}

}  // namespace corvel
