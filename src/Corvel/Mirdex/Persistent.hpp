// Immutable, shared building blocks that keep planning values cheap to copy: a shared
// read-only value (Frozen) and a persistent list of indices (IndexList).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Counted.hpp"
#include "Corvel/Show.hpp"

namespace corvel::mirdex {

// A read-only value shared by every copy of its holder. Used for what never changes once a
// cluster is loaded (tags, policies) and for what changes rarely (tag counts): a copy of the
// holder costs one reference count instead of a deep copy.
template <class T>
class Frozen {
 public:
  Frozen() : p_(emptyValue()) {}
  Frozen(T v) : p_(std::make_shared<const T>(std::move(v))) {}  // NOLINT: implicit on purpose

  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  operator const T&() const { return *p_; }  // NOLINT: reads like the value it holds

  // Compares values, never storage: a value holding a NaN ratio is unequal even to itself.
  friend bool operator==(const Frozen& a, const Frozen& b) { return *a.p_ == *b.p_; }
  // True when both holders share one stored value.
  bool sharesWith(const Frozen& o) const { return p_ == o.p_; }

 private:
  static const std::shared_ptr<const T>& emptyValue() {
    static const std::shared_ptr<const T> e = std::make_shared<const T>();
    return e;
  }
  std::shared_ptr<const T> p_;
};

// One counted pointer to a read-only value: copies share it, and the last to go frees it. The
// holders below keep nothing else, so a holder is one pointer.
template <class T>
class CountedValue {
 public:
  CountedValue() = default;
  explicit CountedValue(T v) : p_(Ptr::adopt(new Rep{{1}, std::move(v)})) {}

  const T* get() const { return p_ ? &p_->value : nullptr; }
  bool sharesWith(const CountedValue& o) const { return p_ == o.p_; }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    T value;
  };
  struct Delete {
    static void free(Rep* r) { delete r; }
  };
  using Ptr = CountedPtr<Rep, Delete>;
  Ptr p_;
};

// A read-only list or set that reads like the standard one it holds and is shared by every copy
// of its holder, in one pointer; an empty one holds nothing. An instance copy (every placement
// tried or kept) so costs a few reference counts, not its disks, tags and interfaces again. A
// value is replaced whole, never changed in place: copies elsewhere hold it too.
template <class T>
class SharedValue {
 public:
  using value_type = typename T::value_type;
  using const_iterator = typename T::const_iterator;
  using iterator = const_iterator;
  using size_type = typename T::size_type;

  SharedValue() = default;
  SharedValue(T v) {  // NOLINT: implicit on purpose
    if (!v.empty()) c_ = CountedValue<T>(std::move(v));
  }
  SharedValue(std::initializer_list<value_type> xs) : SharedValue(T(xs)) {}

  const T& get() const { return c_.get() ? *c_.get() : emptyValue(); }
  operator const T&() const { return get(); }  // NOLINT: reads like the value it holds

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  size_type size() const { return get().size(); }
  bool empty() const { return !c_.get(); }
  decltype(auto) front() const { return *get().begin(); }
  decltype(auto) operator[](size_type k) const { return get()[k]; }
  template <class K>
  size_type count(const K& k) const {
    return get().count(k);
  }
  template <class K>
  const_iterator find(const K& k) const {
    return get().find(k);
  }

  // Compares values, never storage.
  friend bool operator==(const SharedValue& a, const SharedValue& b) { return a.get() == b.get(); }
  friend bool operator==(const SharedValue& a, const T& b) { return a.get() == b; }
  // True when both holders share one stored value, or both are empty.
  bool sharesWith(const SharedValue& o) const { return c_.sharesWith(o.c_); }

 private:
  static const T& emptyValue() {
    static const T e;
    return e;
  }
  CountedValue<T> c_;
};

// A small value that nearly every holder leaves at its default, shared by the copies that set
// it, in one pointer; the default holds nothing. `Default::get()` names the default. Like
// SharedValue, a value is replaced whole.
template <class T, class Default>
class SharedOr {
 public:
  SharedOr() = default;
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, SharedOr> && std::is_constructible_v<T, U &&>)
  SharedOr(U&& v) {  // NOLINT: implicit on purpose
    T t(std::forward<U>(v));
    if (!(t == Default::get())) c_ = CountedValue<T>(std::move(t));
  }
  // A value given in braces is a T.
  SharedOr& operator=(const T& v) { return *this = SharedOr(v); }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, SharedOr> && std::is_constructible_v<T, U &&>)
  SharedOr& operator=(U&& v) {
    return *this = SharedOr(std::forward<U>(v));
  }

  const T& get() const { return c_.get() ? *c_.get() : Default::get(); }
  operator const T&() const { return get(); }  // NOLINT: reads like the value it holds

  friend bool operator==(const SharedOr& a, const SharedOr& b) { return a.get() == b.get(); }
  friend bool operator==(const SharedOr& a, const T& b) { return a.get() == b; }
  // True when both hold one stored value, or both the default.
  bool sharesWith(const SharedOr& o) const { return c_.sharesWith(o.c_); }

 private:
  CountedValue<T> c_;
};

// A persistent list of indices: prepending shares the whole old list, so nodes that differ by
// one instance share all the others. The newest index is first. Indices are kept a few to a cell,
// so that finding one deep in a long list (as removing a node's instance does) follows few
// pointers, and removing one copies only the indices before it. An index is stored in 32 bits
// (instance indices are counted from 0), which with the cell's own count keeps a cell to one
// small block: failover proofs and placements make and drop cells by the million, and the cells
// of the node states they keep are a good share of a capacity run's memory.
class IndexList {
  static constexpr uint32_t width = 9;
  // The indices vals[at..width) of a list starting at slot `at`, the newest first, in front of the
  // list that starts in `tail` at slot `tailAt`. Slots are taken from the back: a list starting at
  // the first slot taken grows into the free one before it, so that prepending copies nothing. The
  // next list prepended to the same one finds the slot taken: when it holds the very index being
  // prepended, the list starting there is the one made; otherwise the new list takes a cell of its
  // own, the old cell's indices copied behind the new one. A run tries placements (which take the
  // slot and are dropped) before each one it keeps, and its lists so stay several indices to a
  // cell instead of one. A taken slot never changes once written, so lists in other threads read
  // their cells freely.
  struct Cell {
    Cell() { vals.fill(unwritten); }
    std::atomic<uint32_t> refs{1};       // handles and cells holding this one
    std::atomic<uint32_t> first{width};  // the first slot taken
    Cell* tail = nullptr;                // counted
    uint32_t tailAt = 0;
    std::array<int32_t, width> vals;
  };
  // What a free slot, or one taken but not yet written, holds; no index is stored as it.
  static constexpr int32_t unwritten = INT32_MIN;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = int64_t;
    const_iterator() = default;
    const_iterator(const Cell* c, uint32_t at) : c_(c), at_(at) {}
    int64_t operator*() const { return c_->vals[at_]; }
    const_iterator& operator++() {
      if (++at_ == width) {
        at_ = c_->tailAt;
        c_ = c_->tail;
      }
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.c_ == b.c_ && a.at_ == b.at_;
    }

   private:
    const Cell* c_ = nullptr;
    uint32_t at_ = 0;
  };

  IndexList() = default;
  IndexList(std::initializer_list<int64_t> xs);
  explicit IndexList(const std::vector<int64_t>& xs);
  IndexList(const IndexList& o) noexcept : c_(retain(o.c_)), at_(o.at_), len_(o.len_) {}
  IndexList(IndexList&& o) noexcept : c_(std::exchange(o.c_, nullptr)), at_(o.at_), len_(o.len_) {
    o.at_ = 0;
    o.len_ = 0;
  }
  IndexList& operator=(const IndexList& o) noexcept;
  IndexList& operator=(IndexList&& o) noexcept;
  ~IndexList() { release(c_); }

  // The list with x in front. An index outside the 32-bit range stops the run.
  IndexList cons(int64_t x) const;
  // The list without the first occurrence of x (the same list when x does not occur).
  IndexList removeFirst(int64_t x) const;

  size_t size() const { return len_; }
  bool empty() const { return !c_; }
  int64_t front() const { return c_->vals[at_]; }
  const_iterator begin() const { return const_iterator(c_, at_); }
  const_iterator end() const { return const_iterator(); }
  std::vector<int64_t> toVector() const;
  // The number of cells the indices lie in, which says how full the cells are kept.
  size_t cells() const {
    size_t n = 0;
    for (const Cell* c = c_; c; c = c->tail) ++n;
    return n;
  }

  friend bool operator==(const IndexList& a, const IndexList& b);

 private:
  // Takes over one count of c. Empty handles hold no cell, nor does a tail end; a handle's `at_`
  // and a tail's are below `width`.
  IndexList(Cell* c, uint32_t at, size_t len)
      : c_(c), at_(c ? at : 0), len_(c ? static_cast<uint32_t>(len) : 0) {}
  static Cell* newCell();
  static Cell* retain(Cell* c) {
    if (c) c->refs.fetch_add(1, std::memory_order_relaxed);
    return c;
  }
  // Drops one count of c, and of the cells it alone held, without recursing once per cell.
  static void release(Cell* c) noexcept;
  static int32_t stored(int64_t x);
  // The list of the n indices next(), next(), ... gives, in front of `rest` (one count of it taken
  // over; from its slot restAt on, restLen long), in full cells but for the first, whose free slots
  // are left to prepending.
  template <class Next>
  static IndexList build(size_t n, Next&& next, Cell* rest, uint32_t restAt, size_t restLen);
  Cell* c_ = nullptr;
  uint32_t at_ = 0;
  // The length kept with the handle: every candidate move reads the lengths of the lists of the
  // nodes it changes, and their first cells lie elsewhere in memory.
  uint32_t len_ = 0;
};

}  // namespace corvel::mirdex

namespace corvel {

template <class T>
struct ShowTraits<mirdex::Frozen<T>> {
  static void showsPrec(int prec, const mirdex::Frozen<T>& x, std::string& out) {
    corvel::showsPrec(prec, x.get(), out);
  }
};

template <class T>
struct ShowTraits<mirdex::SharedValue<T>> {
  static void showsPrec(int prec, const mirdex::SharedValue<T>& x, std::string& out) {
    corvel::showsPrec(prec, x.get(), out);
  }
};

template <class T, class D>
struct ShowTraits<mirdex::SharedOr<T, D>> {
  static void showsPrec(int prec, const mirdex::SharedOr<T, D>& x, std::string& out) {
    corvel::showsPrec(prec, x.get(), out);
  }
};

template <>
struct ShowTraits<mirdex::IndexList> {
  static void showsPrec(int prec, const mirdex::IndexList& x, std::string& out) {
    corvel::showsPrec(prec, x.toVector(), out);
  }
};

}  // namespace corvel
