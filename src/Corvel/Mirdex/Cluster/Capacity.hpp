// Capacity simulation: copies of an instance template placed one after another until none fits or
// a limit is reached, in batches under the global N+1 check, and tiered with shrinking templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/SharedStack.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// The copies a run placed, newest first. Each record is the very one the run's instance list
// holds, shared rather than copied: a long run places tens of thousands, and a copy of each record
// was a good share of its peak memory. Where the copies went one after another to the end of the
// instance list (as on loaded clusters, numbered densely), they are read from that list, with no
// stack of their own.
class PlacedInstances {
 public:
  using Ptr = std::shared_ptr<const Instance>;
  using Stack = SharedStack<Ptr>;
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Instance;
    using difference_type = std::ptrdiff_t;
    using pointer = const Instance*;
    using reference = const Instance&;
    const_iterator() = default;
    const_iterator(const PlacedInstances* of, size_t at) : of_(of), at_(at) {}
    reference operator*() const { return (*of_)[at_]; }
    pointer operator->() const { return &(*of_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(of_, at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(of_, at_--); }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const PlacedInstances* of_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Instance;

  PlacedInstances() = default;
  explicit PlacedInstances(Stack records) : records_(std::move(records)) { index(); }
  // The copies under indices first .. first + count - 1 of the list, the last one newest.
  PlacedInstances(Container<Instance> list, int64_t first, size_t count)
      : list_(std::move(list)), first_(first), count_(count) {}
  // Records held as values (a caller's own list, newest first), each copied once into a shared one.
  PlacedInstances(const std::vector<Instance>& records) : records_(share(records.rbegin(), records.rend())) { index(); }
  PlacedInstances(std::initializer_list<Instance> records)
      : records_(share(std::rbegin(records), std::rend(records))) {
    index();
  }

  size_t size() const { return list_ ? count_ : records_.size(); }
  bool empty() const { return size() == 0; }
  const Instance& operator[](size_t i) const { return *record(i); }
  const Instance& front() const { return (*this)[0]; }
  const Instance& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }
  // The records, oldest first, held by a stack of their own.
  Stack stacked() const {
    if (!list_) return records_;
    Stack out;
    for (size_t k = 0; k < count_; ++k) out.push(list_->lookupPtr(first_ + static_cast<int64_t>(k)));
    return out;
  }
  // The list they are read from and the first one's index there; none for a stack of their own.
  const std::optional<Container<Instance>>& list() const { return list_; }
  int64_t first() const { return first_; }

  // By the records' values, as lists of values compare.
  friend bool operator==(const PlacedInstances& a, const PlacedInstances& b) {
    return a.equals(b.begin(), b.end(), b.size());
  }
  friend bool operator==(const PlacedInstances& a, const std::vector<Instance>& b) {
    return a.equals(b.begin(), b.end(), b.size());
  }

 private:
  // One block of the stack: its entries, oldest first.
  struct Block {
    const Ptr* items;
    size_t count;
  };
  // The i-th record, newest first: the newest block may hold fewer entries, the others are full.
  const Ptr& record(size_t i) const {
    if (list_) return listed(i);
    const size_t head = blocks_.front().count;
    if (i < head) return blocks_.front().items[head - 1 - i];
    const size_t j = i - head;
    return blocks_[1 + j / Stack::blockSize].items[Stack::blockSize - 1 - j % Stack::blockSize];
  }
  const Ptr& listed(size_t i) const;
  void index() {
    records_.forEachBlock([&](const Ptr* items, size_t n) { blocks_.push_back({items, n}); });
  }
  // Pushed oldest first.
  template <class It>
  static Stack share(It oldest, It past) {
    Stack out;
    for (; oldest != past; ++oldest) out.push(std::make_shared<const Instance>(*oldest));
    return out;
  }
  template <class It>
  bool equals(It first, It last, size_t count) const {
    if (count != size()) return false;
    for (size_t i = 0; first != last; ++first, ++i)
      if (!((*this)[i] == *first)) return false;
    return true;
  }
  Stack records_;
  std::vector<Block> blocks_;  // newest first
  std::optional<Container<Instance>> list_;
  int64_t first_ = 0;
  size_t count_ = 0;
};

inline const PlacedInstances::Ptr& PlacedInstances::listed(size_t i) const {
  const int64_t idx = first_ + static_cast<int64_t>(count_ - 1 - i);
  const Ptr* p = list_->lookupHandle(idx);
  if (!p) containerMissingIndex(idx);
  return *p;
}

struct AllocRunResult {
  std::vector<std::pair<FailMode, int64_t>> failures;  // of the last attempt, nine pairs
  Container<Node> nodes;
  Container<Instance> instances;
  PlacedInstances placed;  // newest first, continuing the list given
  std::vector<CStats> totals;    // newest first, continuing the list given
};

// The batch size of one capacity batch: 10 without the estimate; with it the number of template-
// sized units of available memory minus the node count, at least 20. A template without memory
// cannot be counted in such units and gets the fixed size 10.
int64_t allocBatchSize(bool estimate, const Container<Node>& nodes, const Instance& tmpl);

// One copy per step; the limit (absent: none) counts the copies still allowed.
Result<AllocRunResult> allocOneByOne(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                     const Container<Instance>& instances, std::optional<int64_t> limit,
                                     const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                     std::vector<CStats> totals);

// iterateAlloc' of the capacity tool: with algCapacity, batches checked once each for global N+1
// redundancy, a rejected batch redone in smaller steps. Without keepTotals the steps add no totals
// (callers that never read them save a pass over the nodes per copy).
Result<AllocRunResult> iterateAllocEx(bool estimateBatch, const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, std::optional<int64_t> limit,
                                      const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                      std::vector<CStats> totals, bool keepTotals = true);
Result<AllocRunResult> iterateAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                    const Container<Instance>& instances, std::optional<int64_t> limit,
                                    const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                    std::vector<CStats> totals);

// Iterative allocation that shrinks the template along the most frequent failure whenever no
// further copy fits. The limit counts the copies of this call only; keepTotals as for iterateAllocEx.
Result<AllocRunResult> tieredAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, std::optional<int64_t> limit,
                                   const Instance& tmpl, const AllocTargets& targets, PlacedInstances placed,
                                   std::vector<CStats> totals, bool keepTotals = true);

// The first of the template, shrunk 0, 1, 2... times along the mode, that fits somewhere.
std::optional<Instance> findShrunkFit(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const AllocTargets& targets,
                                      const Instance& tmpl, FailMode mode);
// The same computed the plain way, a full tryAlloc per candidate; the result is the same. For tests.
std::optional<Instance> findShrunkFitLiteral(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                             const Container<Instance>& instances, const AllocTargets& targets,
                                             const Instance& tmpl, FailMode mode);

}  // namespace corvel::mirdex
