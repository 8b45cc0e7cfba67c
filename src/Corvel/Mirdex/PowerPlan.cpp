#include "Corvel/Mirdex/PowerPlan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

Instance referenceInstance(double factor, const ISpec& spec) {
  auto scaled = [factor](int64_t v) { return floorToInt64(factor * static_cast<double>(v)); };
  return create("targetInstance", scaled(spec.iSpecMemorySize), 0, {}, scaled(spec.iSpecCpuCount),
                InstanceStatus::Running, {}, false, -1, -1, DiskTemplate::DTExt, scaled(spec.iSpecSpindleUse), {},
                false);
}

namespace {

bool isOfflineCandidate(const Node& n, const Container<Instance>& instances) {
  if (n.offline || n.isMaster || !n.sList.empty()) return false;
  for (int64_t i : n.pList) {
    const Instance* inst = instances.lookup(i);
    if (inst && usesLocalStorage(*inst)) return false;
  }
  return true;
}

std::vector<int64_t> indicesOf(const std::vector<Node>& nodes) {
  std::vector<int64_t> out;
  out.reserve(nodes.size());
  for (const Node& n : nodes) out.push_back(n.idx);
  return out;
}

}  // namespace

std::vector<Node> offlineCandidates(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<Node> out;
  nodes.forEach([&](int64_t, const Node& n) {
    if (isOfflineCandidate(n, instances)) out.push_back(n);
  });
  std::stable_sort(out.begin(), out.end(), [](const Node& a, const Node& b) { return a.pList.size() > b.pList.size(); });
  return out;
}

std::vector<Node> onlineCandidates(const Container<Node>& nodes) {
  std::vector<Node> out;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline && hasStandbyTag(n)) out.push_back(n);
  });
  return out;
}

bool allNodesCanHost(const Instance& inst, const Container<Node>& nodes) {
  bool all = true;
  nodes.forEach([&](int64_t, const Node& n) {
    if (all && !n.offline && addPri(n, inst).isBad()) all = false;
  });
  return all;
}

bool allPrimariesOnline(const Container<Node>& nodes, const Container<Instance>& instances) {
  bool all = true;
  instances.forEach([&](int64_t, const Instance& inst) {
    if (!all) return;
    const Node* p = nodes.lookup(inst.pNode);
    if (p && p->offline) all = false;
  });
  return all;
}

const AlgorithmOptions powerChangeOptions = [] {
  AlgorithmOptions o;
  o.algDiskMoves = true;
  o.algInstanceMoves = true;
  o.algRestrictedMigration = false;
  o.algIgnoreSoftErrors = false;
  o.algEvacMode = false;
  o.algMinGain = 0.0;
  o.algMinGainLimit = 0.0;
  return o;
}();

namespace {

Table startingTable(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                    const Container<Instance>& instances) {
  Container<Node> changed = nodeContainer;
  for (int64_t i : nodes) changed = changed.insert(i, setOffline(changed.at(i), offline));
  const double score = compCV(changed);
  return Table{std::move(changed), instances, score, {}};
}

}  // namespace

Table balancedAfterChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                          const Container<Instance>& instances) {
  Table table = startingTable(offline, nodes, nodeContainer, instances);
  while (std::optional<Table> next = tryBalance(powerChangeOptions, table)) table = std::move(*next);
  return table;
}

namespace {

// The change whose balancing took the given steps (newest first), with its moves. Replaying the
// steps of a finished trial gives what balancing again would, without searching again.
PowerChange replayChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                         const Container<Instance>& instances, const std::vector<PlacementStep>& steps) {
  Table cur = startingTable(offline, nodes, nodeContainer, instances);
  std::vector<PlannedMove> moves;
  moves.reserve(steps.size());
  for (auto ps = steps.rbegin(); ps != steps.rend(); ++ps) {
    const Instance& inst = cur.tableInstances.at(ps->psInstance);
    auto applied = applyMoveEx(powerChangeOptions.algIgnoreSoftErrors, cur.tableNodes, inst, ps->psMove);
    if (applied.isBad()) throw ProgrammingError("replayChange: a balancing step no longer applies");
    auto& [newNodes, moved, pri, sec] = applied.value();
    Table next{std::move(newNodes), cur.tableInstances.insert(inst.idx, moved), ps->psScore, {*ps}};
    // Each step's move against the table just before it, so an instance moved twice is
    // described from where it was at that step.
    cur.tablePlacements.clear();
    std::vector<PlannedMove> step = getMoves({cur, next});
    moves.insert(moves.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
    cur = std::move(next);
  }
  std::reverse(moves.begin(), moves.end());
  return PowerChange{std::move(cur.tableNodes), std::move(cur.tableInstances), std::move(moves)};
}

}  // namespace

PowerChange applyPowerChange(bool offline, const std::vector<int64_t>& nodes, const Container<Node>& nodeContainer,
                             const Container<Instance>& instances) {
  std::vector<Table> tables{startingTable(offline, nodes, nodeContainer, instances)};
  while (std::optional<Table> next = tryBalance(powerChangeOptions, tables.back())) tables.push_back(std::move(*next));
  std::vector<PlannedMove> moves;
  for (std::size_t k = 1; k < tables.size(); ++k) {
    std::vector<PlannedMove> step = getMoves({tables[k - 1], tables[k]});
    moves.insert(moves.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
  }
  std::reverse(moves.begin(), moves.end());
  return PowerChange{tables.back().tableNodes, tables.back().tableInstances, std::move(moves)};
}

namespace {

// The test a balanced cluster must pass after a change.
bool passesAfterChange(const Instance& reference, const Table& after) {
  return allPrimariesOnline(after.tableNodes, after.tableInstances) && allNodesCanHost(reference, after.tableNodes);
}

}  // namespace

bool capacityAfterChange(bool offline, const Instance& reference, const Container<Node>& nodes,
                         const Container<Instance>& instances, const std::vector<Node>& change) {
  return passesAfterChange(reference, balancedAfterChange(offline, indicesOf(change), nodes, instances));
}

// Trials ahead are guesses that mostly wait on the ones before them, but each runs balancing steps
// of its own: more trials than usable cores only take turns on them.
unsigned powerTrialThreads(unsigned requested) { return requested != 0 ? requested : usableCores(); }

// A step waits for its last thread: the trials alive share the cores the process may run on, not
// the trial threads, which may outnumber them when asked for.
unsigned trialStepThreads(unsigned trialThreads, unsigned alive, unsigned cores) {
  return std::max(1u, std::min(trialThreads, cores) / std::max(1u, alive));
}

namespace {

// A finished trial: the nodes it changed, whether the cluster passed the test after it, and its
// balancing steps (newest first), from which its change can be rebuilt.
struct Trial {
  std::vector<int64_t> nodes;
  bool passed = false;
  std::vector<PlacementStep> steps;
};

// A choice made of trials where the outcomes of the earlier trials decide the next one.
struct TrialChain {
  // The node list of the trial after these outcomes, or none when the choice is made.
  std::function<std::optional<std::vector<int64_t>>(const std::vector<bool>&)> next;
  // The likely outcome of the trial after these outcomes.
  std::function<bool(const std::vector<bool>&)> guess;
};

struct ChainResult {
  std::vector<bool> outcomes;       // of the trials in order
  std::optional<Trial> lastPassed;  // the last trial that passed
  std::optional<Trial> last;        // the last trial
};

// Runs the trials of a chain exactly as one after the other would, with `threads` trials at once:
// the idle threads run the trials that follow if the pending ones end as guessed, and a trial
// that a wrong guess made useless is stopped at its next balancing step. A trial's result
// depends only on its node list, so the outcome never depends on the guesses or the threads.
// Few trials are alive at any time; each holds only what its balancing changed, sharing the
// loaded containers.
class TrialRunner {
 public:
  // Each trial alive holds what its balancing changed, up to a copy of the cluster: on machines
  // with many cores, the cores beyond this share the steps of the trials instead.
  static constexpr unsigned kMaxTrialsAtOnce = 8;

  TrialRunner(bool offline, const Instance& reference, const Container<Node>& nodes,
              const Container<Instance>& instances, unsigned threads)
      : offline_(offline),
        reference_(reference),
        nodes_(nodes),
        instances_(instances),
        threads_(threads),
        slots_(std::min(threads, kMaxTrialsAtOnce)) {}

  ChainResult run(const TrialChain& chain) {
    return slots_ <= 1 ? runInOrder(chain) : runAtOnce(chain);
  }

 private:
  // A trial being balanced.
  struct Task {
    std::vector<int64_t> nodes;
    std::atomic<bool> cancelled{false};
  };

  // Absent when cancelled before the balancing ended.
  std::optional<Trial> runTrial(const std::vector<int64_t>& nodes, const std::atomic<bool>& cancelled) const {
    Table table = startingTable(offline_, nodes, nodes_, instances_);
    for (;;) {
      if (cancelled.load(std::memory_order_relaxed)) return std::nullopt;
      // A lone trial balances on all the cores.
      const unsigned share = trialStepThreads(threads_, alive_.load(std::memory_order_relaxed));
      std::optional<Table> next = tryBalance(powerChangeOptions, table, share);
      if (!next) break;
      table = std::move(*next);
    }
    const bool passed = passesAfterChange(reference_, table);
    return Trial{nodes, passed, std::move(table.tablePlacements)};
  }

  static void record(ChainResult& out, Trial trial) {
    out.outcomes.push_back(trial.passed);
    if (trial.passed) out.lastPassed = trial;
    out.last = std::move(trial);
  }

  ChainResult runInOrder(const TrialChain& chain) {
    ChainResult out;
    const std::atomic<bool> never{false};
    alive_ = 1;
    while (std::optional<std::vector<int64_t>> nodes = chain.next(out.outcomes)) record(out, *runTrial(*nodes, never));
    return out;
  }

  // Up to slots_ threads of the pool, the caller's included, each take the first wanted trial that
  // none has taken, so the trial that decides the next one is always being balanced: with no
  // worker to spare, the caller balances the trials one after the other.
  ChainResult runAtOnce(const TrialChain& chain) {
    ChainResult out;
    std::list<Task> tasks;  // being balanced, cancelled ones included until they end
    std::map<std::vector<int64_t>, Trial> finished;
    bool over = false;  // the choice is made, or a trial failed
    auto stop = [&] {
      over = true;
      for (Task& t : tasks) t.cancelled = true;
      cv_.notify_all();
    };
    // The trial this thread should balance next, if any; under the lock.
    auto take = [&]() -> Task* {
      // Follow the outcomes known so far to the first trial not finished.
      std::optional<std::vector<int64_t>> frontier;
      while ((frontier = chain.next(out.outcomes))) {
        auto it = finished.find(*frontier);
        if (it == finished.end()) break;
        record(out, std::move(it->second));
        finished.erase(it);
      }
      if (!frontier) {
        stop();
        return nullptr;
      }
      // That trial, then the ones after it if the pending outcomes are as guessed.
      std::vector<std::vector<int64_t>> wanted{*frontier};
      std::vector<bool> path = out.outcomes;
      while (wanted.size() < slots_) {
        path.push_back(chain.guess(path));
        std::optional<std::vector<int64_t>> more = chain.next(path);
        if (!more) break;
        wanted.push_back(std::move(*more));
      }
      auto isWanted = [&](const std::vector<int64_t>& n) {
        return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
      };
      for (Task& t : tasks)
        if (!isWanted(t.nodes)) t.cancelled = true;
      std::erase_if(finished, [&](const auto& kv) { return !isWanted(kv.first); });
      for (const std::vector<int64_t>& n : wanted) {
        const bool started = finished.count(n) > 0 || std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) {
                               return !t.cancelled && t.nodes == n;
                             });
        if (started) continue;
        Task& task = tasks.emplace_back();
        task.nodes = n;
        return &task;
      }
      return nullptr;
    };
    WorkerPool::shared().run(slots_, [&] {
      std::unique_lock lock(mutex_);
      try {
        while (!over) {
          Task* const task = take();
          if (!task) {
            if (!over) cv_.wait(lock);
            continue;
          }
          lock.unlock();
          alive_.fetch_add(1, std::memory_order_relaxed);
          std::optional<Trial> result;
          try {
            result = runTrial(task->nodes, task->cancelled);
          } catch (...) {
            alive_.fetch_sub(1, std::memory_order_relaxed);
            throw;
          }
          alive_.fetch_sub(1, std::memory_order_relaxed);
          lock.lock();
          if (!task->cancelled && result) finished.emplace(task->nodes, std::move(*result));
          tasks.remove_if([&](const Task& t) { return &t == task; });
          cv_.notify_all();
        }
      } catch (...) {
        // The others must not wait for a trial that will never end.
        if (!lock.owns_lock()) lock.lock();
        stop();
        throw;
      }
    });
    return out;
  }

  const bool offline_;
  const Instance& reference_;
  const Container<Node>& nodes_;
  const Container<Instance>& instances_;
  const unsigned threads_;
  const unsigned slots_;  // trials alive at most
  std::atomic<unsigned> alive_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Power-off trials: the candidates from the last to the first, each with those kept so far.
TrialChain powerOffChain(const std::vector<int64_t>& candidates) {
  return {[&candidates](const std::vector<bool>& outcomes) -> std::optional<std::vector<int64_t>> {
            const std::size_t k = outcomes.size(), n = candidates.size();
            if (k == n) return std::nullopt;
            std::vector<int64_t> trial{candidates[n - 1 - k]};
            for (std::size_t j = k; j-- > 0;)
              if (outcomes[j]) trial.push_back(candidates[n - 1 - j]);
            return trial;
          },
          // Nodes are tried from the emptiest: a run of accepted nodes until room runs out,
          // then mostly refusals.
          [](const std::vector<bool>& outcomes) { return outcomes.empty() || outcomes.back(); }};
}

// Power-on trials: the leading parts of the candidates by length, until one passes.
TrialChain powerOnChain(const std::vector<int64_t>& candidates) {
  return {[&candidates](const std::vector<bool>& outcomes) -> std::optional<std::vector<int64_t>> {
            const std::size_t k = outcomes.size();
            if (k > candidates.size() || (k > 0 && outcomes.back())) return std::nullopt;
            return std::vector<int64_t>(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k));
          },
          [](const std::vector<bool>&) { return false; }};
}

std::vector<Node> keptCandidates(const std::vector<Node>& candidates, const std::vector<bool>& outcomes) {
  std::vector<Node> out;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (outcomes[candidates.size() - 1 - i]) out.push_back(candidates[i]);
  return out;
}

ChainResult powerOffTrials(const Instance& target, const Container<Node>& nodes,
                           const Container<Instance>& instances, const std::vector<Node>& candidates,
                           unsigned threads) {
  const std::vector<int64_t> idx = indicesOf(candidates);
  return TrialRunner(true, target, nodes, instances, powerTrialThreads(threads)).run(powerOffChain(idx));
}

ChainResult powerOnTrials(const Instance& minimal, const Container<Node>& nodes, const Container<Instance>& instances,
                          const std::vector<Node>& candidates, unsigned threads) {
  const std::vector<int64_t> idx = indicesOf(candidates);
  return TrialRunner(false, minimal, nodes, instances, powerTrialThreads(threads)).run(powerOnChain(idx));
}

}  // namespace

std::vector<Node> nodesToPowerOff(const Instance& target, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const std::vector<Node>& candidates,
                                  unsigned threads) {
  return keptCandidates(candidates, powerOffTrials(target, nodes, instances, candidates, threads).outcomes);
}

std::optional<std::vector<Node>> nodesToPowerOn(const Instance& minimal, const Container<Node>& nodes,
                                                const Container<Instance>& instances,
                                                const std::vector<Node>& candidates, unsigned threads) {
  const ChainResult r = powerOnTrials(minimal, nodes, instances, candidates, threads);
  if (!r.outcomes.back()) return std::nullopt;
  return std::vector<Node>(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(r.outcomes.size() - 1));
}

PowerOutcome decidePowerChange(const Container<Node>& nodes, const Container<Instance>& instances,
                               const ISpec& stdSpec, double minFactor, double targetFactor, unsigned threads,
                               bool expansionWanted) {
  const Instance minimal = referenceInstance(minFactor, stdSpec);
  // The change of the chosen nodes is that of the trial that chose them: rebuilt from its steps.
  auto changeOf = [&](bool offline, const Trial& t) {
    return replayChange(offline, t.nodes, nodes, instances, t.steps);
  };
  if (allNodesCanHost(minimal, nodes)) {
    const Instance target = referenceInstance(targetFactor, stdSpec);
    const std::vector<Node> candidates = offlineCandidates(nodes, instances);
    const ChainResult r = powerOffTrials(target, nodes, instances, candidates, threads);
    std::vector<Node> off = keptCandidates(candidates, r.outcomes);
    if (off.empty()) return PowerNoAction{};
    return PowerCondense{std::move(off), changeOf(true, *r.lastPassed)};
  }
  const std::vector<Node> candidates = onlineCandidates(nodes);
  // A complete balancing plan of a dense cluster costs minutes, and would only tell whether the
  // cluster as it is passes after it.
  if (candidates.empty() && !expansionWanted) return PowerExpand{{}, false, PowerChange{nodes, instances, {}}, false};
  const ChainResult r = powerOnTrials(minimal, nodes, instances, candidates, threads);
  // No leading part passed: all candidates, which the last trial already tried.
  const bool fallback = !r.outcomes.back();
  std::vector<Node> chosen(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(r.outcomes.size() - 1));
  return PowerExpand{std::move(chosen), fallback, changeOf(false, *r.last)};
}

}  // namespace corvel::mirdex
