// The nodes each step of a capacity run chose, in order: a long run takes tens of thousands of
// steps, so they are kept in 32 bits while every index fits (as loaded clusters number their
// nodes) and in blocks, so the list never holds much more room than its steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

namespace corvel::mirdex {

class StepLog {
 public:
  struct Step {
    int64_t primary, secondary;
    friend bool operator==(const Step&, const Step&) = default;
  };

  size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
  Step operator[](size_t k) const {
    if (!wide_.empty()) return wide_[k];
    return {narrow_[k][0], narrow_[k][1]};
  }
  void push(Step s) {
    if (wide_.empty() && fits(s.primary) && fits(s.secondary)) {
      narrow_.push_back({static_cast<int32_t>(s.primary), static_cast<int32_t>(s.secondary)});
      return;
    }
    // An index past 32 bits: every step is kept whole from here on, those before it first.
    if (wide_.empty()) {
      for (const auto& n : narrow_) wide_.push_back({n[0], n[1]});
      narrow_.clear();
    }
    wide_.push_back(s);
  }
  void clear() {
    narrow_.clear();
    wide_.clear();
  }

 private:
  static bool fits(int64_t x) {
    return x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max();
  }
  std::deque<std::array<int32_t, 2>> narrow_;
  std::deque<Step> wide_;  // all steps, once one of them does not fit
};

}  // namespace corvel::mirdex
