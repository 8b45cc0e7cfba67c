#include "Corvel/Mirdex/Persistent.hpp"

#include "Corvel/Mirdex/Container.hpp"

namespace corvel::mirdex {

IndexList::IndexList(std::initializer_list<int64_t> xs) : IndexList(std::vector<int64_t>(xs)) {}

IndexList::IndexList(const std::vector<int64_t>& xs) {
  for (auto it = xs.rbegin(); it != xs.rend(); ++it) *this = cons(*it);
}

IndexList& IndexList::operator=(const IndexList& o) {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = o.c_;
    len_ = o.len_;
    release(std::move(old));
  }
  return *this;
}

IndexList& IndexList::operator=(IndexList&& o) noexcept {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = std::move(o.c_);
    len_ = o.len_;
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
std::shared_ptr<IndexList::Cell> IndexList::newCell(int64_t head, std::shared_ptr<Cell> tail, size_t len) {
  return std::allocate_shared<Cell>(containerDetail::PoolAlloc<Cell>(), Cell{head, std::move(tail), len});
}

IndexList IndexList::cons(int64_t x) const { return IndexList(newCell(x, c_, size() + 1)); }

IndexList IndexList::removeFirst(int64_t x) const {
  const Cell* c = c_.get();
  while (c && c->head != x) c = c->tail.get();
  if (!c) return *this;
  // The cells before x copied front to back, each one shorter than the one it copies, onto what
  // follows x: the list cons would build from the back.
  std::shared_ptr<Cell> front;
  std::shared_ptr<Cell>* link = &front;
  for (const Cell* p = c_.get(); p != c; p = p->tail.get()) {
    *link = newCell(p->head, nullptr, p->len - 1);
    link = &(*link)->tail;
  }
  *link = c->tail;
  return IndexList(std::move(front));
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
