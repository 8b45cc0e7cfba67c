// Fixed-length arrays of flags, the form in which networks keep their address reservations. Only
// the positions of the set flags are stored, so a large, sparsely used pool stays small.
//
// The operations of the data model are spelled: `!` as a[i], `-&-` as a & b, `-|-` as a | b; the
// empty array is emptyBitArray() (a default-constructed BitArray).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

class BitArray {
 public:
  BitArray() = default;

  int64_t size() const { return size_; }
  // The set positions, ascending.
  const std::vector<int64_t>& setPositions() const { return bits_; }

  // The flag at i; false outside 0 .. size - 1.
  bool operator[](int64_t i) const;

  // Equal when the sizes are equal and the same positions are set. Ordered by size, then by the
  // ascending sequences of set positions (so 1001 orders before 0100).
  friend bool operator==(const BitArray&, const BitArray&) = default;
  friend std::strong_ordering operator<=>(const BitArray&, const BitArray&) = default;

  friend BitArray zeroes(int64_t size);
  friend Result<BitArray> setAt(int64_t i, bool value, const BitArray& a);
  friend BitArray operator&(const BitArray& a, const BitArray& b);
  friend BitArray operator|(const BitArray& a, const BitArray& b);
  friend BitArray fromList(const std::vector<bool>& flags);
  friend Result<BitArray> bitArrayFromString(std::string_view text);

 private:
  BitArray(int64_t size, std::vector<int64_t> bits) : size_(size), bits_(std::move(bits)) {}

  int64_t size_ = 0;
  std::vector<int64_t> bits_;  // ascending, each in 0 .. size_ - 1
};

inline BitArray emptyBitArray() { return BitArray(); }
// Every flag clear; any size is accepted.
BitArray zeroes(int64_t size);
int64_t count1(const BitArray& a);
int64_t count0(const BitArray& a);
// Setting needs 0 <= i < size ("Index out of bounds: i"); clearing never fails and ignores any
// position outside the array.
Result<BitArray> setAt(int64_t i, bool value, const BitArray& a);
// Flag-wise and over the smaller size; flag-wise or over the larger one.
BitArray operator&(const BitArray& a, const BitArray& b);
BitArray operator|(const BitArray& a, const BitArray& b);
// Every position set in a is set in b; the sizes are not compared.
bool subset(const BitArray& a, const BitArray& b);
BitArray fromList(const std::vector<bool>& flags);
std::vector<bool> toList(const BitArray& a);
// size characters, position 0 first: clear for a clear flag, set for a set one.
std::string asString(char clear, char set, const BitArray& a);
// The characters 0 and 1, from the left; "Neither '0' nor '1': 'c'" for the first other character.
Result<BitArray> bitArrayFromString(std::string_view text);

// f(flag 0, 0, f(flag 1, 1, ... f(flag n-1, n-1, z))), walking down the set positions rather than
// looking each position up.
template <class F, class R>
R foldr(F f, R z, const BitArray& a) {
  R r = std::move(z);
  int64_t upper = a.size();
  const std::vector<int64_t>& bits = a.setPositions();
  for (auto it = bits.rbegin(); it != bits.rend(); ++it) {
    for (int64_t q = upper - 1; q > *it; --q) r = f(false, q, std::move(r));
    r = f(true, *it, std::move(r));
    upper = *it;
  }
  for (int64_t q = upper - 1; q >= 0; --q) r = f(false, q, std::move(r));
  return r;
}

// The text form is asString('0', '1'), the same at every precedence.
template <>
struct ShowTraits<BitArray> {
  static void showsPrec(int, const BitArray& a, std::string& out) { out += asString('0', '1', a); }
};

// A JSON string of the text form; anything but a string fails with "Wrong JSON type".
template <>
struct JSONTraits<BitArray> {
  static JSValue show(const BitArray& a) { return JSValue::string(asString('0', '1', a)); }
  static Result<BitArray> read(const JSValue& v);
};

}  // namespace corvel
