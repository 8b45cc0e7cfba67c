#include "Corvel/Mirdex/Persistent.hpp"

#include <algorithm>

#include "Corvel/Mirdex/Container.hpp"

namespace corvel::mirdex {

IndexList::IndexList(std::initializer_list<int64_t> xs) : IndexList(std::vector<int64_t>(xs)) {}

IndexList::IndexList(const std::vector<int64_t>& xs) {
  const int64_t* p = xs.data();
  *this = build(xs.size(), [&] { return *p++; }, nullptr, 0, 0);
}

IndexList& IndexList::operator=(const IndexList& o) {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = o.c_;
    at_ = o.at_;
    len_ = o.len_;
    release(std::move(old));
  }
  return *this;
}

IndexList& IndexList::operator=(IndexList&& o) noexcept {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = std::move(o.c_);
    at_ = o.at_;
    len_ = o.len_;
    o.at_ = 0;
    o.len_ = 0;
    release(std::move(old));
  }
  return *this;
}

IndexList::~IndexList() { release(std::move(c_)); }

void IndexList::release(std::shared_ptr<Cell> c) {
  // Cells are shared between lists; only a chain this handle owns alone is taken apart here.
  while (c && c.use_count() == 1) {
    std::shared_ptr<Cell> next = std::move(c->tail);
    c = std::move(next);
  }
}

// Cells come from the planning model's block pool: a failover or a move copies the cells in front
// of the instance it takes out, so lists of busy nodes make and drop many small cells.
std::shared_ptr<IndexList::Cell> IndexList::newCell() {
  return std::allocate_shared<Cell>(containerDetail::PoolAlloc<Cell>());
}

template <class Next>
IndexList IndexList::build(size_t n, Next&& next, std::shared_ptr<Cell> rest, uint32_t restAt, size_t restLen) {
  if (n == 0) return IndexList(std::move(rest), restAt, restLen);
  std::shared_ptr<Cell> front;
  std::shared_ptr<Cell>* link = &front;
  uint32_t* linkAt = nullptr;
  const uint32_t at = static_cast<uint32_t>(width - (n % width == 0 ? width : n % width));
  for (uint32_t from = at, left = static_cast<uint32_t>(n); left > 0; left -= width - from, from = 0) {
    std::shared_ptr<Cell> c = newCell();
    c->first.store(from, std::memory_order_relaxed);
    for (uint32_t k = from; k < width; ++k) c->vals[k] = next();
    *link = std::move(c);
    linkAt = &(*link)->tailAt;
    link = &(*link)->tail;
  }
  *link = std::move(rest);
  *linkAt = *link ? restAt : 0;
  return IndexList(std::move(front), at, n + restLen);
}

IndexList IndexList::cons(int64_t x) const {
  if (c_ && at_ > 0) {
    // Whoever takes the free slot first writes it; the list that reads it is only theirs until
    // they hand it on, or until another thread reads the index written there.
    std::atomic_ref<int64_t> slot(c_->vals[at_ - 1]);
    uint32_t expected = at_;
    if (c_->first.compare_exchange_strong(expected, at_ - 1, std::memory_order_relaxed)) {
      slot.store(x, std::memory_order_release);
      return IndexList(c_, at_ - 1, size() + 1);
    }
    if (x != unwritten && slot.load(std::memory_order_acquire) == x) return IndexList(c_, at_ - 1, size() + 1);
    // Taken by another list, most often a trial placement since dropped: this cell's indices are
    // copied behind x rather than left in front of a cell holding x alone.
    std::shared_ptr<Cell> c = newCell();
    c->first.store(at_ - 1, std::memory_order_relaxed);
    c->vals[at_ - 1] = x;
    std::copy(c_->vals.begin() + at_, c_->vals.end(), c->vals.begin() + at_);
    c->tail = c_->tail;
    c->tailAt = c_->tailAt;
    return IndexList(std::move(c), at_ - 1, size() + 1);
  }
  std::shared_ptr<Cell> c = newCell();
  c->first.store(width - 1, std::memory_order_relaxed);
  c->vals[width - 1] = x;
  c->tail = c_;
  c->tailAt = at_;
  return IndexList(std::move(c), width - 1, size() + 1);
}

IndexList IndexList::removeFirst(int64_t x) const {
  const std::shared_ptr<Cell>* owner = &c_;
  uint32_t at = at_;
  size_t before = 0;
  for (; *owner; at = (*owner)->tailAt, owner = &(*owner)->tail) {
    const Cell& c = **owner;
    const auto* hit = std::find(c.vals.begin() + at, c.vals.end(), x);
    before += static_cast<size_t>(hit - (c.vals.begin() + at));
    if (hit != c.vals.end()) {
      at = static_cast<uint32_t>(hit - c.vals.begin());
      break;
    }
  }
  if (!*owner) return *this;
  // What follows x, shared; the indices before it copied in front of it.
  const Cell& c = **owner;
  std::shared_ptr<Cell> rest = at + 1 < width ? *owner : c.tail;
  const uint32_t restAt = at + 1 < width ? at + 1 : c.tailAt;
  const Cell* p = c_.get();
  uint32_t i = at_;
  auto next = [&] {
    const int64_t v = p->vals[i];
    if (++i == width) {
      i = p->tailAt;
      p = p->tail.get();
    }
    return v;
  };
  return build(before, next, std::move(rest), restAt, size() - before - 1);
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
