/*
 * Implements the flag array on a sorted list of set positions, so a lookup is a binary search and
 * the set operations are merges of two lists. Functions that build an array keep that list
 * strictly ascending and below the size, because the searches, the merges and the unchecked writes
 * in the list and text forms depend on it. A change gives a new array and leaves its input as it
 * was.
 */
#include "Corvel/Objects/BitArray.hpp"

#include <algorithm>
#include <iterator>

#include "Corvel/JSON.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

bool BitArray::operator[](int64_t i) const {
  if (i < 0 || i >= size_) return false;
  return std::binary_search(bits_.begin(), bits_.end(), i);
}

BitArray zeroes(int64_t size) { return BitArray(size, {}); }

int64_t count1(const BitArray& a) { return static_cast<int64_t>(a.setPositions().size()); }
int64_t count0(const BitArray& a) { return a.size() - count1(a); }

Result<BitArray> setAt(int64_t i, bool value, const BitArray& a) {
  const std::vector<int64_t>& bits = a.bits_;
  // Serves as both presence test and insertion point: with positions 2, 5, 9 and i = 5 it points
  // at 5; with i = 6 it points at 9 and present is false.
  auto at = std::lower_bound(bits.begin(), bits.end(), i);
  const bool present = at != bits.end() && *at == i;
  if (value) {
    if (i < 0 || i >= a.size_) return Bad("Index out of bounds: " + showInt(i));
    if (present) return Ok(a);
  } else if (!present) {
    return Ok(a);
  }
  std::vector<int64_t> out;
  out.reserve(bits.size() + (value ? 1 : 0));
  out.insert(out.end(), bits.begin(), at);
  if (value) out.push_back(i);
  // Clearing steps over the position itself. There is an element to step over, since clearing a
  // flag that is not set has returned above.
  out.insert(out.end(), value ? at : std::next(at), bits.end());
  return Ok(BitArray(a.size_, std::move(out)));
}

BitArray operator&(const BitArray& a, const BitArray& b) {
  std::vector<int64_t> out;
  std::set_intersection(a.bits_.begin(), a.bits_.end(), b.bits_.begin(), b.bits_.end(), std::back_inserter(out));
  // A common position lies below both sizes, so it fits the smaller one: sizes 4 and 6 give 4.
  return BitArray(std::min(a.size_, b.size_), std::move(out));
}

BitArray operator|(const BitArray& a, const BitArray& b) {
  std::vector<int64_t> out;
  out.reserve(a.bits_.size() + b.bits_.size());
  std::set_union(a.bits_.begin(), a.bits_.end(), b.bits_.begin(), b.bits_.end(), std::back_inserter(out));
  return BitArray(std::max(a.size_, b.size_), std::move(out));
}

bool subset(const BitArray& a, const BitArray& b) {
  return std::includes(b.setPositions().begin(), b.setPositions().end(), a.setPositions().begin(),
                       a.setPositions().end());
}

BitArray fromList(const std::vector<bool>& flags) {
  std::vector<int64_t> bits;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) bits.push_back(static_cast<int64_t>(i));
  return BitArray(static_cast<int64_t>(flags.size()), std::move(bits));
}

std::vector<bool> toList(const BitArray& a) {
  // A negative size, which zeroes accepts, counts as length 0 here; converted directly it would
  // become a huge unsigned length.
  std::vector<bool> out(static_cast<std::size_t>(std::max<int64_t>(a.size(), 0)), false);
  for (int64_t p : a.setPositions()) out[static_cast<std::size_t>(p)] = true;
  return out;
}

std::string asString(char clear, char set, const BitArray& a) {
  std::string out(static_cast<std::size_t>(std::max<int64_t>(a.size(), 0)), clear);
  for (int64_t p : a.setPositions()) out[static_cast<std::size_t>(p)] = set;
  return out;
}

Result<BitArray> bitArrayFromString(std::string_view text) {
  // Two plain passes (check and count, then collect) keep long pool strings at memory speed.
  std::size_t ones = 0;
  bool clean = true;
  for (char c : text) {
    ones += c == '1';
    clean &= c == '0' || c == '1';
  }
  if (!clean) {
    // Finds a position for certain, as the first pass saw a bad character. The whole character is
    // decoded there, so one of several bytes appears complete in the message.
    std::size_t pos = text.find_first_not_of("01");
    std::string ch;
    appendUtf8(ch, decodeUtf8At(text, pos));
    return Bad("Neither '0' nor '1': '" + ch + "'");
  }
  std::vector<int64_t> bits;
  bits.reserve(ones);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '1') bits.push_back(static_cast<int64_t>(i));
  return Ok(BitArray(static_cast<int64_t>(text.size()), std::move(bits)));
}

Result<BitArray> JSONTraits<BitArray>::read(const JSValue& v) {
  // Only a string is read, and in place: the pool text of a large network is not copied.
  if (!v.isString()) return Bad(readEitherString(v).error());
  return bitArrayFromString(v.asString());
}

}  // namespace corvel
