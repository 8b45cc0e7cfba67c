// The order in which a scan's successful placements are judged, computed lazily from bounds on
// their exact scores.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"

namespace corvel::mirdex {

// Yields the successful placements of a scan in the order of a stable sort by exact score over
// the newest-first list, computing exact scores only where the bounds cannot rule a candidate out:
// the next candidate is final once no uncomputed candidate's lower bound reaches its score.
// Exact scores are computed in batches: whenever one is needed, every uncomputed candidate whose
// lower bound does not exceed the smallest upper bound among them, as one of those is the next.
class OrderedWalk {
 public:
  struct Item {
    int64_t trial;  // position in trial order
    double lo;      // lower bound of the exact score; -inf when unknown
    double hi;      // upper bound of the exact score; +inf when unknown
  };
  // Writes the exact scores of `count` trials to `out`.
  using Exact = std::function<void(const int64_t* trials, size_t count, double* out)>;

  // An item of a candidate with the estimate `est` and the error bound `err`.
  static Item item(int64_t trial, double est, double err) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!std::isfinite(est) || !std::isfinite(err)) return {trial, -inf, inf};
    return {trial, est - err, est + err};
  }

  OrderedWalk(std::vector<Item> items, Exact exact) : exact_(std::move(exact)), byLo_(std::move(items)) {
    std::stable_sort(byLo_.begin(), byLo_.end(), [](const Item& a, const Item& b) { return a.lo < b.lo; });
    minHi_.assign(byLo_.size() + 1, std::numeric_limits<double>::infinity());
    for (size_t i = byLo_.size(); i-- > 0;)
      minHi_[i] = std::isfinite(byLo_[i].hi) ? std::min(minHi_[i + 1], byLo_[i].hi) : minHi_[i + 1];
  }

  // The next (trial position, exact score), or none when all are taken.
  std::optional<std::pair<int64_t, double>> next() {
    while (next_ < byLo_.size() && (ready_.empty() || mustCompute(byLo_[next_].lo))) computeBatch();
    if (ready_.empty()) return std::nullopt;
    auto best = std::min_element(ready_.begin(), ready_.end(), before);
    auto out = *best;
    ready_.erase(best);
    return out;
  }

 private:
  // The stable sort's order: by score, NaN last; equal scores newest (highest trial) first.
  static bool before(const std::pair<int64_t, double>& a, const std::pair<int64_t, double>& b) {
    if (ScoreOrder<double>()(a.second, b.second)) return true;
    if (ScoreOrder<double>()(b.second, a.second)) return false;
    return a.first > b.first;
  }
  bool mustCompute(double lo) const {
    const double top = std::min_element(ready_.begin(), ready_.end(), before)->second;
    return std::isnan(top) || !(lo > top);
  }
  // Computes the uncomputed items (a prefix of them by lower bound) that may score no more than
  // the best of them: at least the first one, which the caller needs.
  void computeBatch() {
    const double bound = minHi_[next_];
    size_t end = next_ + 1;
    while (end < byLo_.size() && byLo_[end].lo <= bound) ++end;
    trials_.clear();
    for (size_t i = next_; i < end; ++i) trials_.push_back(byLo_[i].trial);
    scores_.resize(trials_.size());
    exact_(trials_.data(), trials_.size(), scores_.data());
    for (size_t i = 0; i < trials_.size(); ++i) ready_.push_back({trials_[i], scores_[i]});
    next_ = end;
  }

  Exact exact_;
  std::vector<Item> byLo_;
  std::vector<double> minHi_;  // per position in byLo_, the smallest finite upper bound from there on
  size_t next_ = 0;
  std::vector<std::pair<int64_t, double>> ready_;
  std::vector<int64_t> trials_;
  std::vector<double> scores_;
};

}  // namespace corvel::mirdex
