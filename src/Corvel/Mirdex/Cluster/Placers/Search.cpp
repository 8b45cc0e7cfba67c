// tryAlloc and its kin: the best placement over given targets, single nodes or pairs.
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/OrderedWalk.hpp"
#include "Corvel/Mirdex/Cluster/RoomCache.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Utils/PerThread.hpp"


namespace corvel::mirdex {

using namespace placers;

// ---------------------------------------------------------------------------------------------
// Allocation over targets

namespace placers {

const char* emptyTargetsMessage(const AllocTargets& t) {
  return t.isSingle() ? "No online nodes" : "Not enough online nodes";
}

// The acceptance test of candidates: everything without algCapacity, else global N+1 redundancy
// of the cluster as the candidate leaves it. The checker is built on first use, in `kept` when the
// caller keeps it for more calls on the same cluster, taking over from `from` (the checker of an
// earlier cluster) when there is one.
class Acceptance {
 public:
  Acceptance(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
             std::optional<GlobalN1Checker>* kept = nullptr, const GlobalN1Checker* from = nullptr)
      : opts_(opts), nodes_(nodes), instances_(instances), checker_(kept ? *kept : own_), from_(from) {}
  bool always() const { return !opts_.algCapacity; }
  bool operator()(const AllocCandidate& c) { return always() || checker().accepts(c); }
  // True when every candidate changing only these nodes is surely unacceptable; false says nothing.
  bool surelyRefused(std::initializer_list<int64_t> changed) {
    return !always() && checker().surelyRefuses(changed.begin(), changed.size());
  }

 private:
  const GlobalN1Checker& checker() {
    if (!checker_) {
      if (from_)
        checker_.emplace(opts_, nodes_, instances_, *from_);
      else
        checker_.emplace(opts_, nodes_, instances_);
    }
    return *checker_;
  }
  const AlgorithmOptions& opts_;
  const Container<Node>& nodes_;
  const Container<Instance>& instances_;
  std::optional<GlobalN1Checker> own_;
  std::optional<GlobalN1Checker>& checker_;
  const GlobalN1Checker* from_;
};


// One scan of targets folded into a collection and turned into a solution, as
// concatAllocCollections and collectionToSolution would: `oks` and `fails` are in trial order.
// The result's candidate stays unbuilt (bestTarget) when `materialize` is not needed.
struct ScanOutcome {
  std::vector<FailMode> failures;  // newest first, rejected ones in front
  int64_t allocs = 0;
  bool found = false;
  Light best{};
  std::optional<AllocCandidate> cand;  // built when the acceptance test saw it
};

template <class Mat, class Refused>
ScanOutcome settle(const std::vector<Light>& oks, const std::vector<FailMode>& fails, Acceptance& accept,
                   Mat&& materialize, Refused&& surelyRefused) {
  ScanOutcome out;
  int64_t rejected = 0;
  if (accept.always()) {
    // The first of the stable sort by score over the newest-first list.
    for (auto it = oks.rbegin(); it != oks.rend(); ++it)
      if (!out.found || ScoreOrder<double>()(it->score, out.best.score)) {
        out.found = true;
        out.best = *it;
      }
  } else if (std::all_of(oks.begin(), oks.end(), surelyRefused)) {
    // Every candidate is rejected whatever the order: the scores choose nothing.
    rejected = static_cast<int64_t>(oks.size());
  } else {
    std::vector<Light> sorted(oks.rbegin(), oks.rend());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Light& a, const Light& b) { return ScoreOrder<double>()(a.score, b.score); });
    for (const Light& l : sorted) {
      if (surelyRefused(l)) {
        ++rejected;
        continue;
      }
      AllocCandidate c = materialize(l);
      if (accept(c)) {
        out.found = true;
        out.best = l;
        out.cand = std::move(c);
        break;
      }
      ++rejected;
    }
  }
  out.failures.assign(static_cast<size_t>(rejected), FailMode::FailN1);
  out.failures.insert(out.failures.end(), fails.rbegin(), fails.rend());
  out.allocs = static_cast<int64_t>(oks.size()) - rejected;
  return out;
}

Instance placedOn(const Instance& inst, int64_t p, int64_t s, int64_t locationScore) {
  Instance r = inst;
  r.pNode = p;
  r.sNode = s;
  r.locationScore = locationScore;
  return r;
}

// A candidate of the node `placed` that the placement of inst on l.target gives, with its known score.
AllocCandidate singleCandidate(const Container<Node>& nodes, const Instance& inst, const Light& l, Node placed) {
  AllocCandidate c;
  // Moved in rather than listed: a braced list would copy the node once more.
  c.candNodes.push_back(std::move(placed));
  c.candNodeList = nodes.insert(l.target, c.candNodes.front());
  c.candInstance = placedOn(inst, l.target, noSecondary, inst.locationScore);
  c.candScore = l.score;
  return c;
}

// The primary's node after a placement that succeeded before, made where the node list keeps it:
// addPriEx's copy and steps on that copy itself, without moving the result into place.
std::shared_ptr<const Node> placedPrimary(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                          const Instance& inst, int64_t t) {
  auto placed = std::make_shared<Node>(nodes.at(t));
  if (addPriInto(opts.algIgnoreSoftErrors, *placed, inst, *placed))
    throw ProgrammingError("tryAlloc: a placement no longer applies");
  return placed;
}

// A candidate whose placement succeeded during the scan, rebuilt with its known score.
AllocCandidate singleCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                               const Light& l) {
  AllocCandidate c;
  std::shared_ptr<const Node> placed = placedPrimary(opts, nodes, inst, l.target);
  c.candNodes.push_back(*placed);
  c.candNodeList = nodes.insertPtr(l.target, std::move(placed));
  c.candInstance = placedOn(inst, l.target, noSecondary, inst.locationScore);
  c.candScore = l.score;
  return c;
}

// Both nodes and the instance after a pair placement that succeeded before.
struct PairPlaced {
  Instance inst;
  Node primary, secondary;
};

PairPlaced placedPair(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst, int64_t pdx,
                      int64_t sdx) {
  const Node& p = nodes.at(pdx);
  const Node& s = nodes.at(sdx);
  Instance placed = placedOn(inst, pdx, sdx, commonLocationTags(p, s));
  auto p2 = addPriEx(opts.algIgnoreSoftErrors, p, placed);
  auto s2 = addSecExEx(false, false, s, placed, pdx);
  if (p2.isBad() || s2.isBad()) throw ProgrammingError("tryAlloc: a placement no longer applies");
  return {std::move(placed), std::move(p2).value(), std::move(s2).value()};
}

AllocCandidate pairCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                             int64_t pdx, const Light& l) {
  PairPlaced pp = placedPair(opts, nodes, inst, pdx, l.target);
  AllocCandidate c;
  c.candNodeList = nodes.insert(l.target, pp.secondary).insert(pdx, pp.primary);
  c.candInstance = std::move(pp.inst);
  // Moved in one by one: a braced list would copy both nodes once more.
  c.candNodes.reserve(2);
  c.candNodes.push_back(std::move(pp.primary));
  c.candNodes.push_back(std::move(pp.secondary));
  c.candScore = l.score;
  return c;
}

// The whole-cluster scorer of this thread's last single-target search, with the cluster it scored:
// the steps of a run search clusters that differ in a few nodes, so it is rebased rather than
// built again (bit for bit a fresh one, by CarriedScorer's contract).
CarriedScorer& singlesScorer() {
  thread_local CarriedScorer& kept = perThread<CarriedScorer>();
  return kept;
}

AllocSolution trySingles(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                         const SingleTargets& targets, Acceptance& accept) {
  // Taken out while it is used: a search nested in the acceptance test finds the slot empty.
  CarriedScorer held = std::exchange(singlesScorer(), CarriedScorer{});
  const CVScorer& scorer = held.of(nodes, CarriedScorer::wholeCluster);
  // Without exclusion tags a trial is placed on a draft: addPriEx runs the same checks in the same
  // order on the same numbers, so it fails where the draft fails, with the same mode, and the
  // draft's metric values and tag counts are those of the node it would build. Only a trial handed
  // to the acceptance test is built as a node.
  const bool asDraft = inst.exclTags().empty();
  std::vector<int64_t> trialTarget;      // per successful trial, its target, in trial order
  std::vector<CVScorer::Scored> scored;  // per successful trial, what the scorer reads of it (its
                                         // tag counts: those of the loaded node, or of its own node)
  std::vector<Node> placed;              // per successful trial, its node; only when not drafts
  trialTarget.reserve(targets.size());
  scored.reserve(targets.size());
  if (!asDraft) placed.reserve(targets.size());  // a node moved on each growth costs as much as its trial
  std::vector<OrderedWalk::Item> items;
  items.reserve(targets.size());
  std::vector<FailMode> fails;
  NodeDraft draft;
  // Runs of targets sharing a stored policy take its verdict once.
  PolicyVerdict policy;
  for (int64_t t : targets) {
    // The whole-cluster scorer's base is `nodes`, so it holds the very node at.
    const Node* known = scorer.baseNode(t);
    assert(!known || known == &nodes.at(t));
    const Node& p = known ? *known : nodes.at(t);
    if (const std::optional<FailMode>& verdict = policy.of(inst, p)) {
      fails.push_back(*verdict);
      continue;
    }
    if (asDraft) {
      if (auto fail = addPriInto(opts.algIgnoreSoftErrors, p, inst, draft)) {
        fails.push_back(*fail);
        continue;
      }
      scored.push_back(CVScorer::scored(t, draft));
    } else {
      auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
      if (added.isBad()) {
        fails.push_back(added.error());
        continue;
      }
      placed.push_back(std::move(added).value());
      scored.push_back(CVScorer::scored(t, placed.back()));
    }
    trialTarget.push_back(t);
    auto [est, err] = scorer.estimate(&scored.back(), 1);
    items.push_back(OrderedWalk::item(static_cast<int64_t>(trialTarget.size()) - 1, est, err));
  }
  std::vector<const CVScorer::Scored*> batch;
  OrderedWalk walk(std::move(items), [&](const int64_t* trials, size_t count, double* out) {
    batch.clear();
    for (size_t i = 0; i < count; ++i) batch.push_back(&scored[static_cast<size_t>(trials[i])]);
    scorer.exactBatch(batch.data(), count, out);
  });
  AllocSolution sol;
  int64_t rejected = 0;
  while (auto nx = walk.next()) {
    const size_t trial = static_cast<size_t>(nx->first);
    const int64_t t = trialTarget[trial];
    if (accept.surelyRefused({t})) {
      ++rejected;
      continue;
    }
    // A draft's candidate is built as addPriEx builds it. A trial's node is the very placement a
    // rebuild would make, and the walk never scores a trial it has handed out again (nor reads
    // its tag counts), so the node moves into the candidate.
    AllocCandidate c = asDraft ? singleCandidate(opts, nodes, inst, {t, nx->second})
                               : singleCandidate(nodes, inst, {t, nx->second}, std::move(placed[trial]));
    if (accept(c)) {
      sol.asSolution = std::move(c);
      break;
    }
    ++rejected;
  }
  sol.asFailures.assign(static_cast<size_t>(rejected), FailMode::FailN1);
  sol.asFailures.insert(sol.asFailures.end(), fails.rbegin(), fails.rend());
  sol.asAllocs = static_cast<int64_t>(trialTarget.size()) - rejected;
  singlesScorer() = std::move(held);
  return annotateSolution(std::move(sol));
}


struct PairEntryOutcome {
  ScanOutcome scan;
  int64_t primary;
};

// The successful pairs of one entry with their scores, in trial order, and the failures of the
// others, in trial order.
void scorePairEntry(const PairScorer& scorer, const Container<Node>& nodes, const Instance& inst, int64_t pdx,
                    const PairSecondaries& secs, PairTrials& trials, std::vector<Light>& oks,
                    std::vector<FailMode>& fails) {
  const Node& p = nodes.at(pdx);
  auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
  if (pol.isBad()) {
    fails.assign(secs.size(), pol.error());
    return;
  }
  const uint32_t ps = trials.slot(pdx);
  // The primary's share of the score, taken once per trial of the primary (one per location
  // score): the totals it leaves depend on that trial alone, and the trial's values stay in place.
  // The pairs are scored together at the end; what they point to stays in place until then.
  thread_local std::deque<PairScorer::PrimedTerms>& primedOf = perThread<std::deque<PairScorer::PrimedTerms>>();
  thread_local std::deque<Node>& ownNodes = perThread<std::deque<Node>>();  // the trials of secondaries that mirror for the primary
  thread_local std::deque<PairScorer::Prepared>& ownPrepared = perThread<std::deque<PairScorer::Prepared>>();
  thread_local std::deque<PairScorer::Terms>& ownTerms = perThread<std::deque<PairScorer::Terms>>();
  thread_local std::vector<PairScorer::Item>& items = perThread<std::vector<PairScorer::Item>>();
  thread_local std::vector<double>& scores = perThread<std::vector<double>>();
  primedOf.clear();
  ownNodes.clear();
  ownPrepared.clear();
  ownTerms.clear();
  items.clear();
  const PairTrials::Trial* primedFor = nullptr;
  auto primary = [&](PairTrials::Trial& pe) -> const PairScorer::PrimedTerms* {
    if (primedFor != &pe) {
      primedOf.push_back(scorer.primeTerms(trials.prepared(ps, pe)));
      primedFor = &pe;
    }
    return &primedOf.back();
  };
  for (int64_t sdx : secs) {
    const uint32_t ss = trials.slot(sdx);
    const int64_t loc = trials.locationScore(ps, ss);
    auto& pe = trials.asPrimary(ps, loc);
    if (pe.node.isBad()) {
      fails.push_back(pe.node.error());
      continue;
    }
    if (!trials.mirrors(ss, pdx)) {
      auto& se = trials.asSecondary(ss, pdx, loc);
      if (se.node.isBad()) {
        fails.push_back(se.node.error());
        continue;
      }
      items.push_back({primary(pe), &trials.terms(scorer, ss, se)});
      oks.push_back({sdx, 0.0});
      continue;
    }
    const Node& s = trials.node(ss);
    auto s2 = addSecExEx(false, false, s, placedOn(inst, pdx, sdx, loc), pdx);
    if (s2.isBad()) {
      fails.push_back(s2.error());
      continue;
    }
    ownNodes.push_back(std::move(s2).value());
    ownPrepared.push_back(PairScorer::prepare(s, ownNodes.back()));
    ownTerms.push_back(scorer.terms(ownPrepared.back()));
    items.push_back({primary(pe), &ownTerms.back()});
    oks.push_back({sdx, 0.0});
  }
  scores.resize(items.size());
  scorer.scoreEach(items.data(), items.size(), scores.data());
  for (size_t i = 0; i < items.size(); ++i) oks[oks.size() - items.size() + i].score = scores[i];
}

PairEntryOutcome tryPairEntry(const AlgorithmOptions& opts, const PairScorer& scorer, const Container<Node>& nodes,
                              const Instance& inst, int64_t pdx, const PairSecondaries& secs, Acceptance& accept,
                              PairTrials& trials) {
  std::vector<Light> oks;
  std::vector<FailMode> fails;
  scorePairEntry(scorer, nodes, inst, pdx, secs, trials, oks, fails);
  auto materialize = [&](const Light& l) { return pairCandidate(opts, nodes, inst, pdx, l); };
  auto refused = [&](const Light& l) { return accept.surelyRefused({pdx, l.target}); };
  return {settle(oks, fails, accept, materialize, refused), pdx};
}

Result<AllocSolution> tryAllocFast(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                   const Container<Instance>& instances, const Instance& inst,
                                   const AllocTargets& targets, std::optional<GlobalN1Checker>* checker,
                                   const GlobalN1Checker* from) {
  if (targets.empty()) return Result<AllocSolution>::bad(emptyTargetsMessage(targets));
  Acceptance accept(opts, nodes, instances, checker, from);
  if (targets.isSingle()) return Result<AllocSolution>::ok(trySingles(opts, nodes, inst, targets.singles(), accept));

  const PairScorer scorer(nodes);
  std::vector<ScanOutcome> entries;
  std::vector<int64_t> primaries;
  entries.reserve(targets.pairList().size());
  PairTrials trials(opts, nodes, inst);
  for (const auto& [pdx, secs] : targets.pairList()) {
    auto e = tryPairEntry(opts, scorer, nodes, inst, pdx, secs, accept, trials);
    entries.push_back(std::move(e.scan));
    primaries.push_back(pdx);
  }
  // Combined left to right as sumAllocs does: the later entry wins unless strictly worse.
  AllocSolution sol;
  int64_t bestEntry = -1;
  for (size_t k = 0; k < entries.size(); ++k) {
    sol.asAllocs += entries[k].allocs;
    if (!entries[k].found) continue;
    if (bestEntry >= 0 && entries[static_cast<size_t>(bestEntry)].best.score < entries[k].best.score) continue;
    bestEntry = static_cast<int64_t>(k);
  }
  for (size_t k = entries.size(); k-- > 0;)
    sol.asFailures.insert(sol.asFailures.end(), entries[k].failures.begin(), entries[k].failures.end());
  if (bestEntry >= 0) {
    ScanOutcome& b = entries[static_cast<size_t>(bestEntry)];
    if (b.cand) {
      sol.asSolution = std::move(*b.cand);
    } else {
      sol.asSolution = pairCandidate(opts, nodes, inst, primaries[static_cast<size_t>(bestEntry)], b.best);
    }
  }
  return Result<AllocSolution>::ok(annotateSolution(std::move(sol)));
}

namespace {

// tryAllocChoosing's order of pairs: the first passes the acceptance test before the others.
// `later(a, b)`: a comes after b (a strict total order: no two picks share their entry and pair).
struct Pick {
  double score;
  uint32_t entry;  // the entry's place in the list
  uint32_t at;     // the pair's place among the entry's successful ones, or its secondary's index
};
bool later(const Pick& a, const Pick& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.entry != b.entry) return a.entry < b.entry;
  return a.at < b.at;
}

// The answer when every pair that placed was refused: each entry's refusals, then its failed
// placements newest first, the entries last to first, as tryAllocFast folds them.
AllocSolution allRefused(const PairTargets& list, const std::vector<size_t>& placed,
                         const std::vector<std::vector<FailMode>>& fails) {
  AllocSolution sol;
  for (size_t k = list.size(); k-- > 0;) {
    sol.asFailures.insert(sol.asFailures.end(), placed[k], FailMode::FailN1);
    sol.asFailures.insert(sol.asFailures.end(), fails[k].rbegin(), fails[k].rend());
  }
  return annotateSolution(std::move(sol));
}

// The pairs of tryAllocChoosing in its order, found best first under bounds instead of scoring
// every pair. The pair score reads of a secondary that mirrors nothing for the primary only its
// one trial (PairTrials), so a tree of bounds over those trials' terms gives, with a primary's
// primed totals, a lower bound of the scores of every pair under a subtree; the pairs of a
// primary with secondaries that mirror memory for it wait as one more subtree, their terms' bounds
// bounding them together, and are scored one by one once it leaves the heap. Subtrees and scored pairs
// wait in one heap by value, a subtree before the pairs of its value: a pair leaves the heap only
// when every subtree left bounds its pairs strictly above it, so no pair that could come before it
// in the order is still unscored, and ties keep their order. It applies where every node has the
// same location tags (each pair then has one location score), every entry lists its secondaries in
// ascending order (so a later secondary is a later pair) and the scorer and every change are tame
// (no NaN: the order is the one tryAllocChoosing reads); nothing when it does not.
class BoundedChoice {
 public:
  BoundedChoice(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                const PairTargets& list, const PairScorer& scorer, PairTrials& trials, MirroredTrials& mirrored)
      : opts_(opts), nodes_(nodes), inst_(inst), list_(list), scorer_(scorer), trials_(trials), mirrored_(mirrored) {
    mirrored_.follow(inst);
    search_ = mirrored_.nextSearch();
  }

  // The search's answer, or none where it does not apply.
  std::optional<AllocSolution> run(Acceptance& accept) {
    if (!applies() || !plant()) return std::nullopt;
    for (uint32_t k = 0; k < list_.size(); ++k)
      if (!openEntry(k)) return std::nullopt;
    std::make_heap(heap_.begin(), heap_.end(), after);
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), after);
      const Item it = heap_.back();
      heap_.pop_back();
      if (!it.pair) {
        expand(it);
        continue;
      }
      const int64_t pdx = list_[it.entry].first;
      const int64_t sdx = leafIdx_[it.at];
      if (accept.surelyRefused({pdx, sdx})) continue;
      AllocCandidate c = pairCandidate(opts_, nodes_, inst_, pdx, {sdx, it.value});
      if (!accept(c)) continue;
      AllocSolution sol;
      sol.asSolution = std::move(c);
      return sol;
    }
    return refusedAll();
  }

 private:
  // A subtree of an entry (node: its tree node, or mirroredNode for the pairs with secondaries that
  // mirror memory for its primary) or a scored pair (node: its secondary's leaf).
  static constexpr uint32_t mirroredNode = 0;  // the tree's nodes start at 1
  struct Item {
    double value;
    uint32_t entry;
    uint32_t at;
    bool pair;
  };
  // a leaves the heap after b: by value, then a subtree before a pair, then pairs in the order of
  // picks (a later secondary's leaf is a later pair, as the lists ascend).
  static bool after(const Item& a, const Item& b) {
    if (a.value != b.value) return a.value > b.value;
    if (a.pair != b.pair) return a.pair;
    if (!a.pair) return false;
    return later({a.value, a.entry, a.at}, {b.value, b.entry, b.at});
  }

  // Where it applies, the leaves: one per node some entry lists as a secondary, in index order.
  bool applies() {
    if (!scorer_.tame() || list_.empty() || nodes_.empty()) return false;
    const int64_t lo = nodes_.minIndex(), hi = nodes_.maxIndex();
    // Nodes are found by a table: loaders number them densely.
    if (lo < 0 || hi > 8 * static_cast<int64_t>(nodes_.size()) + 64) return false;
    const Node* first = nullptr;
    bool same = true;
    nodes_.forEach([&](int64_t, const Node& n) {
      if (!first)
        first = &n;
      else
        same = same && *n.locationTags == *first->locationTags;
    });
    if (!same) return false;
    // The runs the entries share hold every secondary an entry lists and, besides, only the
    // primaries they skip; an entry's secondaries ascend where its run does.
    std::vector<uint8_t> listed(static_cast<size_t>(hi) + 1, 0);
    for (size_t r = 0; r < list_.runCount(); ++r) {
      const auto [run, count] = list_.run(r);
      for (size_t i = 0; i < count; ++i) {
        if (i > 0 && !(run[i - 1] < run[i])) return false;
        if (run[i] < lo || run[i] > hi) return false;
        listed[static_cast<size_t>(run[i])] = 1;
      }
    }
    leafOf_.assign(static_cast<size_t>(hi) + 1, noLeaf);
    for (const auto& [pdx, secs] : list_) {
      if (pdx < lo || pdx > hi) return false;
      listed[static_cast<size_t>(pdx)] = 1;
    }
    for (int64_t k = lo; k <= hi; ++k)
      if (listed[static_cast<size_t>(k)] && nodes_.lookup(k)) {
        leafOf_[static_cast<size_t>(k)] = static_cast<uint32_t>(leafIdx_.size());
        leafIdx_.push_back(k);
      }
    return true;
  }

  // The leaves' trials and the bounds of their terms as a secondary of a primary it mirrors
  // nothing for, and the location score every pair has.
  bool plant() {
    if (leafIdx_.empty()) return false;
    slots_.resize(leafIdx_.size());
    for (size_t j = 0; j < leafIdx_.size(); ++j) slots_[j] = trials_.slot(leafIdx_[j]);
    loc_ = trials_.locationScore(slots_[0], slots_[0]);
    terms_.assign(leafIdx_.size(), nullptr);
    tree_.clear(leafIdx_.size());
    mirroredBy_.assign(leafIdx_.size(), {});
    for (size_t j = 0; j < leafIdx_.size(); ++j) {
      for (const auto& [pdx, mem] : nodes_.at(leafIdx_[j]).peers.pairs()) {
        if (pdx < 0 || static_cast<size_t>(pdx) >= leafOf_.size() || leafOf_[static_cast<size_t>(pdx)] == noLeaf) continue;
        mirroredBy_[leafOf_[static_cast<size_t>(pdx)]].push_back(static_cast<uint32_t>(j));
      }
      // A primary this secondary mirrors nothing for: which one the trial names changes nothing
      // it is scored or checked by.
      std::optional<int64_t> other;
      for (int64_t pdx : leafIdx_)
        if (pdx != leafIdx_[j] && !trials_.mirrors(slots_[j], pdx)) {
          other = pdx;
          break;
        }
      if (!other) continue;
      PairTrials::Trial& t = trials_.asSecondary(slots_[j], *other, loc_);
      if (t.node.isBad()) continue;
      if (!PairScorer::tame(trials_.prepared(slots_[j], t))) return false;
      terms_[j] = &trials_.terms(scorer_, slots_[j], t);
      const PairScorer::TermBounds leaf = PairScorer::boundsOf(*terms_[j]);
      tree_.setLeaf(j, &leaf);
    }
    tree_.fixAll();
    return true;
  }

  bool member(uint32_t k, int64_t sdx) const {
    const PairSecondaries secs = list_[k].second;
    return std::binary_search(secs.begin(), secs.end(), sdx);
  }

  // The entry's primary primed, its pairs with secondaries that mirror for it scored and its root
  // in the heap; false where a change is not tame.
  bool openEntry(uint32_t k) {
    primed_.emplace_back();
    const int64_t pdx = list_[k].first;
    const Node& p = nodes_.at(pdx);
    if (instMatchesPolicy(inst_, *p.iPolicy, p.exclStorage).isBad()) return true;
    const uint32_t pj = leafOf_[static_cast<size_t>(pdx)];
    if (pj == noLeaf) return false;
    PairTrials::Trial& pe = trials_.asPrimary(slots_[pj], loc_);
    if (pe.node.isBad()) return true;
    const PairScorer::Prepared& prep = trials_.prepared(slots_[pj], pe);
    if (!PairScorer::tame(prep)) return false;
    Primed& pr = primed_.back();
    pr.terms = scorer_.primeTerms(prep);
    pr.mapLow = PairScorer::mapLow(prep, pr.terms.mapTouched);
    pr.mirroredFrom = pr.mirroredTo = mirroredPairs_.size();
    cand_.clear();
    for (uint32_t j : mirroredBy_[pj])
      if (member(k, leafIdx_[j])) cand_.push_back(j);
    if (cand_.empty()) {
      pushRoot(k);
      return true;
    }
    const MirroredTrials::Mirrors* m = mirrorsOf(pdx);
    if (!m) return false;
    for (size_t i = 0; i < cand_.size(); ++i)
      if (m->members[i].terms) mirroredPairs_.push_back({cand_[i], &*m->members[i].terms});
    pr.mirroredTo = mirroredPairs_.size();
    // Most searches take the pairs of few primaries: the others' stay unscored under their bound.
    if (pr.mirroredTo - pr.mirroredFrom == 1)
      scoreMirrored(k, false);
    else if (pr.mirroredTo > pr.mirroredFrom)
      heap_.push_back({scorer_.lowerBound(pr.terms, pr.mapLow, m->box), k, mirroredNode, false});
    pushRoot(k);
    return true;
  }

  void pushRoot(uint32_t k) {
    const Primed& pr = primed_[k];
    if (tree_.filled[1]) heap_.push_back({scorer_.lowerBound(pr.terms, pr.mapLow, tree_.boxes[1]), k, 1, false});
  }

  // The trials of the primary pdx with the secondaries of cand_, in order, as MirroredTrials keeps
  // them, taken anew unless they are those very nodes' (or this search took them already, for
  // another entry of the primary: their terms are then taken into a place of this search's own);
  // none where a change is not tame.
  const MirroredTrials::Mirrors* mirrorsOf(int64_t pdx) {
    MirroredTrials::Mirrors& kept = mirrored_.mirrorsOf(pdx);
    const bool taken = kept.search == search_;
    bool same = !taken && kept.built && kept.loc == loc_ && kept.counts == scorer_.counts() &&
                kept.members.size() == cand_.size();
    for (size_t i = 0; same && i < cand_.size(); ++i)
      same = kept.members[i].sdx == leafIdx_[cand_[i]] && kept.members[i].node.get() == &trials_.node(slots_[cand_[i]]);
    if (same) {
      kept.search = search_;
      return &kept;
    }
    MirroredTrials::Mirrors& m = taken ? own_.emplace_back() : kept;
    m = MirroredTrials::Mirrors{};
    m.loc = loc_;
    m.counts = scorer_.counts();
    bool any = false;
    for (uint32_t j : cand_) {
      const int64_t sdx = leafIdx_[j];
      const MirroredTrials::Trial& st = mirrored_.of(nodes_, inst_, pdx, sdx, loc_);
      m.members.push_back({sdx, nodes_.lookupPtr(sdx), std::nullopt});
      if (st.node.isBad()) continue;
      if (!st.tame) return nullptr;
      const PairScorer::Terms& t = m.members.back().terms.emplace(scorer_.terms(*st.prepared));
      const PairScorer::TermBounds b = PairScorer::boundsOf(t);
      if (any)
        PairScorer::widen(m.box, b);
      else
        m.box = b;
      any = true;
    }
    m.built = true;
    m.search = search_;
    return &m;
  }

  // The entry's pairs with secondaries that mirror memory for its primary, scored into the heap
  // (kept a heap where it is one already).
  void scoreMirrored(uint32_t k, bool heaped) {
    const Primed& pr = primed_[k];
    for (size_t i = pr.mirroredFrom; i < pr.mirroredTo; ++i) {
      heap_.push_back({scorer_.score(pr.terms, *mirroredPairs_[i].terms), k, mirroredPairs_[i].leaf, true});
      if (heaped) std::push_heap(heap_.begin(), heap_.end(), after);
    }
  }

  // A subtree's children into the heap, or its leaf's pair scored where the entry has it.
  void expand(const Item& it) {
    const Primed& pr = primed_[it.entry];
    if (it.at == mirroredNode) {
      scoreMirrored(it.entry, true);
      return;
    }
    if (it.at >= tree_.leaves) {
      const uint32_t j = static_cast<uint32_t>(it.at - tree_.leaves);
      const int64_t pdx = list_[it.entry].first;
      const int64_t sdx = leafIdx_[j];
      if (sdx == pdx || !member(it.entry, sdx) || trials_.mirrors(slots_[j], pdx)) return;
      heap_.push_back({scorer_.score(pr.terms, *terms_[j]), it.entry, j, true});
      std::push_heap(heap_.begin(), heap_.end(), after);
      return;
    }
    const size_t l = 2 * it.at, r = l + 1;
    if (tree_.filled[l] && tree_.filled[r]) {
      double lows[2];
      scorer_.lowerBounds(pr.terms, pr.mapLow, tree_.boxes[l], tree_.boxes[r], lows);
      heap_.push_back({lows[0], it.entry, static_cast<uint32_t>(l), false});
      std::push_heap(heap_.begin(), heap_.end(), after);
      heap_.push_back({lows[1], it.entry, static_cast<uint32_t>(r), false});
      std::push_heap(heap_.begin(), heap_.end(), after);
      return;
    }
    const size_t only = tree_.filled[l] ? l : r;
    heap_.push_back({scorer_.lowerBound(pr.terms, pr.mapLow, tree_.boxes[only]), it.entry, static_cast<uint32_t>(only), false});
    std::push_heap(heap_.begin(), heap_.end(), after);
  }

  // Every placed pair refused: the counts and failures of the whole scan, without scores.
  AllocSolution refusedAll() {
    std::vector<size_t> placed(list_.size(), 0);
    std::vector<std::vector<FailMode>> fails(list_.size());
    for (size_t k = 0; k < list_.size(); ++k) {
      const auto& [pdx, secs] = list_[k];
      const Node& p = nodes_.at(pdx);
      auto pol = instMatchesPolicy(inst_, *p.iPolicy, p.exclStorage);
      if (pol.isBad()) {
        fails[k].assign(secs.size(), pol.error());
        continue;
      }
      const uint32_t ps = trials_.slot(pdx);
      for (int64_t sdx : secs) {
        if (auto f = trials_.pair(ps, trials_.slot(sdx)))
          fails[k].push_back(*f);
        else
          ++placed[k];
      }
    }
    return allRefused(list_, placed, fails);
  }

  struct Primed {
    PairScorer::PrimedTerms terms{};
    int64_t mapLow = 0;
    size_t mirroredFrom = 0, mirroredTo = 0;  // its pairs with secondaries that mirror for it
  };
  struct MirroredPair {
    uint32_t leaf;  // the secondary's
    const PairScorer::Terms* terms;
  };

  const AlgorithmOptions& opts_;
  const Container<Node>& nodes_;
  const Instance& inst_;
  const PairTargets& list_;
  const PairScorer& scorer_;
  PairTrials& trials_;
  MirroredTrials& mirrored_;
  int64_t loc_ = 0;
  std::vector<int64_t> leafIdx_;                    // per leaf, its node
  static constexpr uint32_t noLeaf = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> leafOf_;                    // by node index; noLeaf for a node no entry lists
  std::vector<uint32_t> slots_;                     // per leaf, its trials' handle
  std::vector<const PairScorer::Terms*> terms_;     // per leaf; none where the trial failed
  std::vector<std::vector<uint32_t>> mirroredBy_;   // per leaf, the leaves that mirror memory for it
  BoundTree tree_;
  std::deque<Primed> primed_;                        // per entry
  std::vector<MirroredPair> mirroredPairs_;          // by entry, in the order of their leaves
  std::vector<uint32_t> cand_;                       // an entry's leaves that mirror for its primary
  std::deque<MirroredTrials::Mirrors> own_;          // taken for a primary's second entry
  uint64_t search_ = 0;
  std::vector<Item> heap_;
};

}  // namespace

// tryAllocFast for a caller that reads of a solution with a candidate only the candidate: that
// solution has no counts, failures or log. One that finds none is tryAllocFast's own.
//
// tryAllocFast takes in each entry the first acceptable pair in the order (score ascending, later
// pair first among equal scores), then of the entries' choices the least score, the later entry
// among equal ones. Without NaN scores that is the first acceptable pair in one order over all
// entries: (score, later entry first, later pair first). Every pair before it is refused, so each
// entry's choice lies after it in that order; an entry after its own therefore chose a strictly
// greater score, and one before it no smaller score, which the fold leaves behind it. So the pairs
// are judged in that order, one N+1 test each until one passes, instead of at least one per entry.
// Acceptance reads nothing of the order its candidates come in. Where none passes, every entry
// refused all its pairs, which gives tryAllocFast's counts and failures without judging again. A
// NaN score, which the fold across entries does not order so, takes tryAllocFast itself.
Result<AllocSolution> tryAllocChoosing(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                       const Container<Instance>& instances, const Instance& inst,
                                       const AllocTargets& targets, std::optional<GlobalN1Checker>* checker,
                                       const GlobalN1Checker* from, PairTrials::Memo& memo,
                                       MirroredTrials& mirrored, CarriedPairs& carried) {
  if (targets.empty() || targets.isSingle()) return tryAllocFast(opts, nodes, instances, inst, targets, checker, from);
  const PairTargets& list = targets.pairList();
  Acceptance accept(opts, nodes, instances, checker, from);
  // The first pair of the order, where the carried placer vouches for it, is the answer once it
  // passes the acceptance test: every pair before it in the order is none.
  if (std::optional<AllocCandidate> c = carried.first(opts, nodes, inst, list)) {
    const int64_t pdx = c->candInstance.pNode, sdx = c->candInstance.sNode;
    if (!accept.surelyRefused({pdx, sdx}) && accept(*c)) {
      AllocSolution sol;
      sol.asSolution = std::move(*c);
      return Result<AllocSolution>::ok(std::move(sol));
    }
  }
  const PairScorer scorer(nodes);
  PairTrials trials(opts, nodes, inst, &memo);
  if (auto sol = BoundedChoice(opts, nodes, inst, list, scorer, trials, mirrored).run(accept))
    return Result<AllocSolution>::ok(std::move(*sol));
  std::vector<std::vector<Light>> oks(list.size());
  std::vector<std::vector<FailMode>> fails(list.size());
  std::vector<Pick> order;
  size_t pairs = 0;
  for (const auto& e : list) pairs += e.second.size();
  order.reserve(pairs);
  for (size_t k = 0; k < list.size(); ++k) {
    oks[k].reserve(list[k].second.size());
    scorePairEntry(scorer, nodes, inst, list[k].first, list[k].second, trials, oks[k], fails[k]);
    for (size_t i = 0; i < oks[k].size(); ++i) {
      if (std::isnan(oks[k][i].score)) return tryAllocFast(opts, nodes, instances, inst, targets, checker, from);
      order.push_back({oks[k][i].score, static_cast<uint32_t>(k), static_cast<uint32_t>(i)});
    }
  }
  AllocSolution sol;
  auto passes = [&](const Pick& pick) {
    const int64_t pdx = list[pick.entry].first;
    const Light& l = oks[pick.entry][pick.at];
    if (accept.surelyRefused({pdx, l.target})) return false;
    AllocCandidate c = pairCandidate(opts, nodes, inst, pdx, l);
    if (!accept(c)) return false;
    sol.asSolution = std::move(c);
    return true;
  };
  // Most searches judge one pair: the first is found by a scan, the rest ordered only after it
  // is refused, as a heap whose top is the next.
  if (!order.empty()) {
    auto first = std::min_element(order.begin(), order.end(), [&](const Pick& a, const Pick& b) { return later(b, a); });
    const Pick pick = *first;
    *first = order.back();
    order.pop_back();
    if (passes(pick)) return Result<AllocSolution>::ok(std::move(sol));
  }
  std::make_heap(order.begin(), order.end(), later);
  while (!order.empty()) {
    std::pop_heap(order.begin(), order.end(), later);
    const Pick pick = order.back();
    order.pop_back();
    if (passes(pick)) return Result<AllocSolution>::ok(std::move(sol));
  }
  std::vector<size_t> placed(list.size());
  for (size_t k = 0; k < list.size(); ++k) placed[k] = oks[k].size();
  return Result<AllocSolution>::ok(allRefused(list, placed, fails));
}

}  // namespace placers

AllocCandidate placedCandidate(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                               int64_t primary, std::optional<int64_t> secondary) {
  if (secondary) return pairCandidate(opts, nodes, inst, primary, {*secondary, 0.0});
  return singleCandidate(opts, nodes, inst, {primary, 0.0});
}

Placement placedNodes(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst,
                      int64_t primary, std::optional<int64_t> secondary) {
  // The candidates' placements, inserted in the same order, their nodes moved in instead of copied.
  if (!secondary)
    return {nodes.insertPtr(primary, placedPrimary(opts, nodes, inst, primary)),
            placedOn(inst, primary, noSecondary, inst.locationScore)};
  PairPlaced pp = placedPair(opts, nodes, inst, primary, *secondary);
  return {nodes.insert(*secondary, std::move(pp.secondary)).insert(primary, std::move(pp.primary)),
          std::move(pp.inst)};
}


AllocFeasibility tryAllocFeasible(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const Instance& inst,
                                  const AllocTargets& targets, std::optional<GlobalN1Checker>* checker) {
  AllocFeasibility out;
  if (targets.empty()) return out;
  Acceptance accept(opts, nodes, instances, checker);
  auto failed = [&](FailMode m) { out.addFailure(m); };
  // A placement that worked: acceptable ends the search, otherwise it is one rejection.
  auto judge = [&](auto&& build) {
    if (accept.always() || accept(build())) return true;
    failed(FailMode::FailN1);
    return false;
  };
  if (targets.isSingle()) {
    for (int64_t t : targets.singles()) {
      const Node& p = nodes.at(t);
      auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
      if (pol.isBad()) {
        failed(pol.error());
        continue;
      }
      auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
      if (added.isBad()) {
        failed(added.error());
        continue;
      }
      if (accept.surelyRefused({t})) {
        failed(FailMode::FailN1);
        continue;
      }
      if (judge([&] { return singleCandidate(opts, nodes, inst, {t, 0.0}); })) {
        out.found = true;
        return out;
      }
    }
    return out;
  }
  PairTrials trials(opts, nodes, inst);
  for (const auto& [pdx, secs] : targets.pairList()) {
    const Node& p = nodes.at(pdx);
    auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
    if (pol.isBad()) {
      if (!secs.empty()) failed(pol.error());
      continue;
    }
    const uint32_t ps = trials.slot(pdx);
    for (int64_t sdx : secs) {
      if (auto fail = trials.pair(ps, trials.slot(sdx))) {
        failed(*fail);
        continue;
      }
      if (accept.surelyRefused({pdx, sdx})) {
        failed(FailMode::FailN1);
        continue;
      }
      if (judge([&] { return pairCandidate(opts, nodes, inst, pdx, {sdx, 0.0}); })) {
        out.found = true;
        return out;
      }
    }
  }
  return out;
}

Result<AllocSolution> tryAlloc(const AlgorithmOptions& opts, const Container<Node>& nodes,
                               const Container<Instance>& instances, const Instance& inst,
                               const AllocTargets& targets) {
  return tryAllocFast(opts, nodes, instances, inst, targets);
}

Result<AllocSolution> tryAllocSharing(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const Instance& inst,
                                      const AllocTargets& targets, std::optional<GlobalN1Checker>& checker) {
  return tryAllocFast(opts, nodes, instances, inst, targets, &checker);
}

std::vector<std::pair<FailMode, int64_t>> tryAllocFailureSummary(const AlgorithmOptions& opts,
                                                                 const Container<Node>& nodes,
                                                                 const Container<Instance>& instances,
                                                                 const Instance& inst, const AllocTargets& targets) {
  if (targets.empty()) return collapseFailures({});
  if (opts.algCapacity) return collapseFailures(tryAllocFast(opts, nodes, instances, inst, targets).value().asFailures);
  // Without the N+1 test every failure is a failed placement, one per target or pair.
  FailureCounter counts;
  if (targets.isSingle()) {
    for (int64_t t : targets.singles()) {
      const Node& p = nodes.at(t);
      auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
      if (pol.isBad()) {
        counts.add(pol.error());
        continue;
      }
      // A draft fails as the node does, without a copy of it per target.
      if (inst.exclTags().empty()) {
        auto added = addPriEx(opts.algIgnoreSoftErrors, NodeDraft(p), inst);
        if (added.isBad()) counts.add(added.error());
        continue;
      }
      auto added = addPriEx(opts.algIgnoreSoftErrors, p, inst);
      if (added.isBad()) counts.add(added.error());
    }
    return counts.summary();
  }
  PairTrials trials(opts, nodes, inst);
  for (const auto& [pdx, secs] : targets.pairList()) {
    const Node& p = nodes.at(pdx);
    auto pol = instMatchesPolicy(inst, *p.iPolicy, p.exclStorage);
    if (pol.isBad()) {
      counts.add(pol.error(), static_cast<int64_t>(secs.size()));
      continue;
    }
    const uint32_t ps = trials.slot(pdx);
    for (int64_t sdx : secs)
      if (auto fail = trials.pair(ps, trials.slot(sdx))) counts.add(*fail);
  }
  return counts.summary();
}

std::optional<AllocSolution> tryAllocMaybe(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                           const Container<Instance>& instances, const Instance& inst,
                                           const AllocTargets& targets) {
  auto r = tryAlloc(opts, nodes, instances, inst, targets);
  if (r.isBad()) return std::nullopt;
  return std::move(r).value();
}

Result<AllocSolution> tryAllocLiteral(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                      const Container<Instance>& instances, const Instance& inst,
                                      const AllocTargets& targets) {
  if (targets.empty()) return Result<AllocSolution>::bad(emptyTargetsMessage(targets));
  auto accept = [&](const AllocCandidate& c) {
    return !opts.algCapacity || allocGlobalN1(opts, nodes, instances, c);
  };
  if (targets.isSingle()) {
    AllocSolutionCollection coll;
    for (int64_t t : targets.singles()) coll = concatAllocCollections(std::move(coll), allocateOnSingle(opts, nodes, inst, t));
    return Result<AllocSolution>::ok(annotateSolution(collectionToSolution(FailMode::FailN1, accept, coll)));
  }
  const ClusterStatistics stats = compClusterStatistics(nodes);
  AllocSolution acc;
  for (const auto& [pdx, secs] : targets.pairList()) {
    AllocSolutionCollection coll;
    for (int64_t s : secs)
      coll = concatAllocCollections(std::move(coll), allocateOnPair(opts, stats, nodes, inst, pdx, s));
    acc = sumAllocs(acc, collectionToSolution(FailMode::FailN1, accept, coll));
  }
  return Result<AllocSolution>::ok(annotateSolution(std::move(acc)));
}

}  // namespace corvel::mirdex
