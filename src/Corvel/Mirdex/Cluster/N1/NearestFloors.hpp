// The floors of a kept search step's tries out of reach, folded as they are taken: the nearest few
// are held apart, each with its own floor, and every other floor is merged at once, so that a
// step holds a few floors however many classes it tries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  // The held tries, nearest first; once read, the others' floors are merged with mergeFrom.
  const std::vector<Near>& nearest() {
    std::sort_heap(heap_.begin(), heap_.end());
    return heap_;
  }
  // The floors of the held tries from position `from` of nearest() on merged too: the floor of
  // every try taken but the first `from` nearest.
  const CVScorer::Floor& mergeFrom(size_t from) {
    for (size_t k = from; k < heap_.size(); ++k) CVScorer::mergeInto(merged_, floors_[heap_[k].slot]);
    return merged_;
  }

 private:
  size_t held_ = 0;
  std::vector<Near> heap_;  // the farthest held on top, until nearest() sorts it
  std::vector<CVScorer::Floor> floors_;
  uint32_t spare_ = 0;  // the floor slot no held try uses
  CVScorer::Floor merged_;
  const CVScorer::Floor blank_;
};

}  // namespace corvel::mirdex::n1
