// The floors of a kept search step's tries out of reach, folded as they are taken: the nearest few
// are held apart, each with its own floor, and every other floor is merged at once, so that a
// step holds a few floors however many classes it tries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"

namespace corvel::mirdex::n1 {

// Tries are taken in turn, each with its lower end and its number; the `held` nearest by (lower
// end, number) are those a sort of all of them would put first. A floor never holds a NaN (an
// estimate's update keeps the bound it had where a value is no number), and merging takes minima
// and maxima, so the order of the merges changes no comparison of the floor merged.
class NearestFloors {
 public:
  struct Near {
    double lower;
    uint32_t j, slot;
    bool operator<(const Near& o) const { return lower < o.lower || (!(o.lower < lower) && j < o.j); }
  };

  void start(size_t held) {
    held_ = held;
    heap_.clear();
    if (floors_.size() < held + 1) floors_.resize(held + 1);
    spare_ = 0;
    merged_ = CVScorer::Floor();
    skippedLow_ = std::numeric_limits<double>::infinity();
  }
  // A fresh floor for the next try's estimate to add itself to.
  CVScorer::Floor& next() {
    CVScorer::Floor& f = floors_[spare_];
    f = blank_;  // a copy in line costs less than the constructor's fills
    return f;
  }
  // The try whose estimate next()'s floor took.
  void take(double lower, uint32_t j) {
    const Near t{lower, j, spare_};
    if (heap_.size() < held_) {
      heap_.push_back(t);
      std::push_heap(heap_.begin(), heap_.end());
      spare_ = static_cast<uint32_t>(heap_.size());
      return;
    }
    if (held_ == 0 || !(t < heap_.front())) {
      CVScorer::mergeInto(merged_, floors_[spare_]);
      return;
    }
    std::pop_heap(heap_.begin(), heap_.end());
    CVScorer::mergeInto(merged_, floors_[heap_.back().slot]);
    spare_ = heap_.back().slot;
    heap_.back() = t;
    std::push_heap(heap_.begin(), heap_.end());
  }
  // Takes the tries of `bounded`, each a bound at most its lower end and its number, reordering
  // them: `estimate(j)` estimates try j into next() and take()s it, for each try that may be held
  // or be the lowest merged; the others, whose bounds lie above the farthest held once the fold
  // is full, are neither, and `envelopes(rest, floor)` merges what their floors hold but the
  // score into `floor`. First the nearest bounds fill the fold, then the others are taken by
  // their bounds as the farthest held comes nearer.
  template <class Estimate, class Envelopes>
  void takeBounded(std::vector<std::pair<double, uint32_t>>& bounded, std::vector<uint32_t>& rest,
                   Estimate&& estimate, Envelopes&& envelopes) {
    auto byBound = [](const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
      return a.first < b.first;
    };
    rest.clear();
    auto from = bounded.begin();
    if (const size_t fill = std::min(bounded.size(), held_ - heap_.size()); fill != 0) {
      const auto filled = bounded.begin() + static_cast<std::ptrdiff_t>(fill);
      std::nth_element(bounded.begin(), filled - 1, bounded.end(), byBound);
      for (; from != filled; ++from) estimate(from->second);
    }
    double skippedLow = std::numeric_limits<double>::infinity();
    auto skipped = [&](const std::pair<double, uint32_t>& t) {
      if (!skips(t.first)) return false;
      rest.push_back(t.second);
      skippedLow = std::min(skippedLow, t.first);
      return true;
    };
    const auto nearer = std::partition(from, bounded.end(), [&](const auto& t) { return !skipped(t); });
    std::sort(from, nearer, byBound);
    for (; from != nearer; ++from)
      if (!skipped(*from)) estimate(from->second);
    if (rest.empty()) return;
    // The score merged keeps the least bound skipped: where a held try is merged it is lower, and
    // otherwise it bounds the skipped tries' scores from below as their own lower ends did.
    skippedLow_ = std::min(skippedLow_, skippedLow);
    envelopes(static_cast<const std::vector<uint32_t>&>(rest), merged_);
  }
  // The held tries, nearest first; once read, the others' floors are merged with mergeFrom.
  const std::vector<Near>& nearest() {
    std::sort_heap(heap_.begin(), heap_.end());
    return heap_;
  }
  // The floors of the held tries from position `from` of nearest() on merged too: the floor of
  // every try taken but the first `from` nearest.
  const CVScorer::Floor& mergeFrom(size_t from) {
    for (size_t k = from; k < heap_.size(); ++k) CVScorer::mergeInto(merged_, floors_[heap_[k].slot]);
    merged_.score = std::min(merged_.score, skippedLow_);
    return merged_;
  }

 private:
  // Whether every try whose lower end lies above `low` is past the held ones: it is neither held,
  // nor the lowest of those merged while a held one is.
  bool skips(double low) const { return held_ != 0 && heap_.size() == held_ && heap_.front().lower < low; }

  size_t held_ = 0;
  std::vector<Near> heap_;  // the farthest held on top, until nearest() sorts it
  std::vector<CVScorer::Floor> floors_;
  uint32_t spare_ = 0;  // the floor slot no held try uses
  CVScorer::Floor merged_;
  double skippedLow_ = std::numeric_limits<double>::infinity();  // the least lower end skipped
  const CVScorer::Floor blank_;
};

}  // namespace corvel::mirdex::n1
