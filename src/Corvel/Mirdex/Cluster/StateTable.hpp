// A table of values keyed by a shared state and a number, for the memos of node states: one array
// probed linearly, so a lookup touches a slot or two and an entry costs no allocation of its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvel::mirdex {

// Each entry pins its state, so the state's address names no other state while the entry lives.
// Entries are never removed one by one, only all at once, which keeps probe chains unbroken.
// Numbers are kept as `Number`: a table whose numbers all fit a narrower type (a memo's class
// numbers) keeps them so, and its slots, a good share of a large memo, shrink with them.
template <class State, class Value, class Number = size_t>
class StateTable {
 public:
  // Room for `expected` entries at a load of at most a half; grows past three quarters.
  explicit StateTable(size_t expected = 16) : slots_(std::bit_ceil(std::max<size_t>(expected, 4)) * 2) {}

  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }

  // The value of (state, number), none when missing; valid as findOrAdd's.
  Value* find(const State* key, size_t number) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = indexOf(key, number);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.pin) return nullptr;
      if (s.pin.get() == key && s.number == static_cast<Number>(number)) return &s.value;
    }
  }

  // The value of (state, number), made by value-initialization when missing (second: whether it was).
  // The pointer stays valid until the next call that adds or clears.
  std::pair<Value*, bool> findOrAdd(const std::shared_ptr<const State>& state, size_t number) {
    const State* key = state.get();
    size_t mask = slots_.size() - 1;
    for (size_t i = indexOf(key, number);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.pin) break;
      if (s.pin.get() == key && s.number == static_cast<Number>(number)) return {&s.value, false};
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    mask = slots_.size() - 1;
    size_t i = indexOf(key, number);
    while (slots_[i].pin) i = (i + 1) & mask;
    Slot& s = slots_[i];
    s.pin = state;
    s.number = static_cast<Number>(number);
    s.value = Value{};
    ++size_;
    return {&s.value, true};
  }

  // Keeps the entries for which keep(state, value) holds and drops the others with their pins;
  // the slots shrink to what the kept ones need, as a table made for them.
  template <class Keep>
  void keepIf(Keep&& keep) {
    // A slot free before the drops: no probe chain runs across it.
    size_t freeAt = slots_.size();
    size_t kept = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      if (!s.pin) {
        if (freeAt == slots_.size()) freeAt = i;
        continue;
      }
      if (keep(s.pin, std::as_const(s.value)))
        ++kept;
      else
        s = Slot{};
    }
    size_ = kept;
    const size_t fit = std::bit_ceil(std::max<size_t>(kept, 4)) * 2;
    // A memo swept at a steady size keeps its slots: the chains are mended where they lie, with
    // no table made anew and no entry placed again but those a drop cut off from their slot.
    if (fit == slots_.size() && freeAt < slots_.size()) {
      mend(freeAt);
      return;
    }
    std::vector<Slot> old(fit);
    old.swap(slots_);
    place(old);
  }

  // Drops every entry and its pin.
  void clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_)
      if (s.pin) s = Slot{};
    size_ = 0;
  }

 private:
  struct Slot {
    std::shared_ptr<const State> pin;  // empty: a free slot
    Number number = 0;
    Value value{};
  };

  size_t indexOf(const State* key, size_t number) const {
    // States are aligned allocations: their low address bits say nothing, the high product bits do.
    const uint64_t h = (reinterpret_cast<uintptr_t>(key) + number * 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
    return static_cast<size_t>(h >> (64 - std::countr_zero(slots_.size())));
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    place(old);
  }

  // After drops: every entry moved to the first free slot from its home on, where that comes
  // before the slot it holds. Walked once round from `freeAt`, free before the drops, so no chain
  // starts before the walk and ends after it: an entry's chain then lies behind it in the walk,
  // the walk only ever frees the slot it stands on, which no chain of an entry already walked
  // holds, and each entry is found from its home along slots that stay taken.
  void mend(size_t freeAt) {
    const size_t mask = slots_.size() - 1;
    for (size_t n = 1, i = (freeAt + 1) & mask; n < slots_.size(); ++n, i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.pin) continue;
      for (size_t j = indexOf(s.pin.get(), s.number); j != i; j = (j + 1) & mask)
        if (!slots_[j].pin) {
          slots_[j] = std::move(s);
          s = Slot{};
          break;
        }
    }
  }

  // The entries of `from` moved into the slots, which hold none of them yet.
  void place(std::vector<Slot>& from) {
    const size_t mask = slots_.size() - 1;
    for (Slot& s : from) {
      if (!s.pin) continue;
      size_t i = indexOf(s.pin.get(), s.number);
      while (slots_[i].pin) i = (i + 1) & mask;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace corvel::mirdex
