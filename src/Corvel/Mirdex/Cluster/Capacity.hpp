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
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

// The copies a run placed, newest first. Each record is the very one the run's instance list
// holds, shared rather than copied: a long run places tens of thousands, and a copy of each was a
// good share of its peak memory.
class PlacedInstances {
 public:
  using Ptr = std::shared_ptr<const Instance>;
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Instance;
    using difference_type = std::ptrdiff_t;
    using pointer = const Instance*;
    using reference = const Instance&;
    const_iterator() = default;
    explicit const_iterator(std::vector<Ptr>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<Ptr>::const_iterator at_{};
  };
  using iterator = const_iterator;
  using value_type = Instance;

  PlacedInstances() = default;
  explicit PlacedInstances(std::vector<Ptr> records) : records_(std::move(records)) {}
  // Records held as values (a caller's own list), each copied once into a shared one.
  PlacedInstances(const std::vector<Instance>& records) : records_(share(records.begin(), records.end())) {}
  PlacedInstances(std::initializer_list<Instance> records) : records_(share(records.begin(), records.end())) {}

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const Instance& operator[](size_t i) const { return *records_[i]; }
  const Instance& front() const { return *records_.front(); }
  const Instance& back() const { return *records_.back(); }
  const_iterator begin() const { return const_iterator(records_.begin()); }
  const_iterator end() const { return const_iterator(records_.end()); }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }
  const std::vector<Ptr>& records() const { return records_; }

  // By the records' values, as lists of values compare.
  friend bool operator==(const PlacedInstances& a, const PlacedInstances& b) {
    return a.equals(b.begin(), b.end(), b.size());
  }
  friend bool operator==(const PlacedInstances& a, const std::vector<Instance>& b) {
    return a.equals(b.begin(), b.end(), b.size());
  }

 private:
  template <class It>
  static std::vector<Ptr> share(It first, It last) {
    std::vector<Ptr> out;
    out.reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) out.push_back(std::make_shared<const Instance>(*first));
    return out;
  }
  template <class It>
  bool equals(It first, It last, size_t count) const {
    if (count != records_.size()) return false;
    for (size_t i = 0; first != last; ++first, ++i)
      if (!(*records_[i] == *first)) return false;
    return true;
  }
  std::vector<Ptr> records_;
};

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
