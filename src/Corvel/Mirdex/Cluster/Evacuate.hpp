// Moving instances off nodes that are being evacuated, inside the node group of their primary
// node, with one job (the opcodes of the moves) per moved instance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Group.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/OpCodes.hpp"
#include "Corvel/Types.hpp"

namespace corvel::mirdex {

using Job = std::vector<OpCode>;

// A scorer kept on one thread from one evacuation step to the next, of one group of the cluster
// `nodes` or of all of it: the clusters of one check's evacuations differ in a few nodes. `nodes`
// pins every node the scorer reads, as its rebase and replace need.
struct CarriedScorer {
  static constexpr int64_t wholeCluster = -1;
  std::optional<CVScorer> scorer;
  int64_t gdx = 0;
  Container<Node> nodes;
  // The scorer of group g of nl (of all of it for wholeCluster), bit for bit a fresh one's.
  CVScorer& of(const Container<Node>& nl, int64_t g);
};

struct EvacMoved {
  int64_t instance = -1;
  int64_t group = -1;
  std::vector<int64_t> nodes;
};

// While being built, each sequence holds the newest entry first; tryNodeEvac and tryChangeGroup
// return them in request order.
struct EvacSolution {
  std::vector<EvacMoved> esMoved;
  std::vector<std::pair<int64_t, std::string>> esFailed;
  std::vector<Job> esOpCodes;
};

inline EvacSolution emptyEvacSolution() { return {}; }

using EvacState = std::tuple<Container<Node>, Container<Instance>, EvacSolution>;
using EvacStep = std::tuple<Container<Node>, Container<Instance>, Job>;

EvacState updateEvacSolution(EvacState state, int64_t idx, const Result<EvacStep>& result);
EvacSolution reverseEvacSolution(EvacSolution sol);

// Moves one instance within the target group (whose nodes judge the outcomes) to the candidate
// nodes, as the disk template and the mode allow.
Result<EvacStep> nodeEvacInstance(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, EvacMode mode, const Instance& inst,
                                  int64_t gdx, const std::vector<int64_t>& candidates);
// The same with a given number of worker threads for the pair search (0: as many as pay off). The
// result never depends on it.
Result<EvacStep> nodeEvacInstance(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, EvacMode mode, const Instance& inst,
                                  int64_t gdx, const std::vector<int64_t>& candidates, unsigned threads);

// nodeEvacInstance in ChangePrimary mode for the evacuation simulations of the N+1 check, which
// need only the clusters the moves leave and whether each succeeds: no job and no failure text are
// made, targets are tried on drafts, and the group's scorer is carried from one relocation to the
// next, and on each thread from one evacuation to the next. The chosen targets and node states are
// nodeEvacInstance's. Not thread-safe.
class EvacRelocator {
 public:
  EvacRelocator(const AlgorithmOptions& opts, int64_t gdx, std::vector<int64_t> candidates);
  // Moves `inst`, the record in `instances`, as nodeEvacInstance does, into `nodes` and
  // `instances`; false where nodeEvacInstance fails, the containers then left as they were.
  bool relocate(Container<Node>& nodes, Container<Instance>& instances, const Instance& inst);
  // The same where the search is known to choose `target`: the move to it, with the very states
  // relocate would store, without trying the others. Where the move cannot be made that way,
  // relocate decides.
  bool relocateTo(Container<Node>& nodes, Container<Instance>& instances, const Instance& inst, int64_t target);

 private:
  bool general(Container<Node>& nodes, Container<Instance>& instances, const Instance& inst);
  // Whether the shared-storage search applies: a shared instance whose primary is no candidate.
  bool sharedSearch(const Instance& inst) const;

  AlgorithmOptions opts_;
  int64_t gdx_;
  std::vector<int64_t> candidates_;
  std::vector<CVScorer::Scored> tries_;
  std::vector<int64_t> targets_;
};

// Evacuates the listed instances one after another; never fails as a whole.
Result<EvacState> tryNodeEvac(const AlgorithmOptions& opts, const Container<Group>& groups,
                              const Container<Node>& nodes, const Container<Instance>& instances, EvacMode mode,
                              const std::vector<int64_t>& idxs);

// compCVNodes over the nodes of group gdx, in ascending index.
double groupScore(const Container<Node>& nodes, int64_t gdx);

// Lets go of what this thread's relocations keep of the node states they met (their kinds and the
// states they pin): a run that is done with its clusters frees it; answers stay the same.
void forgetRelocationKinds();
// For tests: the most placement forms, target entries and kinds this thread's relocations keep
// before they forget them (0 each: as sized for the cluster), so that a small run fills them.
void capRelocationKinds(size_t forms, size_t entries, size_t kinds);

}  // namespace corvel::mirdex
