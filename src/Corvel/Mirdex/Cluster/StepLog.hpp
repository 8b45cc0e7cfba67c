// The nodes each step of a capacity run chose, in order: a long run takes tens of thousands of
// steps, so they are kept in the narrowest integers every index so far fits (16 bits for the
// clusters a run is timed on, whose nodes are numbered from 0) and in blocks, so the list never
// holds much more room than its steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvel::mirdex {

class StepLog {
 public:
  struct Step {
    int64_t primary, secondary;
    friend bool operator==(const Step&, const Step&) = default;
  };

  size_t size() const {
    return std::visit([](const auto& steps) { return steps.size(); }, steps_);
  }
  Step operator[](size_t k) const {
    return std::visit([k](const auto& steps) { return Step{steps[k][0], steps[k][1]}; }, steps_);
  }
  void push(Step s) {
    // An index past the present width: every step is kept wider from here on, those before it first.
    while (!std::visit([&](const auto& steps) { return fits(steps, s); }, steps_)) widen();
    std::visit(
        [&](auto& steps) {
          using T = typename std::decay_t<decltype(steps)>::value_type::value_type;
          steps.push_back({static_cast<T>(s.primary), static_cast<T>(s.secondary)});
        },
        steps_);
  }
  void clear() { steps_ = Steps<int16_t>(); }

 private:
  template <class T>
  using Steps = std::deque<std::array<T, 2>>;

  template <class T>
  static bool fits(const Steps<T>&, Step s) {
    auto in = [](int64_t x) { return x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max(); };
    return in(s.primary) && in(s.secondary);
  }
  template <class To, class From>
  void widenFrom(const Steps<From>& from) {
    Steps<To> to;
    for (const auto& st : from) to.push_back({st[0], st[1]});
    steps_ = std::move(to);
  }
  void widen() {
    if (const auto* n16 = std::get_if<Steps<int16_t>>(&steps_))
      widenFrom<int32_t>(*n16);
    else
      widenFrom<int64_t>(std::get<Steps<int32_t>>(steps_));
  }

  std::variant<Steps<int16_t>, Steps<int32_t>, Steps<int64_t>> steps_;
};

}  // namespace corvel::mirdex
