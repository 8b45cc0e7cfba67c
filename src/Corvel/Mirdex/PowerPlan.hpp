// The decision of the power manager: whether standby nodes must be powered on because the online
// nodes lack room for a reference instance, which spare nodes can be emptied and powered off while
// the rest keeps room for a larger one, or nothing. Room is free online room: offline nodes host
// nothing, so they are never asked. Pure computation on the planning model.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex {

// "targetInstance": the standard specification's memory, vCPUs and spindle use scaled by the
// factor and rounded down, an "ext" instance without disks.
Instance referenceInstance(double factor, const ISpec& spec);

// The online nodes that are not the master and hold no local storage (no secondary, no "drbd"
// or "plain" primary), those with most primaries first, index order among equals.
std::vector<Node> offlineCandidates(const Container<Node>& nodes, const Container<Instance>& instances);
// The offline nodes carrying a standby tag, in index order.
std::vector<Node> onlineCandidates(const Container<Node>& nodes);

// Every online node accepts the instance as one more primary under the ordinary checks.
bool allNodesCanHost(const Instance& inst, const Container<Node>& nodes);
// No instance has its primary on an offline node.
bool allPrimariesOnline(const Container<Node>& nodes, const Container<Instance>& instances);

// The balancing options of a power change: every improving move is taken.
extern const AlgorithmOptions powerChangeOptions;

// The cluster after setting the nodes' offline flag and balancing until no move improves it.
struct PowerChange {
  Container<Node> pcNodes;
  Container<Instance> pcInstances;
  std::vector<PlannedMove> pcMoves;  // newest first
};
PowerChange applyPowerChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                             const Container<Instance>& instances);
// The final containers of the same change, without building its moves.
Table balancedAfterChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                          const Container<Instance>& instances);

// After the change every primary is online and every online node can host the instance.
bool capacityAfterChange(bool offline, const Instance& reference, const Container<Node>& nodes,
                         const Container<Instance>& instances, const std::vector<Node>& change);

// The number of threads that run trials at once for a request: 0 asks for one per usable core, as
// the balancing step does. Every choice below gives the same result for any number of threads.
unsigned powerTrialThreads(unsigned requested);
// The threads of each balancing step while `alive` trials of `trialThreads` run on `cores`.
unsigned trialStepThreads(unsigned trialThreads, unsigned alive, unsigned cores = usableCores());

// Tries the candidates from the last to the first, keeping each whose removal together with the
// ones kept so far leaves room for the instance; the result keeps candidate order.
std::vector<Node> nodesToPowerOff(const Instance& target, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const std::vector<Node>& candidates,
                                  unsigned threads = 0);
// The shortest leading part of the candidates (the empty one first) after which the instance
// fits everywhere; absent when none does.
std::optional<std::vector<Node>> nodesToPowerOn(const Instance& minimal, const Container<Node>& nodes,
                                                const Container<Instance>& instances,
                                                const std::vector<Node>& candidates, unsigned threads = 0);

// The three outcomes.
struct PowerExpand {
  std::vector<Node> peNodes;  // to power on, possibly none
  bool peFallback = false;    // no leading part sufficed: all candidates taken
  PowerChange peChange;
  // Unset only when the change was not asked for and there is no node to power on: the cluster
  // was then not balanced, and the fallback and the change (the loaded cluster, no moves) say
  // nothing.
  bool peBalanced = true;
};
struct PowerCondense {
  std::vector<Node> pcdNodes;  // to power off, never empty
  PowerChange pcdChange;
};
struct PowerNoAction {};
using PowerOutcome = std::variant<PowerExpand, PowerCondense, PowerNoAction>;

// The whole decision on the loaded cluster with the minimal and target factors; `threads` as for
// powerTrialThreads. Without `expansionWanted`, an expansion that has no node to power on (no
// standby node) skips its one trial, the balancing of the cluster as it is, whose nodes to power
// on are none whatever it gives (see PowerExpand::peBalanced).
PowerOutcome decidePowerChange(const Container<Node>& nodes, const Container<Instance>& instances,
                               const ISpec& stdSpec, double minFactor, double targetFactor, unsigned threads = 0,
                               bool expansionWanted = true);

}  // namespace corvel::mirdex
