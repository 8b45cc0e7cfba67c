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
template <class State, class Value>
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
      if (s.pin.get() == key && s.number == number) return &s.value;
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
      if (s.pin.get() == key && s.number == number) return {&s.value, false};
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    mask = slots_.size() - 1;
    size_t i = indexOf(key, number);
    while (slots_[i].pin) i = (i + 1) & mask;
    Slot& s = slots_[i];
    s.pin = state;
    s.number = number;
    s.value = Value{};
    ++size_;
    return {&s.value, true};
  }

  // Keeps the entries for which keep(state, value) holds and drops the others with their pins;
  // the slots shrink to what the kept ones need, as a table made for them.
  template <class Keep>
  void keepIf(Keep&& keep) {
    size_t kept = 0;
    for (Slot& s : slots_) {
      if (!s.pin) continue;
      if (keep(s.pin, std::as_const(s.value)))
        ++kept;
      else
        s = Slot{};
    }
    std::vector<Slot> old(std::bit_ceil(std::max<size_t>(kept, 4)) * 2);
    old.swap(slots_);
    size_ = kept;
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
    size_t number = 0;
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
