// The outcome the N+1 counts give after a shared move, kept by the target's room.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex::n1 {

// The counts' outcome after a move to a target that the moves before it left as it was, by the
// target's room before and after the move: the counts read such a target only through the figures
// roomFor reads and its policy's verdict, by the stored value (one value wherever it is shared), so
// targets alike in those share one outcome. Only so many are kept, as a step's targets seldom
// differ in more; test builds count every reused outcome again.
class OutcomesByRoom {
 public:
  // RoomFigures, but with the policy by its address: a key built for every branch holds no
  // count of the policy and compares no policies by value.
  struct Key {
    int64_t unallocMem, fDsk, fSpindles;
    const IPolicy* policy;
    bool exclStorage;
    explicit Key(const Node& n)
        : unallocMem(unallocatedMem(n)), fDsk(n.fDsk), fSpindles(n.fSpindles), policy(&*n.iPolicy),
          exclStorage(n.exclStorage) {}
    friend bool operator==(const Key&, const Key&) = default;
  };
  static constexpr size_t maxKept = 32;
  void clear() { kept_.clear(); }
  // `ask`'s outcome (which counts it), or a kept one of a target of the same rooms.
  template <class Ask>
  std::optional<bool> of(const Node& was, const Node& post, Ask&& ask) {
    const Key w(was), p(post);
    for (const Kept& k : kept_)
      if (k.was == w && k.post == p) {
        assert(k.rest == ask());
        return k.rest;
      }
    const std::optional<bool> rest = ask();
    if (kept_.size() < maxKept) kept_.push_back({w, p, rest});
    return rest;
  }

 private:
  struct Kept {
    Key was, post;
    std::optional<bool> rest;
  };
  std::vector<Kept> kept_;
};

}  // namespace corvel::mirdex::n1
