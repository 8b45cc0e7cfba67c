// A persistent array of element handles, for the run of indices a container gets appended one
// after another (a capacity run's tens of thousands of copies): a slot costs its handle alone,
// where a tree cell each cost four times as much.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Corvel/Mirdex/Counted.hpp"

namespace corvel::mirdex::containerDetail {

// A radix tree of 32 slots a level. Versions share their nodes; storing copies the nodes on the
// path that another version holds and changes the rest in place, so a version never sees another
// one's stores. A version reads only its own first size() slots. A node counted once is held by
// this version alone, as in the container's tree.
template <class P>
class IndexTable {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Slot i, i < size().
  const P& at(size_t i) const {
    const NodeBase* n = root_.get();
    for (int d = depth_; d > 0; --d) n = static_cast<const Inner*>(n)->kids[(i >> (kBits * d)) & kMask].get();
    return static_cast<const Leaf*>(n)->items[i & kMask];
  }

  // Replaces slot i (i < size()) or appends (i == size()).
  void set(size_t i, P p) {
    if (i == size_) {
      if (root_ && size_ == capacity()) {
        Inner* top = new Inner;
        top->kids[0] = std::move(root_);
        root_ = NodePtr::adopt(top);
        ++depth_;
      }
      ++size_;
    }
    root_ = store(std::move(root_), depth_, i, std::move(p));
  }

  // f(i, handle) for each slot in order.
  template <class F>
  void forEach(F&& f) const {
    if (root_) walk(root_.get(), depth_, 0, size_, f);
  }

  bool sameAs(const IndexTable& o) const { return root_ == o.root_ && size_ == o.size_; }

  // f(i, was, now) in order for the slots whose handles differ from `before`'s, of the same size;
  // nodes both share are passed over.
  template <class F>
  void forEachChangedSince(const IndexTable& before, F&& f) const {
    if (root_) diff(before.root_.get(), root_.get(), depth_, 0, f);
  }

  // Whether `before`'s slots are this one's first, the same handles.
  bool startsWith(const IndexTable& before) const {
    if (before.size_ > size_) return false;
    if (before.size_ == 0) return true;
    const NodeBase* n = root_.get();
    for (int d = depth_; d > before.depth_; --d) n = static_cast<const Inner*>(n)->kids[0].get();
    return samePrefix(before.root_.get(), n, before.depth_, before.size_);
  }

  // Whether no other version or holder shares a node or an element of it.
  bool ownsAll() const { return !root_ || (root_.use_count() == 1 && owns(root_.get(), depth_, size_)); }

 private:
  static constexpr int kBits = 5;
  static constexpr size_t kWidth = size_t{1} << kBits, kMask = kWidth - 1;

  struct NodeBase {
    std::atomic<uint32_t> refs{1};
    bool leaf;
  };
  struct NodeFree {
    static void free(NodeBase* n);
  };
  using NodePtr = CountedPtr<NodeBase, NodeFree>;
  struct Leaf : NodeBase {
    Leaf() { this->leaf = true; }
    std::array<P, kWidth> items;
  };
  struct Inner : NodeBase {
    Inner() { this->leaf = false; }
    std::array<NodePtr, kWidth> kids;
  };

  size_t capacity() const { return size_t{1} << (kBits * (depth_ + 1)); }
  static size_t span(int depth) { return size_t{1} << (kBits * depth); }  // slots under a kid

  // The node itself when this version alone holds it, else a copy of it (a new one if none).
  template <class N>
  static N& own(NodePtr& n) {
    if (!n) {
      n = NodePtr::adopt(new N);
    } else if (n.use_count() != 1) {
      N* c = new N;
      if constexpr (std::is_same_v<N, Leaf>)
        c->items = static_cast<const Leaf*>(n.get())->items;
      else
        c->kids = static_cast<const Inner*>(n.get())->kids;
      n = NodePtr::adopt(c);
    }
    return static_cast<N&>(n.owned());
  }
  static NodePtr store(NodePtr n, int depth, size_t i, P p) {
    if (depth == 0) {
      own<Leaf>(n).items[i & kMask] = std::move(p);
      return n;
    }
    NodePtr& kid = own<Inner>(n).kids[(i >> (kBits * depth)) & kMask];
    kid = store(std::move(kid), depth - 1, i, std::move(p));
    return n;
  }
  template <class F>
  static void walk(const NodeBase* n, int depth, size_t base, size_t size, F& f) {
    if (depth == 0) {
      const auto& items = static_cast<const Leaf*>(n)->items;
      for (size_t k = 0; k < kWidth && base + k < size; ++k) f(base + k, items[k]);
      return;
    }
    const auto& kids = static_cast<const Inner*>(n)->kids;
    for (size_t k = 0; k < kWidth && base + k * span(depth) < size; ++k)
      walk(kids[k].get(), depth - 1, base + k * span(depth), size, f);
  }
  template <class F>
  void diff(const NodeBase* a, const NodeBase* b, int depth, size_t base, F& f) const {
    if (a == b || base >= size_) return;
    if (depth == 0) {
      const auto& now = static_cast<const Leaf*>(b)->items;
      const auto& was = static_cast<const Leaf*>(a)->items;
      for (size_t k = 0; k < kWidth && base + k < size_; ++k)
        if (now[k] != was[k]) f(base + k, was[k], now[k]);
      return;
    }
    const auto& x = static_cast<const Inner*>(a)->kids;
    const auto& y = static_cast<const Inner*>(b)->kids;
    for (size_t k = 0; k < kWidth; ++k) diff(x[k].get(), y[k].get(), depth - 1, base + k * span(depth), f);
  }
  // Whether the first `count` slots under a and b (both of this depth) hold the same handles.
  static bool samePrefix(const NodeBase* a, const NodeBase* b, int depth, size_t count) {
    if (a == b) return true;
    if (depth == 0) {
      const auto& x = static_cast<const Leaf*>(a)->items;
      const auto& y = static_cast<const Leaf*>(b)->items;
      for (size_t k = 0; k < count && k < kWidth; ++k)
        if (x[k] != y[k]) return false;
      return true;
    }
    const auto& x = static_cast<const Inner*>(a)->kids;
    const auto& y = static_cast<const Inner*>(b)->kids;
    for (size_t k = 0; k * span(depth) < count && k < kWidth; ++k)
      if (!samePrefix(x[k].get(), y[k].get(), depth - 1, count - k * span(depth))) return false;
    return true;
  }
  static bool owns(const NodeBase* n, int depth, size_t count) {
    if (depth == 0) {
      const auto& items = static_cast<const Leaf*>(n)->items;
      for (size_t k = 0; k < count && k < kWidth; ++k)
        if (items[k].use_count() != 1) return false;
      return true;
    }
    const auto& kids = static_cast<const Inner*>(n)->kids;
    for (size_t k = 0; k * span(depth) < count && k < kWidth; ++k)
      if (kids[k].use_count() != 1 || !owns(kids[k].get(), depth - 1, count - k * span(depth))) return false;
    return true;
  }

  NodePtr root_;
  size_t size_ = 0;
  int depth_ = 0;  // levels above the leaves
};

template <class P>
void IndexTable<P>::NodeFree::free(NodeBase* n) {
  if (n->leaf)
    delete static_cast<Leaf*>(n);
  else
    delete static_cast<Inner*>(n);
}

}  // namespace corvel::mirdex::containerDetail
