// An ordered map from an element's index to the element, for nodes, instances and groups.
//
// The map is persistent: a copy costs one reference count, and storing an element copies only
// the O(log n) tree cells on the path to it. Elements are immutable and shared, so a candidate
// move that changes three nodes allocates three nodes and a few cells, never the cluster.
// Elements stored one after another under the indices past the last one go to a table by index
// instead (a capacity run appends tens of thousands of copies so); the tree keeps no index of the
// table's run, and the two together read as one map.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Counted.hpp"
#include "Corvel/Mirdex/IndexTable.hpp"
#include "Corvel/Mirdex/Types.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

// Stops the run: an index that the container never assigned was looked up.
[[noreturn]] void containerMissingIndex(int64_t idx);

// Whether `count` indices from lo to hi are dense enough for a table by index, as loaders number
// nodes and instances.
inline bool denseIndices(int64_t lo, int64_t hi, size_t count) {
  return lo >= 0 && hi < 4 * static_cast<int64_t>(count) + 64;
}

namespace containerDetail {

// Freed blocks of one size, kept on each thread for the next allocations of that size. A stored
// element copies a path of tree cells and drops the old path soon after, in bursts larger than
// malloc's own per-thread cache holds. A block freed on another thread than the one that took it
// joins that thread's list; a full list hands blocks back to the heap.
template <size_t Size>
class BlockPool {
 public:
  ~BlockPool() {
    // Blocks freed after this thread's pool is gone (by its last destructors) go to the heap.
    gone_ = true;
    while (head_) {
      Free* f = head_;
      unpoison(f);
      head_ = f->next;
      ::operator delete(f);
    }
  }
  static void* take() {
    if (!gone_) {
      BlockPool& p = local();
      if (p.head_) {
        Free* f = p.head_;
        unpoison(f);
        p.head_ = f->next;
        --p.count_;
        return f;
      }
    }
    return ::operator new(Size);
  }
  static void give(void* b) {
    if (!gone_) {
      BlockPool& p = local();
      if (p.count_ < kKeep) {
        p.head_ = ::new (b) Free{p.head_};
        ++p.count_;
        poison(b);
        return;
      }
    }
    ::operator delete(b);
  }

 private:
  struct Free {
    Free* next;
  };
  static constexpr size_t kKeep = 2048;
  static_assert(Size > sizeof(Free));
  // Under the address checker a kept block stays unreadable until it is taken again, so a cell
  // read after its last owner let go is still reported, as the heap's own free would be. The link
  // stays readable: the leak checker follows no pointer stored in unreadable memory.
#if defined(__SANITIZE_ADDRESS__)
  static void poison(void* b) { ASAN_POISON_MEMORY_REGION(static_cast<char*>(b) + sizeof(Free), Size - sizeof(Free)); }
  static void unpoison(void* b) {
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(b) + sizeof(Free), Size - sizeof(Free));
  }
#else
  static void poison(void*) {}
  static void unpoison(void*) {}
#endif
  static BlockPool& local() {
    thread_local BlockPool& pool = perThread<BlockPool>();
    return pool;
  }
  static inline thread_local bool gone_ = false;
  Free* head_ = nullptr;
  size_t count_ = 0;
};

// Allocates single objects from the pool of their size; the cells' shared pointers rebind it to
// their control block with the cell in it.
template <class T>
struct PoolAlloc {
  using value_type = T;
  PoolAlloc() = default;
  template <class U>
  PoolAlloc(const PoolAlloc<U>&) {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(BlockPool<sizeof(T)>::take());
  }
  void deallocate(T* p, size_t n) {
    if (n != 1)
      ::operator delete(p);
    else
      BlockPool<sizeof(T)>::give(p);
  }
  template <class U>
  friend bool operator==(const PoolAlloc&, const PoolAlloc<U>&) {
    return true;
  }
};

}  // namespace containerDetail

template <class E>
class Container {
 public:
  using Ptr = std::shared_ptr<const E>;

  Container() = default;

  // Later pairs replace earlier ones with the same index.
  static Container fromList(const std::vector<std::pair<int64_t, E>>& pairs) {
    std::vector<std::pair<int64_t, Ptr>> ps;
    ps.reserve(pairs.size());
    for (const auto& [k, e] : pairs) ps.emplace_back(k, std::make_shared<const E>(e));
    return fromPtrList(std::move(ps));
  }
  static Container fromPtrList(std::vector<std::pair<int64_t, Ptr>> pairs) {
    // Stable sort keeps the input order among equal keys, so the last one wins below.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int64_t, Ptr>> uniq;
    uniq.reserve(pairs.size());
    for (auto& p : pairs) {
      if (!uniq.empty() && uniq.back().first == p.first)
        uniq.back() = std::move(p);
      else
        uniq.push_back(std::move(p));
    }
    return fromSorted(uniq);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The element under idx, or null.
  const E* lookup(int64_t idx) const {
    const Ptr* h = lookupHandle(idx);
    return h ? h->get() : nullptr;
  }
  Ptr lookupPtr(int64_t idx) const {
    const Ptr* h = lookupHandle(idx);
    return h ? *h : nullptr;
  }
  // The handle under idx, or null; good while this version lives.
  const Ptr* lookupHandle(int64_t idx) const {
    if (inTable(idx)) return &table_.at(slotOf(idx));
    const Cell* c = root_.get();
    while (c) {
      if (idx < c->key)
        c = c->left.get();
      else if (c->key < idx)
        c = c->right.get();
      else
        return &c->value;
    }
    return nullptr;
  }
  bool member(int64_t idx) const { return lookup(idx) != nullptr; }
  // The elements by index (null where none) where the indices are dense; otherwise empty.
  std::vector<const E*> byIndex() const {
    std::vector<const E*> out;
    if (size_ == 0 || !denseIndices(minIndex(), maxIndex(), size_)) return out;
    out.assign(static_cast<size_t>(maxIndex()) + 1, nullptr);
    forEach([&](int64_t k, const E& e) { out[static_cast<size_t>(k)] = &e; });
    return out;
  }

  const E& at(int64_t idx) const {
    const E* e = lookup(idx);
    if (!e) containerMissingIndex(idx);
    return *e;
  }

  // Stores e under idx, replacing any element there.
  Container insert(int64_t idx, E e) const { return insertPtr(idx, std::make_shared<const E>(std::move(e))); }
  Container insertPtr(int64_t idx, Ptr p) const {
    Container c;
    c.table_ = table_;
    c.tableBase_ = tableBase_;
    if (tableTakes(idx)) {
      c.root_ = root_;
      c.size_ = size_;
      c.storeInTable(idx, std::move(p));
      return c;
    }
    bool added = false;
    c.root_ = insertCell(root_, idx, std::move(p), added);
    c.size_ = size_ + (added ? 1 : 0);
    return c;
  }

  // insertPtr into this container itself. The cells on the path that no other container, copy or
  // pointer shares are changed in place instead of copied; the tree comes out laid out as
  // insertPtr's. A run that adds one element after another to a container it alone holds so
  // copies only the cells it shares.
  void insertInPlace(int64_t idx, Ptr p) {
    if (tableTakes(idx)) {
      storeInTable(idx, std::move(p));
      return;
    }
    bool added = false;
    root_ = insertOwned(std::move(root_), idx, std::move(p), added);
    size_ += added ? 1 : 0;
  }

  // Replaces the element under idx by f of it; a missing index leaves the container unchanged.
  template <class F>
  Container adjust(F&& f, int64_t idx) const {
    const E* e = lookup(idx);
    if (!e) return *this;
    return insert(idx, f(*e));
  }

  // In ascending index order.
  template <class F>
  void forEach(F&& f) const {
    forEachPtr([&](int64_t k, const Ptr& p) { f(k, *p); });
  }
  template <class F>
  void forEachPtr(F&& f) const {
    // The table's run comes before the first tree index past it.
    bool tableDone = table_.empty();
    auto table = [&] {
      table_.forEach([&](size_t i, const Ptr& p) { f(indexOf(i), p); });
      tableDone = true;
    };
    walk(root_.get(), [&](const Cell& c) {
      if (!tableDone && c.key > tableBase_) table();
      f(c.key, c.value);
    });
    if (!tableDone) table();
  }

  // Calls f(idx, before, now) in ascending index order for the elements stored anew since
  // `before`, passing over the cells both share. False when the two are not laid out alike (other
  // indices, or a tree rebalanced since); f may then have seen some of them, and nothing follows.
  template <class F>
  bool forEachStoredSince(const Container& before, F&& f) const {
    if (size_ != before.size_ || table_.size() != before.table_.size()) return false;
    if (!table_.empty() && tableBase_ != before.tableBase_) return false;
    bool tableDone = table_.empty();
    auto table = [&] {
      table_.forEachChangedSince(before.table_,
                                 [&](size_t i, const Ptr& was, const Ptr& now) { f(indexOf(i), *was, *now); });
      tableDone = true;
    };
    auto cells = [&](int64_t k, const E& was, const E& now) {
      if (!tableDone && k > tableBase_) table();
      f(k, was, now);
    };
    if (!diffCells(before.root_.get(), root_.get(), cells)) return false;
    if (!tableDone) table();
    return true;
  }

  // Whether this holds every element of `before`, the same object under the same index, and
  // besides them exactly the elements under `added` (strictly ascending indices `before` lacks),
  // however the trees are laid out. The walk passes over a subtree that both trees share at the
  // same place in index order, so two clusters a few placements apart cost a few tree paths.
  bool grownFrom(const Container& before, const std::vector<int64_t>& added) const {
    if (size_ != before.size_ + added.size()) return false;
    if (table_.empty() && before.table_.empty()) return treeGrownFrom(before.root_.get(), root_.get(), added.data(), added.size());
    // As a run grows: `before`'s table, if any, is where this one's starts, and its tree holds
    // nothing under this table's new slots. The new slots are then listed, the tree's new indices
    // are the rest, and the table's old slots and the trees are walked as before.
    const int64_t from = before.table_.empty() ? tableBase_ : before.tableEnd();
    if (!table_.empty() && (before.table_.empty() || before.tableBase_ == tableBase_) &&
        !holdsIndexIn(before.root_.get(), from, tableEnd()) && table_.startsWith(before.table_)) {
      const auto lo = std::lower_bound(added.begin(), added.end(), from);
      const auto hi = std::lower_bound(lo, added.end(), tableEnd());
      if (hi - lo != tableEnd() - from) return false;
      thread_local std::vector<int64_t>& rest = perThread<std::vector<int64_t>>();
      rest.assign(added.begin(), lo);
      rest.insert(rest.end(), hi, added.end());
      return treeGrownFrom(before.root_.get(), root_.get(), rest.data(), rest.size());
    }
    return literallyGrownFrom(before, added);
  }

  std::vector<E> elems() const {
    std::vector<E> v;
    v.reserve(size_);
    forEach([&](int64_t, const E& e) { v.push_back(e); });
    return v;
  }
  std::vector<int64_t> keys() const {
    std::vector<int64_t> v;
    v.reserve(size_);
    forEach([&](int64_t k, const E&) { v.push_back(k); });
    return v;
  }
  std::set<int64_t> keysSet() const {
    auto k = keys();
    return std::set<int64_t>(k.begin(), k.end());
  }
  std::vector<std::pair<int64_t, E>> toList() const {
    std::vector<std::pair<int64_t, E>> v;
    v.reserve(size_);
    forEach([&](int64_t k, const E& e) { v.emplace_back(k, e); });
    return v;
  }

  // Smallest and largest index; the container must not be empty.
  int64_t minIndex() const {
    if (size_ == 0) throw ProgrammingError("Container.minIndex: empty container");
    const Cell* c = root_.get();
    if (!c) return tableBase_;
    while (c->left) c = c->left.get();
    return table_.empty() ? c->key : std::min(c->key, tableBase_);
  }
  int64_t maxIndex() const {
    if (size_ == 0) throw ProgrammingError("Container.maxIndex: empty container");
    if (!root_) return tableEnd() - 1;
    return table_.empty() ? maxTreeIndex() : std::max(maxTreeIndex(), tableEnd() - 1);
  }

  // A container of the same indices with f applied to every element. An element that f gives
  // back unchanged stays shared with this container: the loader's passes over a cluster each
  // change a few fields of some elements, and would otherwise hold several copies of all of them.
  template <class F>
  auto map(F&& f) const -> Container<std::decay_t<std::invoke_result_t<F, const E&>>> {
    using E2 = std::decay_t<std::invoke_result_t<F, const E&>>;
    std::vector<std::pair<int64_t, std::shared_ptr<const E2>>> v;
    v.reserve(size_);
    forEachPtr([&](int64_t k, const Ptr& p) {
      E2 r = f(*p);
      if constexpr (std::is_same_v<E2, E> && std::equality_comparable<E>) {
        if (r == *p) {
          v.emplace_back(k, p);
          return;
        }
      }
      v.emplace_back(k, std::make_shared<const E2>(std::move(r)));
    });
    return Container<E2>::fromSorted(v);
  }

  // Threads an accumulator through the elements in index order: f(acc, e) -> (acc', e').
  template <class A, class F>
  std::pair<A, Container> mapAccum(F&& f, A acc) const {
    std::vector<std::pair<int64_t, Ptr>> v;
    v.reserve(size_);
    forEach([&](int64_t k, const E& e) {
      auto [a2, e2] = f(std::move(acc), e);
      acc = std::move(a2);
      v.emplace_back(k, std::make_shared<const E>(std::move(e2)));
    });
    return {std::move(acc), fromSorted(v)};
  }

  // Keeps the elements for which pred(index, element) holds.
  template <class P>
  Container filterWithKey(P&& pred) const {
    std::vector<std::pair<int64_t, Ptr>> v;
    forEachPtr([&](int64_t k, const Ptr& p) {
      if (pred(k, *p)) v.emplace_back(k, p);
    });
    return fromSorted(v);
  }
  template <class P>
  Container filter(P&& pred) const {
    return filterWithKey([&](int64_t, const E& e) { return pred(e); });
  }

  template <class A, class F>
  A foldl(F&& f, A acc) const {
    forEach([&](int64_t, const E& e) { acc = f(std::move(acc), e); });
    return acc;
  }

  // Whether this container alone holds its cells and its elements: no other container, copy or
  // pointer shares any of them, so changing an element in place shows only here.
  bool ownsAll() const {
    return (!root_ || (root_.use_count() == 1 && ownsCells(root_.get()))) && table_.ownsAll();
  }

  // Whether both are the same map (one a copy of the other, nothing stored since); false says nothing.
  bool sameCells(const Container& o) const {
    return root_ == o.root_ && size_ == o.size_ && table_.sameAs(o.table_) &&
           (table_.empty() || tableBase_ == o.tableBase_);
  }

  friend bool operator==(const Container& a, const Container& b) {
    // Elements compare by value even when both containers share their cells: a node holding a
    // NaN ratio is unequal to itself.
    if (a.size_ != b.size_) return false;
    std::vector<std::pair<int64_t, const E*>> x, y;
    x.reserve(a.size_);
    y.reserve(b.size_);
    a.forEach([&](int64_t k, const E& e) { x.emplace_back(k, &e); });
    b.forEach([&](int64_t k, const E& e) { y.emplace_back(k, &e); });
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].first != y[i].first || !(*x[i].second == *y[i].second)) return false;
    return true;
  }

  // Builds a balanced tree from pairs in strictly ascending index order.
  static Container fromSorted(const std::vector<std::pair<int64_t, Ptr>>& v) {
    Container c;
    c.root_ = build(v, 0, v.size());
    c.size_ = v.size();
    return c;
  }

 private:
  template <class>
  friend class Container;

  struct Cell;
  // Cells go back to the model's block pool.
  struct CellFree {
    template <class C>
    static void free(C* c) {
      c->~C();
      containerDetail::BlockPool<sizeof(C)>::give(c);
    }
  };
  // A cell is read-only through its handles but for insertOwned.
  using CellPtr = CountedPtr<Cell, CellFree>;
  struct Cell {
    std::atomic<uint32_t> refs;
    int height;
    int64_t key;
    Ptr value;
    CellPtr left, right;
  };

  static int height(const CellPtr& c) { return c ? c->height : 0; }
  // A new cell, counted once.
  template <class... A>
  static CellPtr newCell(A&&... a) {
    return CellPtr::adopt(::new (containerDetail::BlockPool<sizeof(Cell)>::take()) Cell{{1}, std::forward<A>(a)...});
  }
  static CellPtr mk(int64_t k, Ptr v, CellPtr l, CellPtr r) {
    int h = 1 + std::max(height(l), height(r));
    return newCell(h, k, std::move(v), std::move(l), std::move(r));
  }
  static CellPtr balance(int64_t k, Ptr v, CellPtr l, CellPtr r) {
    int hl = height(l), hr = height(r);
    if (hl > hr + 1) {
      if (height(l->left) >= height(l->right))
        return mk(l->key, l->value, l->left, mk(k, std::move(v), l->right, std::move(r)));
      const Cell& lr = *l->right;
      return mk(lr.key, lr.value, mk(l->key, l->value, l->left, lr.left),
                mk(k, std::move(v), lr.right, std::move(r)));
    }
    if (hr > hl + 1) {
      if (height(r->right) >= height(r->left))
        return mk(r->key, r->value, mk(k, std::move(v), std::move(l), r->left), r->right);
      const Cell& rl = *r->left;
      return mk(rl.key, rl.value, mk(k, std::move(v), std::move(l), rl.left),
                mk(r->key, r->value, rl.right, r->right));
    }
    return mk(k, std::move(v), std::move(l), std::move(r));
  }
  static CellPtr insertCell(const CellPtr& c, int64_t k, Ptr v, bool& added) {
    if (!c) {
      added = true;
      return mk(k, std::move(v), nullptr, nullptr);
    }
    if (k < c->key) return balance(c->key, c->value, insertCell(c->left, k, std::move(v), added), c->right);
    if (c->key < k) return balance(c->key, c->value, c->left, insertCell(c->right, k, std::move(v), added));
    return newCell(c->height, k, std::move(v), c->left, c->right);
  }
  // insertCell of c, which the caller gives up. A cell counted once is reached only through the
  // caller's path, so changing it shows nowhere else; the cells are made non-const (make), so
  // writing them is sound. A rebalancing step takes balance's new cells, so the layout is its.
  static CellPtr insertOwned(CellPtr c, int64_t k, Ptr v, bool& added) {
    if (!c || c.use_count() != 1) return insertCell(c, k, std::move(v), added);
    Cell& m = c.owned();
    if (k == m.key) {
      m.value = std::move(v);
      return c;
    }
    CellPtr& side = k < m.key ? m.left : m.right;
    side = insertOwned(std::move(side), k, std::move(v), added);
    const int hl = height(m.left), hr = height(m.right);
    if (hl > hr + 1 || hr > hl + 1) return balance(m.key, std::move(m.value), std::move(m.left), std::move(m.right));
    m.height = 1 + std::max(hl, hr);
    return c;
  }
  static CellPtr build(const std::vector<std::pair<int64_t, Ptr>>& v, size_t lo, size_t hi) {
    if (lo >= hi) return nullptr;
    size_t mid = lo + (hi - lo) / 2;
    return mk(v[mid].first, v[mid].second, build(v, lo, mid), build(v, mid + 1, hi));
  }
  template <class F>
  static void walk(const Cell* c, F&& f) {
    // Recursion depth is the tree height, O(log n).
    if (!c) return;
    walk(c->left.get(), f);
    f(*c);
    walk(c->right.get(), f);
  }

  static bool ownsCells(const Cell* c) {
    if (c->value.use_count() != 1) return false;
    for (const CellPtr* child : {&c->left, &c->right})
      if (*child && (child->use_count() != 1 || !ownsCells(child->get()))) return false;
    return true;
  }

  template <class F>
  static bool diffCells(const Cell* a, const Cell* b, F&& f) {
    if (a == b) return true;
    if (!a || !b || a->key != b->key) return false;
    if (!diffCells(a->left.get(), b->left.get(), f)) return false;
    if (a->value != b->value) f(b->key, *a->value, *b->value);
    return diffCells(a->right.get(), b->right.get(), f);
  }

  // Whether the tree under c holds an index in [lo, hi).
  static bool holdsIndexIn(const Cell* c, int64_t lo, int64_t hi) {
    while (c) {
      if (c->key < lo)
        c = c->right.get();
      else if (c->key >= hi)
        c = c->left.get();
      else
        return true;
    }
    return false;
  }

  // grownFrom read element by element, for versions whose tables lie otherwise.
  bool literallyGrownFrom(const Container& before, const std::vector<int64_t>& added) const {
    std::vector<std::pair<int64_t, const E*>> old;
    old.reserve(before.size_);
    before.forEachPtr([&](int64_t k, const Ptr& p) { old.emplace_back(k, p.get()); });
    size_t i = 0, next = 0;
    bool grown = true;
    forEachPtr([&](int64_t k, const Ptr& p) {
      if (!grown) return;
      const bool held = i < old.size() && old[i].first == k;
      if (next < added.size() && added[next] == k) {
        ++next;
        grown = !held;
      } else {
        grown = held && old[i].second == p.get();
        ++i;
      }
    });
    return grown && i == old.size() && next == added.size();
  }

  // grownFrom of the trees alone, with the `n` indices at `added` new in the tree.
  static bool treeGrownFrom(const Cell* before, const Cell* now, const int64_t* added, size_t n) {
    // Pending items of each walk, the next one on top: a whole subtree, or one cell on its own.
    using Item = std::pair<const Cell*, bool>;  // (cell, whole subtree)
    // Kept on each thread: the walk calls nothing that walks again.
    thread_local std::vector<Item>& old = perThread<std::vector<Item>>();
    thread_local std::vector<Item>& nows = perThread<std::vector<Item>>();
    old.clear();
    nows.clear();
    if (before) old.push_back({before, true});
    if (now) nows.push_back({now, true});
    auto open = [](std::vector<Item>& st) {
      const Cell* c = st.back().first;
      st.pop_back();
      if (c->right) st.push_back({c->right.get(), true});
      st.push_back({c, false});
      if (c->left) st.push_back({c->left.get(), true});
    };
    auto height = [](const Item& it) { return it.second ? it.first->height : 0; };
    size_t next = 0;  // into added
    while (!nows.empty()) {
      if (!old.empty()) {
        const Item x = old.back(), y = nows.back();
        if (x.second && y.second && x.first == y.first) {
          old.pop_back();
          nows.pop_back();
          continue;
        }
        // Both walks stand at the same index. A subtree shared from there is the higher item's
        // descendant, so opening only the higher one (both if equal and different) never breaks it.
        const int hx = height(x), hy = height(y);
        if (hx > 0 || hy > 0) {
          if (hx >= hy) open(old);
          if (hy >= hx) open(nows);
          continue;
        }
      } else if (nows.back().second) {
        open(nows);
        continue;
      }
      const Cell* c = nows.back().first;
      nows.pop_back();
      if (next < n && c->key == added[next]) {
        ++next;
        continue;
      }
      if (old.empty()) return false;
      const Cell* o = old.back().first;
      old.pop_back();
      if (o->key != c->key || o->value != c->value) return false;
    }
    return old.empty() && next == n;
  }

  // Whether the table holds idx, or takes it as its next slot: a first slot past every tree
  // index, or the one right after its last with no tree index past it.
  bool inTable(int64_t idx) const {
    return static_cast<uint64_t>(idx) - static_cast<uint64_t>(tableBase_) < table_.size();
  }
  bool tableTakes(int64_t idx) const {
    if (inTable(idx)) return true;
    if (idx == std::numeric_limits<int64_t>::max()) return false;  // the index after it would not fit
    if (!table_.empty() && idx != tableEnd()) return false;
    return !root_ || maxTreeIndex() < idx;
  }
  void storeInTable(int64_t idx, Ptr p) {
    if (table_.empty()) tableBase_ = idx;
    const size_t slot = slotOf(idx);
    if (slot == table_.size()) ++size_;
    table_.set(slot, std::move(p));
  }
  size_t slotOf(int64_t idx) const { return static_cast<size_t>(static_cast<uint64_t>(idx) - static_cast<uint64_t>(tableBase_)); }
  int64_t indexOf(size_t slot) const { return tableBase_ + static_cast<int64_t>(slot); }
  int64_t tableEnd() const { return indexOf(table_.size()); }
  int64_t maxTreeIndex() const {
    const Cell* c = root_.get();
    while (c->right) c = c->right.get();
    return c->key;
  }

  CellPtr root_;
  size_t size_ = 0;  // of the tree and the table
  containerDetail::IndexTable<Ptr> table_;
  int64_t tableBase_ = 0;  // the table's first index
};

// The element under idx; an index the container does not hold stops the run.
template <class E>
const E& find(int64_t idx, const Container<E>& c) {
  return c.at(idx);
}

template <Element E>
std::string nameOf(const Container<E>& c, int64_t idx) {
  return nameOf(c.at(idx));
}

template <class E>
Container<E> add(int64_t idx, E e, const Container<E>& c) {
  return c.insert(idx, std::move(e));
}

// Stores e2 under i2, then e1 under i1: with equal indices e1 remains.
template <class E>
Container<E> addTwo(int64_t i1, E e1, int64_t i2, E e2, const Container<E>& c) {
  return c.insert(i2, std::move(e2)).insert(i1, std::move(e1));
}

// The single element that carries the name as one of its names.
template <Element E>
Result<E> findByName(const Container<E>& c, const std::string& name) {
  const E* found = nullptr;
  int count = 0;
  c.forEach([&](int64_t, const E& e) {
    for (const auto& n : allNames(e)) {
      if (n == name) {
        if (count++ == 0) found = &e;
        break;
      }
    }
  });
  if (count != 1) return Result<E>::bad("Wrong number of elems found with name " + name);
  return Result<E>::ok(*found);
}

}  // namespace corvel::mirdex

namespace corvel {

template <class E>
struct ShowTraits<mirdex::Container<E>> {
  static void showsPrec(int prec, const mirdex::Container<E>& c, std::string& out) {
    // Written as the ordered map's "fromList [(k,v),...]".
    if (prec >= 11) out += '(';
    out += "fromList [";
    bool first = true;
    c.forEach([&](int64_t k, const E& e) {
      if (!first) out += ',';
      first = false;
      out += '(';
      corvel::showsPrec(0, k, out);
      out += ',';
      corvel::showsPrec(0, e, out);
      out += ')';
    });
    out += ']';
    if (prec >= 11) out += ')';
  }
};

}  // namespace corvel
