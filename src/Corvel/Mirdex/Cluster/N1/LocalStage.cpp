#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Corvel/Mirdex/Cluster/Alloc.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Mirdex/Cluster/N1/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// The whole cluster's scorer, kept on each thread from one local stage to the next.
CarriedScorer& localScorer() {
  thread_local CarriedScorer& carried = perThread<CarriedScorer>();
  return carried;
}

// The winner stored as tryAlloc's candidate stores it. The records of the placed instances are
// left as they were: tryAlloc without its N+1 test never reads the instances.
std::shared_ptr<const Node> place(Container<Node>& nl, int64_t t, const Instance& inst) {
  auto placed = addPriEx(true, nl.at(t), inst);
  if (placed.isBad()) throw ProgrammingError("evacuateLocals: the chosen placement no longer applies");
  const auto node = std::make_shared<const Node>(std::move(placed).value());
  nl = nl.insertPtr(t, node);
  return node;
}

// Whether the forced placement of `b` after `a` on the node works. A forced placement checks only
// the numbers of the node (never its lists or tags), so a draft whose lists start afresh after
// `a` answers as the node does where no exclusion tags change its counts.
bool takesBoth(const Node& n, const Instance& a, const Instance& b) {
  if (a.exclTags().empty() && b.exclTags().empty()) {
    NodeDraft cur(n);
    if (addPriInto(true, n, a, cur)) return false;
    cur.pList = ListDraft(&n.pList);
    cur.pListForth = ListDraft(&n.pListForth);
    return !addPriInto(true, cur, b, cur);
  }
  auto first = addPriEx(true, n, a);
  return first.isOk() && addPriEx(true, std::move(first).value(), b).isOk();
}

// Whether the target takes the instance as an evacuation places it (policy, then forced): its room
// of one.
bool takesNow(RoomCache& cache, size_t cls, const std::shared_ptr<const Node>& p, const Instance& inst) {
  return cache.room(p, cls, inst, 1) >= 1;
}

// Per tried target (positions `tried`, those that take `a`), whether the step after `a` places `b`
// when that target wins `a`: after `a` on the winner every other target is as it is now, so `b`
// finds a target unless every other target refuses it now and the winner refuses it after `a`.
// False, with nothing known, where a target is listed twice (it would count as another target for
// itself).
bool nextStepOutcomes(const Container<Node>& nl, const Instance& a, const Instance& b,
                      const std::vector<int64_t>& targets, const std::vector<size_t>& tried,
                      std::vector<char>& ok) {
  // Targets come in key order (groupTargets): rising throughout, none is listed twice, and only
  // otherwise are they sorted to tell.
  if (std::adjacent_find(targets.begin(), targets.end(), std::greater_equal<>()) != targets.end()) {
    std::vector<int64_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  }
  ok.assign(tried.size(), 1);
  // Two takers now leave one for `b` whichever wins.
  RoomCache& cache = roomCache();
  const size_t cls = cache.classOf(b);
  // Kept on each thread: nothing here places or asks another stage.
  thread_local std::vector<char>& takesB = perThread<std::vector<char>>();
  takesB.assign(targets.size(), 0);
  size_t takers = 0;
  for (size_t k = 0; k < targets.size() && takers < 2; ++k) {
    takesB[k] = takesNow(cache, cls, nl.lookupPtr(targets[k]), b);
    takers += static_cast<size_t>(takesB[k]);
  }
  if (takers >= 2) return true;
  // The policy asks nothing of the node's state, which the placements leave alone.
  for (size_t i = 0; i < tried.size(); ++i) {
    const size_t k = tried[i];
    if (takers > static_cast<size_t>(takesB[k])) continue;
    const Node& p = nl.at(targets[k]);
    ok[i] = instMatchesPolicy(b, *p.iPolicy, p.exclStorage).isOk() && takesBoth(p, a, b);
  }
  return true;
}

// The working lists of a local stage, kept on each thread: a stage is short, and building them
// anew was a good share of its allocations. A stage entered while the thread's lists are in use
// takes lists of its own.
struct LocalStageWork {
  enum class Try : uint8_t { unknown, failed, ok };
  std::vector<Try> state;
  std::vector<CVScorer::Scored> scored;
  std::vector<std::unique_ptr<const Node>> nodesOf;
  std::vector<CVScorer::Scored> tries;
  std::vector<size_t> tried;
  std::vector<std::pair<double, double>> est;
  std::vector<CVScorer::Scored> batch;
  std::vector<size_t> kept;
  std::vector<double> scores;
  std::vector<char> nextOk;
  bool busy = false;
};

class LocalStageUse {
 public:
  LocalStageUse() : work(kept().busy ? own_ : kept()) { work.busy = true; }
  ~LocalStageUse() {
    // The tried nodes are not held past the stage.
    work.nodesOf.clear();
    work.busy = false;
  }
  LocalStageUse(const LocalStageUse&) = delete;
  LocalStageUse& operator=(const LocalStageUse&) = delete;

 private:
  static LocalStageWork& kept() {
    thread_local LocalStageWork& w = perThread<LocalStageWork>();
    return w;
  }
  LocalStageWork own_;

 public:
  LocalStageWork& work;
};

// One step's tries, into w.tries (target positions in w.tried): the targets that take the
// instance as bestSingle tries them, a try known from the previous step taken as it is.
void collectTries(const Container<Node>& nl, const Instance& inst, const std::vector<int64_t>& targets,
                  RoomCache& cache, bool force, LocalStageWork& w) {
  using Try = LocalStageWork::Try;
  const bool asDraft = inst.exclTags().empty();
  w.tries.clear();
  w.tried.clear();
  const size_t cls = cache.classOf(inst);
  for (size_t k = 0; k < targets.size(); ++k) {
    if (w.state[k] == Try::unknown) {
      const std::shared_ptr<const Node> ptr = nl.lookupPtr(targets[k]);
      const Node& p = *ptr;
      w.state[k] = Try::failed;
      w.nodesOf[k].reset();
      // Most targets refuse: the policy and the forced placement answered together, as below.
      const bool mayTake = force ? takesNow(cache, cls, ptr, inst)
                                 : instMatchesPolicy(inst, *p.iPolicy, p.exclStorage).isOk();
      if (!mayTake) continue;
      if (asDraft) {
        auto t = addPriEx(force, NodeDraft(p), inst);
        if (t.isBad()) continue;
        w.scored[k] = CVScorer::scored(targets[k], t.value());
      } else {
        auto t = addPriEx(force, p, inst);
        if (t.isBad()) continue;
        w.nodesOf[k] = std::make_unique<const Node>(std::move(t).value());
        w.scored[k] = CVScorer::scored(targets[k], *w.nodesOf[k]);
      }
      w.state[k] = Try::ok;
    }
    if (w.state[k] != Try::ok) continue;
    w.tries.push_back(w.scored[k]);
    w.tried.push_back(k);
  }
}

// The target position of the try with the least exact score, the later one of equal scores, of
// two tries or more. As keptTries: a try whose score surely lies above another's upper bound is
// not the least, and is not scored. `nan` is set where a score is NaN (what is returned then means
// nothing).
size_t leastTry(const CVScorer& scorer, LocalStageWork& w, bool& nan) {
  const std::vector<CVScorer::Scored>& tries = w.tries;
  std::vector<std::pair<double, double>>& est = w.est;
  est.resize(tries.size());
  double reach = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < tries.size(); ++i) {
    est[i] = scorer.estimate(&tries[i], 1);
    if (std::isfinite(est[i].first) && std::isfinite(est[i].second))
      reach = std::min(reach, est[i].first + est[i].second);
  }
  std::vector<size_t>& kept = w.kept;
  std::vector<CVScorer::Scored>& batch = w.batch;
  kept.clear();
  batch.clear();
  for (size_t i = 0; i < tries.size(); ++i) {
    const auto [e, err] = est[i];
    if (std::isfinite(e) && std::isfinite(err) && e - err > reach) continue;
    kept.push_back(i);
    batch.push_back(tries[i]);
  }
  size_t best = w.tried[kept[0]];
  nan = false;
  if (kept.size() > 1 || !std::isfinite(est[kept[0]].first) || !std::isfinite(est[kept[0]].second)) {
    // A single kept try with a finite bound has a finite exact score and wins alone.
    std::vector<double>& scores = w.scores;
    scores.resize(batch.size());
    scorer.exactBatchAlone(batch.data(), batch.size(), scores.data());
    double bestScore = 0.0;
    for (size_t b = 0; b < batch.size(); ++b) {
      if (std::isnan(scores[b])) {
        nan = true;
        break;
      }
      if (b == 0 || !(scores[b] > bestScore)) {
        bestScore = scores[b];
        best = w.tried[kept[b]];
      }
    }
  }
  return best;
}

// The instance placed on target `t`: every position of that target is asked afresh.
std::shared_ptr<const Node> placeOn(Container<Node>& nl, int64_t t, const Instance& inst,
                                    const std::vector<int64_t>& targets, LocalStageWork& w) {
  std::shared_ptr<const Node> node = place(nl, t, inst);
  for (size_t k = 0; k < targets.size(); ++k)
    if (targets[k] == t) w.state[k] = LocalStageWork::Try::unknown;
  return node;
}

// evacuateLocalsLiteral without a fresh full search per instance. Each step tries the targets as
// bestSingle does (policy, then the forced placement, as drafts where the instance has no exclusion
// tags, whose counts a draft does not follow) and scores them with one scorer of the whole cluster
// carried from step to step: after each move it replaces exactly the one node the move stores, so
// by its contract every estimate and exact score equals a fresh scorer's, which is what tryAlloc
// scores with. Estimates only drop tries whose exact score surely lies above another's; the least
// exact score wins, the later target on equal ones. A step where no target takes the instance
// fails before anything is scored, and where the outcome alone is asked room checks tell the next
// step's outcome per winner of this one: a failing next step ends the stage as soon as it is known
// to follow (from every winner, or from the one the scores pick), as does a last one that succeeds.
// Where a score is NaN the literal search picks that step's target.
bool evacuateLocals(Container<Node> nl, Container<Instance> il, LocalList locals, const std::vector<int64_t>& targets,
                    Container<Node>* after) {
  static const AlgorithmOptions evacOpts = evacuationOptions();
  const bool force = evacOpts.algIgnoreSoftErrors;
  // Per target position, the try of the previous step, kept while its node stays and the instance
  // makes the same demand (a try reads of the instance only its demand, apart from the index a
  // draft's lists would take, which no score reads): valid only for drafts.
  using Try = LocalStageWork::Try;
  LocalStageUse use;
  LocalStageWork& w = use.work;
  std::vector<size_t>& tried = w.tried;  // target positions of `tries`
  std::vector<char>& nextOk = w.nextOk;  // per position of `tried`
  w.state.assign(targets.size(), Try::unknown);
  w.scored.resize(targets.size());
  w.nodesOf.resize(targets.size());  // tries with exclusion tags
  RoomCache& cache = roomCache();
  const Instance* prev = nullptr;
  for (size_t s = 0; s < locals.size(); ++s) {
    const Instance& inst = *locals[s];
    if (!prev || !inst.exclTags().empty() || !prev->exclTags().empty() || !sameDemand(*prev, inst))
      std::fill(w.state.begin(), w.state.end(), Try::unknown);
    prev = &inst;
    collectTries(nl, inst, targets, cache, force, w);
    if (w.tries.empty()) return false;
    // Where only the outcome is asked, a last step that finds a target succeeds whichever wins.
    if (!after && s + 1 == locals.size()) return true;
    // Where only the outcome is asked, the next step's outcome is known per winner of this one: a
    // failing next step fails the stage and a succeeding last one ends it, once the winner is
    // known or whichever wins.
    const bool nextKnown = !after && nextStepOutcomes(nl, inst, *locals[s + 1], targets, tried, nextOk);
    if (nextKnown && std::all_of(nextOk.begin(), nextOk.end(), [&](char v) { return v == nextOk[0]; }) &&
        (!nextOk[0] || s + 2 == locals.size()))
      return nextOk[0];
    // A lone try wins whatever its score, as in the plain search; the carried scorer, not told of
    // the move, rebases on its next use from the nodes it pins.
    if (w.tries.size() == 1) {
      placeOn(nl, targets[tried[0]], inst, targets, w);
      continue;
    }
    CarriedScorer& carried = localScorer();
    CVScorer& scorer = carried.of(nl, CarriedScorer::wholeCluster);
    bool nan = false;
    int64_t t = targets[leastTry(scorer, w, nan)];
    if (nan) {
      // NaN orders apart from the plain comparison: the literal search picks.
      auto c = bestSingle(evacOpts, nl, il, inst, targets);
      if (!c) return false;
      t = c->candInstance.pNode;
    }
    if (nextKnown) {
      // The winner is one of the tried targets, each listed once.
      const size_t i = static_cast<size_t>(
          std::find_if(tried.begin(), tried.end(), [&](size_t k) { return targets[k] == t; }) - tried.begin());
      if (i < tried.size() && (!nextOk[i] || s + 2 == locals.size())) return nextOk[i];
    }
    // `carried` pins the node the scorer gives up.
    const std::shared_ptr<const Node> node = placeOn(nl, t, inst, targets, w);
    const CVScorer::Change takes{t, node.get()};
    if (scorer.replace(&takes, 1))
      carried.nodes = nl;
    else
      carried.scorer.reset();
  }
  if (after) *after = std::move(nl);
  return true;
}

}  // namespace n1

bool evacuateLocals(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                    const std::vector<int64_t>& targets, Container<Node>* after) {
  return evacuateLocals(std::move(nl), std::move(il), recordsOf(locals), targets, after);
}

}  // namespace corvel::mirdex
