#include "Corvel/Mirdex/Persistent.hpp"

namespace corvel::mirdex {

IndexList::IndexList(std::initializer_list<int64_t> xs) : IndexList(std::vector<int64_t>(xs)) {}

IndexList::IndexList(const std::vector<int64_t>& xs) {
  for (auto it = xs.rbegin(); it != xs.rend(); ++it) *this = cons(*it);
}

IndexList& IndexList::operator=(const IndexList& o) {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = o.c_;
    release(std::move(old));
  }
  return *this;
}

IndexList& IndexList::operator=(IndexList&& o) noexcept {
  if (this != &o) {
    auto old = std::move(c_);
    c_ = std::move(o.c_);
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

IndexList IndexList::cons(int64_t x) const {
  return IndexList(std::make_shared<Cell>(Cell{x, c_, size() + 1}));
}

IndexList IndexList::removeFirst(int64_t x) const {
  std::vector<int64_t> prefix;
  const Cell* c = c_.get();
  while (c && c->head != x) {
    prefix.push_back(c->head);
    c = c->tail.get();
  }
  if (!c) return *this;
  IndexList rest(c->tail);
  for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) rest = rest.cons(*it);
  return rest;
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
