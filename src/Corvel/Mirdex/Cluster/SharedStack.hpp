// A list that grows at its front and shares what it holds with every earlier version, kept a few
// dozen entries to a block: a capacity run copies its state for each batch that may be dropped, and
// keeps one entry for each of tens of thousands of placed copies.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace corvel::mirdex {

// Versions of one stack share its blocks. A version reads the first `inHead_` entries of its head
// block and every entry of the blocks below it, which are full: a push appends to the head block
// when no version reads past this one's end there, and otherwise starts a block of its own. Not for
// use by several threads at once.
template <class T>
class SharedStack {
 public:
  static constexpr size_t blockSize = 64;

  SharedStack() = default;
  SharedStack(const SharedStack&) = default;
  SharedStack(SharedStack&& o) noexcept
      : head_(std::move(o.head_)), inHead_(std::exchange(o.inHead_, 0)), size_(std::exchange(o.size_, 0)) {}
  SharedStack& operator=(const SharedStack& o) {
    if (this != &o) *this = SharedStack(o);
    return *this;
  }
  SharedStack& operator=(SharedStack&& o) noexcept {
    if (this != &o) {
      release();
      head_ = std::move(o.head_);
      inHead_ = std::exchange(o.inHead_, 0);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~SharedStack() { release(); }

  size_t size() const { return size_; }

  void push(T v) {
    if (!head_ || inHead_ == blockSize) {
      startBlock(std::move(head_));
    } else if (head_->items.size() != inHead_) {
      if (head_.use_count() == 1) {
        // The entries past this version's end belonged to versions since gone.
        head_->items.resize(inHead_);
      } else {
        // Another version reads on past this one's end: this one continues on a copy.
        auto copy = std::make_shared<Block>();
        copy->items.reserve(blockSize);
        copy->items.assign(head_->items.begin(), head_->items.begin() + static_cast<std::ptrdiff_t>(inHead_));
        copy->below = head_->below;
        head_ = std::move(copy);
      }
    }
    head_->items.push_back(std::move(v));
    ++inHead_;
    ++size_;
  }

  // Newest first.
  std::vector<T> toVector() const {
    std::vector<T> out;
    out.reserve(size_);
    size_t n = inHead_;
    for (const Block* b = head_.get(); b; b = b->below.get(), n = blockSize)
      for (size_t k = n; k > 0; --k) out.push_back(b->items[k - 1]);
    return out;
  }
  // f(items, n) for each block from the newest down, its n entries items[0..n) oldest first. A
  // block's entries never move (its storage is reserved in full when it starts), so the pointers
  // stay good while a version holding the block lives, whatever is pushed on other versions.
  template <class F>
  void forEachBlock(F&& f) const {
    size_t n = inHead_;
    for (const Block* b = head_.get(); b; b = b->below.get(), n = blockSize) f(b->items.data(), n);
  }
  // From a list given newest first.
  static SharedStack fromVector(const std::vector<T>& v) {
    SharedStack s;
    for (auto it = v.rbegin(); it != v.rend(); ++it) s.push(*it);
    return s;
  }

 private:
  struct Block {
    std::vector<T> items;
    std::shared_ptr<Block> below;
  };
  void startBlock(std::shared_ptr<Block> below) {
    head_ = std::make_shared<Block>();
    head_->items.reserve(blockSize);
    head_->below = std::move(below);
    inHead_ = 0;
  }
  // Frees the blocks no other version holds one by one: releasing a long list recursively would
  // exhaust the stack.
  void release() {
    std::shared_ptr<Block> b = std::move(head_);
    while (b && b.use_count() == 1) {
      std::shared_ptr<Block> next = std::move(b->below);
      b = std::move(next);
    }
    inHead_ = 0;
    size_ = 0;
  }
  std::shared_ptr<Block> head_;
  size_t inHead_ = 0;
  size_t size_ = 0;
};

}  // namespace corvel::mirdex
