// A pointer to an object that keeps its own count of holders, for the small shared records the
// planning model copies by the million.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace corvel::mirdex {

// A holder of an object whose member `refs` (std::atomic<uint32_t>) counts its holders: one
// pointer a holder, and no block of its own beside the object. The last holder to go hands the
// object to Free::free. The object reads as const through it; owned() is for a holder that alone
// holds it.
template <class T, class Free>
class CountedPtr {
 public:
  CountedPtr() = default;
  CountedPtr(std::nullptr_t) {}  // NOLINT: reads like the null pointer it is
  // Takes over the one count a new object starts with.
  static CountedPtr adopt(T* p) {
    CountedPtr c;
    c.p_ = p;
    return c;
  }
  CountedPtr(const CountedPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CountedPtr(CountedPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // By value: a self-assignment counts the object up before it lets go of it.
  CountedPtr& operator=(CountedPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~CountedPtr() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Free::free(p_);
  }

  const T* get() const { return p_; }
  const T* operator->() const { return p_; }
  const T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  long use_count() const { return p_ ? static_cast<long>(p_->refs.load(std::memory_order_relaxed)) : 0; }
  T& owned() const { return *p_; }
  friend bool operator==(const CountedPtr& a, const CountedPtr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace corvel::mirdex
