// An immutable ordered map whose updates share structure with the map they start from: inserting,
// replacing or removing one key copies only the O(log n) nodes on its path (a balanced AVL tree),
// so keeping the old value around is cheap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvel {

template <class K, class V, class Compare = std::less<K>>
class PersistentMap {
  struct Node;
  using Ptr = std::shared_ptr<const Node>;
  struct Node {
    std::pair<const K, V> kv;
    Ptr left, right;
    int height;
    std::size_t size;
  };

 public:
  using value_type = std::pair<const K, V>;

  PersistentMap() = default;

  // From pairs sorted ascending by key, each key once; linear.
  static PersistentMap fromSorted(std::vector<std::pair<K, V>> xs) {
    PersistentMap m;
    m.root_ = build(xs, 0, xs.size());
    return m;
  }
  // From an ordered map with the same ordering.
  template <class Map>
  static PersistentMap fromMap(const Map& m) {
    return fromSorted(std::vector<std::pair<K, V>>(m.begin(), m.end()));
  }

  std::size_t size() const { return root_ ? root_->size : 0; }
  bool empty() const { return !root_; }

  // The value of k, or nullptr.
  const V* find(const K& k) const {
    const Node* n = root_.get();
    while (n) {
      if (less(k, n->kv.first))
        n = n->left.get();
      else if (less(n->kv.first, k))
        n = n->right.get();
      else
        return &n->kv.second;
    }
    return nullptr;
  }

  // The map with k holding v (added or replaced).
  PersistentMap insert(const K& k, V v) const { return PersistentMap(ins(root_, k, std::move(v))); }
  // The map without k; the same map when k is absent.
  PersistentMap erase(const K& k) const { return PersistentMap(del(root_, k)); }

  class const_iterator {
   public:
    using value_type = std::pair<const K, V>;
    using reference = const value_type&;
    using pointer = const value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return path_.back()->kv; }
    pointer operator->() const { return &path_.back()->kv; }
    const_iterator& operator++() {
      const Node* n = path_.back();
      path_.pop_back();
      descend(n->right.get());
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return (a.path_.empty() && b.path_.empty()) ||
             (!a.path_.empty() && !b.path_.empty() && a.path_.back() == b.path_.back());
    }

   private:
    friend class PersistentMap;
    explicit const_iterator(const Node* root) { descend(root); }
    void descend(const Node* n) {
      for (; n; n = n->left.get()) path_.push_back(n);
    }
    std::vector<const Node*> path_;  // the nodes still to visit on the way up, the current one last
  };

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

  // Whether k is present.
  bool contains(const K& k) const { return find(k) != nullptr; }

  friend bool operator==(const PersistentMap& a, const PersistentMap& b) {
    if (a.root_ == b.root_) return true;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const value_type& x, const value_type& y) {
             return !less(x.first, y.first) && !less(y.first, x.first) && x.second == y.second;
           });
  }

 private:
  explicit PersistentMap(Ptr root) : root_(std::move(root)) {}

  static bool less(const K& a, const K& b) { return Compare{}(a, b); }
  static int height(const Ptr& n) { return n ? n->height : 0; }
  static std::size_t count(const Ptr& n) { return n ? n->size : 0; }

  static Ptr make(const K& k, V v, Ptr l, Ptr r) {
    const int h = 1 + std::max(height(l), height(r));
    const std::size_t s = 1 + count(l) + count(r);
    return std::make_shared<const Node>(Node{{k, std::move(v)}, std::move(l), std::move(r), h, s});
  }
  // A node over two subtrees whose heights differ by at most two, rotated back into balance.
  static Ptr balance(const K& k, V v, Ptr l, Ptr r) {
    if (height(l) > height(r) + 1) {
      if (height(l->left) >= height(l->right))
        return make(l->kv.first, l->kv.second, l->left, make(k, std::move(v), l->right, std::move(r)));
      const Node& lr = *l->right;
      return make(lr.kv.first, lr.kv.second, make(l->kv.first, l->kv.second, l->left, lr.left),
                  make(k, std::move(v), lr.right, std::move(r)));
    }
    if (height(r) > height(l) + 1) {
      if (height(r->right) >= height(r->left))
        return make(r->kv.first, r->kv.second, make(k, std::move(v), std::move(l), r->left), r->right);
      const Node& rl = *r->left;
      return make(rl.kv.first, rl.kv.second, make(k, std::move(v), std::move(l), rl.left),
                  make(r->kv.first, r->kv.second, rl.right, r->right));
    }
    return make(k, std::move(v), std::move(l), std::move(r));
  }
  static Ptr ins(const Ptr& n, const K& k, V v) {
    if (!n) return make(k, std::move(v), nullptr, nullptr);
    if (less(k, n->kv.first)) return balance(n->kv.first, n->kv.second, ins(n->left, k, std::move(v)), n->right);
    if (less(n->kv.first, k)) return balance(n->kv.first, n->kv.second, n->left, ins(n->right, k, std::move(v)));
    return make(n->kv.first, std::move(v), n->left, n->right);
  }
  // The tree without its smallest node, which is left in min.
  static Ptr removeMin(const Ptr& n, const Node*& min) {
    if (!n->left) {
      min = n.get();
      return n->right;
    }
    return balance(n->kv.first, n->kv.second, removeMin(n->left, min), n->right);
  }
  static Ptr del(const Ptr& n, const K& k) {
    if (!n) return n;
    if (less(k, n->kv.first)) {
      Ptr l = del(n->left, k);
      return l == n->left ? n : balance(n->kv.first, n->kv.second, std::move(l), n->right);
    }
    if (less(n->kv.first, k)) {
      Ptr r = del(n->right, k);
      return r == n->right ? n : balance(n->kv.first, n->kv.second, n->left, std::move(r));
    }
    if (!n->left) return n->right;
    if (!n->right) return n->left;
    const Node* min = nullptr;
    Ptr r = removeMin(n->right, min);
    return balance(min->kv.first, min->kv.second, n->left, std::move(r));
  }
  static Ptr build(std::vector<std::pair<K, V>>& xs, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return nullptr;
    const std::size_t mid = lo + (hi - lo) / 2;
    Ptr l = build(xs, lo, mid);
    Ptr r = build(xs, mid + 1, hi);
    return make(xs[mid].first, std::move(xs[mid].second), std::move(l), std::move(r));
  }

  Ptr root_;
};

// The set form: keys only.
struct PersistentSetMark {
  friend bool operator==(PersistentSetMark, PersistentSetMark) { return true; }
};
template <class K, class Compare = std::less<K>>
using PersistentSet = PersistentMap<K, PersistentSetMark, Compare>;

}  // namespace corvel
