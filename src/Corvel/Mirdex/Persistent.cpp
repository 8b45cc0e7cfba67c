#include "Corvel/Mirdex/Persistent.hpp"

#include <algorithm>

#include "Corvel/Mirdex/Container.hpp"

namespace corvel::mirdex {

IndexList::IndexList(std::initializer_list<int64_t> xs) : IndexList(std::vector<int64_t>(xs)) {}

IndexList::IndexList(const std::vector<int64_t>& xs) {
  const int64_t* p = xs.data();
  *this = build(xs.size(), [&] { return *p++; }, nullptr, 0, 0);
}

IndexList& IndexList::operator=(const IndexList& o) noexcept {
  if (this != &o) {
    Cell* old = c_;
    c_ = retain(o.c_);
    at_ = o.at_;
    len_ = o.len_;
    release(old);
  }
  return *this;
}

IndexList& IndexList::operator=(IndexList&& o) noexcept {
  if (this != &o) {
    Cell* old = c_;
    c_ = std::exchange(o.c_, nullptr);
    at_ = o.at_;
    len_ = o.len_;
    o.at_ = 0;
    o.len_ = 0;
    release(old);
  }
  return *this;
}

void IndexList::release(Cell* c) noexcept {
  // Cells are shared between lists; only a chain held by this count alone is taken apart here.
  while (c && c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Cell* next = c->tail;
    c->~Cell();
    containerDetail::BlockPool<sizeof(Cell)>::give(c);
    c = next;
  }
}

// Cells come from the planning model's block pool: a failover or a move copies the cells in front
// of the instance it takes out, so lists of busy nodes make and drop many small cells.
IndexList::Cell* IndexList::newCell() { return ::new (containerDetail::BlockPool<sizeof(Cell)>::take()) Cell(); }

int32_t IndexList::stored(int64_t x) {
  if (x <= unwritten || x > INT32_MAX) throw ProgrammingError("IndexList: index out of the 32-bit range");
  return static_cast<int32_t>(x);
}

template <class Next>
IndexList IndexList::build(size_t n, Next&& next, Cell* rest, uint32_t restAt, size_t restLen) {
  if (n == 0) return IndexList(rest, restAt, restLen);
  Cell* front = nullptr;
  Cell** link = &front;
  uint32_t* linkAt = nullptr;
  const uint32_t at = static_cast<uint32_t>(width - (n % width == 0 ? width : n % width));
  try {
    for (uint32_t from = at, left = static_cast<uint32_t>(n); left > 0; left -= width - from, from = 0) {
      Cell* c = newCell();
      *link = c;
      c->first.store(from, std::memory_order_relaxed);
      for (uint32_t k = from; k < width; ++k) c->vals[k] = stored(next());
      linkAt = &c->tailAt;
      link = &c->tail;
    }
  } catch (...) {
    release(front);
    release(rest);
    throw;
  }
  *link = rest;
  *linkAt = rest ? restAt : 0;
  return IndexList(front, at, n + restLen);
}

IndexList IndexList::cons(int64_t x) const {
  const int32_t v = stored(x);
  if (c_ && at_ > 0) {
    // Whoever takes the free slot first writes it; the list that reads it is only theirs until
    // they hand it on, or until another thread reads the index written there.
    std::atomic_ref<int32_t> slot(c_->vals[at_ - 1]);
    uint32_t expected = at_;
    if (c_->first.compare_exchange_strong(expected, at_ - 1, std::memory_order_relaxed)) {
      slot.store(v, std::memory_order_release);
      return IndexList(retain(c_), at_ - 1, size() + 1);
    }
    if (slot.load(std::memory_order_acquire) == v) return IndexList(retain(c_), at_ - 1, size() + 1);
  }
  // A node keeps its lists twice, with and without forthcoming instances, and places an instance
  // on both in a row: the second of two like prepends that need a new cell takes the first's, so
  // that the two lists keep sharing their cells instead of each growing a chain of its own.
  struct Last {
    Cell* from = nullptr;  // counted, so that no other cell takes its address meanwhile
    uint32_t at = 0;
    int32_t v = unwritten;
    Cell* made = nullptr;  // counted
    ~Last() {
      release(from);
      release(made);
    }
  };
  thread_local Last& last = perThread<Last>();
  const uint32_t at = at_ > 0 ? at_ - 1 : width - 1;
  if (last.made && last.from == c_ && last.at == at_ && last.v == v) return IndexList(retain(last.made), at, size() + 1);
  Cell* c = newCell();
  c->first.store(at, std::memory_order_relaxed);
  c->vals[at] = v;
  if (at_ > 0) {
    // Taken by another list, most often a trial placement since dropped: this cell's indices are
    // copied behind x rather than left in front of a cell holding x alone.
    std::copy(c_->vals.begin() + at_, c_->vals.end(), c->vals.begin() + at_);
    c->tail = retain(c_->tail);
    c->tailAt = c_->tailAt;
  } else {
    c->tail = retain(c_);
    c->tailAt = at_;
  }
  Cell* const oldFrom = std::exchange(last.from, retain(c_));
  Cell* const oldMade = std::exchange(last.made, retain(c));
  last.at = at_;
  last.v = v;
  release(oldFrom);
  release(oldMade);
  return IndexList(c, at, size() + 1);
}

IndexList IndexList::removeFirst(int64_t x) const {
  if (x <= unwritten || x > INT32_MAX) return *this;  // never stored
  const auto v = static_cast<int32_t>(x);
  Cell* owner = c_;
  uint32_t at = at_;
  size_t before = 0;
  for (; owner; at = owner->tailAt, owner = owner->tail) {
    const auto* hit = std::find(owner->vals.begin() + at, owner->vals.end(), v);
    before += static_cast<size_t>(hit - (owner->vals.begin() + at));
    if (hit != owner->vals.end()) {
      at = static_cast<uint32_t>(hit - owner->vals.begin());
      break;
    }
  }
  if (!owner) return *this;
  // What follows x, shared; the indices before it copied in front of it.
  Cell* rest = retain(at + 1 < width ? owner : owner->tail);
  const uint32_t restAt = at + 1 < width ? at + 1 : owner->tailAt;
  const Cell* p = c_;
  uint32_t i = at_;
  auto next = [&]() -> int64_t {
    const int32_t e = p->vals[i];
    if (++i == width) {
      i = p->tailAt;
      p = p->tail;
    }
    return e;
  };
  return build(before, next, rest, restAt, size() - before - 1);
}

std::vector<int64_t> IndexList::toVector() const {
  std::vector<int64_t> v;
  v.reserve(size());
  for (int64_t x : *this) v.push_back(x);
  return v;
}

bool operator==(const IndexList& a, const IndexList& b) {
  if (a.size() != b.size()) return false;
  auto i = a.begin(), j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (*i != *j) return false;
  }
  return true;
}

}  // namespace corvel::mirdex
