// Ranges over the cases of a declared enumeration, produced one case at a time on demand. A zero
// step gives an unbounded range (the same case without end), so consumers take what they need.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "Corvel/THH/Enum.hpp"

namespace corvel {

template <DeclaredEnum E>
class EnumRange {
 public:
  class iterator {
   public:
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    E operator*() const { return enumToEnum<E>(pos_); }
    iterator& operator++() {
      pos_ += step_;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.done(); }

   private:
    friend class EnumRange;
    iterator(int64_t pos, int64_t step, int64_t end) : pos_(pos), step_(step), end_(end) {}
    bool done() const { return step_ >= 0 ? pos_ > end_ : pos_ < end_; }
    int64_t pos_ = 0, step_ = 1, end_ = -1;
  };

  // Positions start, start + step, ... that do not lie beyond end (above it when step >= 0, below
  // it otherwise).
  EnumRange(int64_t start, int64_t step, int64_t end) : start_(start), step_(step), end_(end) {}

  iterator begin() const { return iterator(start_, step_, end_); }
  std::default_sentinel_t end() const { return {}; }

  bool empty() const { return begin() == std::default_sentinel; }
  bool unbounded() const { return step_ == 0 && !empty(); }

  // The whole range; asking for an unbounded one is a programming error.
  std::vector<E> toVector() const {
    if (unbounded()) enum_detail::failZeroStep(EnumTraits<E>::typeName, "toVector");
    std::vector<E> out;
    for (E e : *this) out.push_back(e);
    return out;
  }

 private:
  int64_t start_, step_, end_;
};

// The cases from position q to the last; q outside the cases is refused like toEnum.
template <DeclaredEnum E>
EnumRange<E> casesFrom(int64_t q) {
  enumToEnum<E>(q);
  return EnumRange<E>(q, 1, static_cast<int64_t>(enumCount<E>) - 1);
}

template <DeclaredEnum E>
EnumRange<E> enumRangeFrom(E a) {
  return casesFrom<E>(enumFromEnum(a));
}

template <DeclaredEnum E>
EnumRange<E> enumRangeFromTo(E a, E e) {
  return EnumRange<E>(enumFromEnum(a), 1, enumFromEnum(e));
}

// a, b, 2b - a, ... up to the last case when b does not lie before a, down to the first otherwise.
template <DeclaredEnum E>
EnumRange<E> enumRangeFromThen(E a, E b) {
  const int64_t step = int64_t{enumFromEnum(b)} - enumFromEnum(a);
  const int64_t end = step >= 0 ? static_cast<int64_t>(enumCount<E>) - 1 : 0;
  return EnumRange<E>(enumFromEnum(a), step, end);
}

// a, b, 2b - a, ... not beyond e.
template <DeclaredEnum E>
EnumRange<E> enumRangeFromThenTo(E a, E b, E e) {
  return EnumRange<E>(enumFromEnum(a), int64_t{enumFromEnum(b)} - enumFromEnum(a), enumFromEnum(e));
}

}  // namespace corvel
