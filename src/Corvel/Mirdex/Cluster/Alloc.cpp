#include "Corvel/Mirdex/Cluster/Alloc.hpp"

#include <algorithm>
#include <bit>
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

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Allocation over targets

namespace {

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

// One successful placement, kept as its target and score; the candidate itself is rebuilt only
// when the acceptance test or the result needs it.
struct Light {
  int64_t target;
  double score;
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
  thread_local CarriedScorer kept;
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
  const bool asDraft = inst.exclTags.empty();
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
    const Node& p = nodes.at(t);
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

// The trial placements of a pair search, each computed once per call where pairs share it: a
// primary's placement reads the pair only through the location score the pair gives, and a
// secondary's reads the primary only through the memory it already mirrors for that primary, so
// a secondary mirroring nothing for the primary has one state per location score (differing only
// in whom the new memory is kept for, which neither the checks nor the score read).
class PairTrials {
 public:
  using Outcome = std::optional<FailMode>;  // the failure; none when the placement works
  // A node's new state with its values for the pair score, taken on first use.
  struct Trial {
    OpResult<Node> node;
    std::optional<PairScorer::Prepared> prepared;
    std::optional<PairScorer::Terms> terms;  // as secondary, of the one scorer the trials serve
  };
  using Trials = std::map<int64_t, Trial>;  // by location score; entries stay in place

  // The trials of the searches of one list of requests, kept from search to search for the nodes
  // a placement left as they were: a trial reads only its node (the very one, held here), the
  // location score and the instance's placement form (the instance but for its name, alias,
  // numbers and NICs, which a placement reads only to list it or not at all), and the force flag.
  class Memo {
   public:
    // Whether the kept trials are those of this form; else they are dropped.
    void follow(const AlgorithmOptions& opts, const Instance& inst) {
      Instance f = inst;
      f.name.clear();
      f.alias.clear();
      f.idx = f.pNode = f.sNode = -1;
      f.nics.clear();
      if (form_ && *form_ == f && force_ == opts.algIgnoreSoftErrors) return;
      form_ = std::move(f);
      force_ = opts.algIgnoreSoftErrors;
      kept_.clear();
    }
    struct Kept {
      Container<Node>::Ptr node;
      Trials primary, secondary;
    };
    // The trials kept for this very node, taken out; none when it is another.
    std::optional<Kept> take(int64_t idx, const Node* node) {
      auto it = kept_.find(idx);
      if (it == kept_.end()) return std::nullopt;
      std::optional<Kept> out;
      if (it->second.node.get() == node) out = std::move(it->second);
      kept_.erase(it);
      return out;
    }
    void keep(int64_t idx, Kept k) { kept_[idx] = std::move(k); }

   private:
    std::optional<Instance> form_;
    bool force_ = false;
    std::unordered_map<int64_t, Kept> kept_;
  };

  PairTrials(const AlgorithmOptions& opts, const Container<Node>& nodes, const Instance& inst, Memo* memo = nullptr)
      : opts_(opts), nodes_(nodes), inst_(inst), memo_(memo) {
    // Where node indices are dense (as loaders number nodes), a table finds the handles.
    if (!nodes.empty() && denseIndices(nodes.minIndex(), nodes.maxIndex(), nodes.size()))
      dense_.assign(static_cast<size_t>(nodes.maxIndex()) + 1, noSlot);
    if (memo_) memo_->follow(opts, inst);
  }
  // Hands the trials to the memo, where there is one.
  ~PairTrials() {
    if (!memo_) return;
    for (Slot& s : slots_) memo_->keep(s.idx, {nodes_.lookupPtr(s.idx), std::move(s.primary), std::move(s.secondary)});
  }
  PairTrials(const PairTrials&) = delete;
  PairTrials& operator=(const PairTrials&) = delete;

  // The handle of a node for the calls below, made on first use.
  uint32_t slot(int64_t idx) {
    if (idx >= 0 && static_cast<size_t>(idx) < dense_.size()) {
      uint32_t& at = dense_[static_cast<size_t>(idx)];
      if (at == noSlot) at = addSlot(idx);
      return at;
    }
    auto [it, fresh] = slotOf_.emplace(idx, 0);
    if (fresh) it->second = addSlot(idx);
    return it->second;
  }
  const Node& node(uint32_t slot) const { return *slots_[slot].node; }

  int64_t locationScore(uint32_t pslot, uint32_t sslot) {
    const int32_t a = slots_[pslot].tags, b = slots_[sslot].tags;
    constexpr int64_t unknown = std::numeric_limits<int64_t>::min();
    if (locs_.size() <= static_cast<size_t>(a)) locs_.resize(static_cast<size_t>(a) + 1);
    auto& row = locs_[static_cast<size_t>(a)];
    if (row.size() <= static_cast<size_t>(b)) row.resize(tagReps_.size(), unknown);
    int64_t& cell = row[static_cast<size_t>(b)];
    if (cell == unknown) cell = commonLocationTags(*tagReps_[static_cast<size_t>(a)], *tagReps_[static_cast<size_t>(b)]);
    return cell;
  }

  // Whether the secondary already mirrors memory for the primary: then its trial is the pair's own.
  bool mirrors(uint32_t sslot, int64_t pdx) const {
    const auto& k = slots_[sslot].keeps;
    return std::binary_search(k.begin(), k.end(), pdx);
  }

  Trial& asPrimary(uint32_t pslot, int64_t loc) {
    Slot& p = slots_[pslot];
    if (p.lastPrimary && p.lastPrimaryLoc == loc) return *p.lastPrimary;
    auto it = p.primary.find(loc);
    if (it == p.primary.end())
      it = p.primary.emplace(loc, Trial{addPriEx(opts_.algIgnoreSoftErrors, *p.node, placedOn(inst_, p.idx, -1, loc)), {}, {}}).first;
    p.lastPrimaryLoc = loc;
    return *(p.lastPrimary = &it->second);
  }
  // For a primary it does not mirror.
  Trial& asSecondary(uint32_t sslot, int64_t pdx, int64_t loc) {
    Slot& s = slots_[sslot];
    if (s.lastSecondary && s.lastSecondaryLoc == loc) return *s.lastSecondary;
    auto it = s.secondary.find(loc);
    if (it == s.secondary.end())
      it = s.secondary.emplace(loc, Trial{addSecExEx(false, false, *s.node, placedOn(inst_, pdx, s.idx, loc), pdx), {}, {}}).first;
    s.lastSecondaryLoc = loc;
    return *(s.lastSecondary = &it->second);
  }
  const PairScorer::Prepared& prepared(uint32_t slot, Trial& t) const {
    if (!t.prepared) t.prepared = PairScorer::prepare(*slots_[slot].node, t.node.value());
    return *t.prepared;
  }
  const PairScorer::Terms& terms(const PairScorer& scorer, uint32_t slot, Trial& t) const {
    if (!t.terms) t.terms = scorer.terms(prepared(slot, t));
    return *t.terms;
  }

  // The first failure placing the instance on the pair meets, the primary's before the
  // secondary's; none when both placements work.
  Outcome pair(uint32_t pslot, uint32_t sslot) {
    const int64_t loc = locationScore(pslot, sslot);
    const int64_t pdx = slots_[pslot].idx;
    if (Outcome f = outcomeOf(asPrimary(pslot, loc).node)) return f;
    if (!mirrors(sslot, pdx)) return outcomeOf(asSecondary(sslot, pdx, loc).node);
    const Slot& s = slots_[sslot];
    return outcomeOf(addSecExEx(false, false, *s.node, placedOn(inst_, pdx, s.idx, loc), pdx));
  }

 private:
  struct Slot {
    int64_t idx;
    const Node* node;
    int32_t tags;
    std::vector<int64_t> keeps;                  // primaries it mirrors memory for
    Trials primary, secondary;
    // The trials last asked for: pairs mostly share a location score.
    Trial* lastPrimary = nullptr;
    Trial* lastSecondary = nullptr;
    int64_t lastPrimaryLoc = 0, lastSecondaryLoc = 0;
  };

  static Outcome outcomeOf(const OpResult<Node>& r) { return r.isBad() ? Outcome(r.error()) : std::nullopt; }

  static constexpr uint32_t noSlot = std::numeric_limits<uint32_t>::max();
  uint32_t addSlot(int64_t idx) {
    const Node& n = nodes_.at(idx);
    Slot s{idx, &n, tagId(n), {}, {}, {}, nullptr, nullptr, 0, 0};
    if (memo_)
      if (auto kept = memo_->take(idx, &n)) {
        s.primary = std::move(kept->primary);
        s.secondary = std::move(kept->secondary);
        // Terms are a scorer's own: taken again of this search's.
        for (auto& [loc, t] : s.secondary) t.terms.reset();
        for (auto& [loc, t] : s.primary) t.terms.reset();
      }
    for (const auto& [k, v] : n.peers.pairs()) s.keeps.push_back(k);
    std::sort(s.keeps.begin(), s.keeps.end());
    slots_.push_back(std::move(s));
    return static_cast<uint32_t>(slots_.size() - 1);
  }

  int32_t tagId(const Node& n) {
    auto [it, fresh] = tagIds_.emplace(*n.locationTags, static_cast<int32_t>(tagReps_.size()));
    if (fresh) tagReps_.push_back(&n);
    return it->second;
  }

  const AlgorithmOptions& opts_;
  const Container<Node>& nodes_;
  const Instance& inst_;
  Memo* memo_;
  std::vector<uint32_t> dense_;  // by node index; noSlot until made
  std::unordered_map<int64_t, uint32_t> slotOf_;  // where the indices are not dense
  std::vector<Slot> slots_;
  std::map<std::set<std::string>, int32_t> tagIds_;
  std::vector<const Node*> tagReps_;
  std::vector<std::vector<int64_t>> locs_;  // by tag set ids; unknown until needed
};

// The N+1 checkers of clusters grown one from another, as a list of requests places them: the
// checker of a cluster is built on first use, taking over from the last one built, and kept while
// the calls ask about the same cluster (the groups of one request).
class CheckerChain {
 public:
  struct Slot {
    std::optional<GlobalN1Checker>* checker;
    const GlobalN1Checker* from;
  };
  Slot slotFor(const Container<Node>& nodes, const Container<Instance>& instances) {
    if (cur_ && !cur_->isFor(nodes, instances)) {
      prev_ = std::move(cur_);
      cur_.reset();
    }
    return {&cur_, prev_ ? &*prev_ : nullptr};
  }

 private:
  std::optional<GlobalN1Checker> cur_, prev_;

 public:
  // The pair trials the searches of these clusters keep for the nodes they share.
  PairTrials::Memo pairTrials;
};

struct PairEntryOutcome {
  ScanOutcome scan;
  int64_t primary;
};

// The successful pairs of one entry with their scores, in trial order, and the failures of the
// others, in trial order.
void scorePairEntry(const PairScorer& scorer, const Container<Node>& nodes, const Instance& inst, int64_t pdx,
                    const std::vector<int64_t>& secs, PairTrials& trials, std::vector<Light>& oks,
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
  thread_local std::deque<PairScorer::PrimedTerms> primedOf;
  thread_local std::deque<Node> ownNodes;  // the trials of secondaries that mirror for the primary
  thread_local std::deque<PairScorer::Prepared> ownPrepared;
  thread_local std::deque<PairScorer::Terms> ownTerms;
  thread_local std::vector<PairScorer::Item> items;
  thread_local std::vector<double> scores;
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
                              const Instance& inst, int64_t pdx, const std::vector<int64_t>& secs, Acceptance& accept,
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
                                   const AllocTargets& targets, std::optional<GlobalN1Checker>* checker = nullptr,
                                   const GlobalN1Checker* from = nullptr) {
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
                                       const GlobalN1Checker* from, PairTrials::Memo& memo) {
  if (targets.empty() || targets.isSingle()) return tryAllocFast(opts, nodes, instances, inst, targets, checker, from);
  const PairTargets& list = targets.pairList();
  const PairScorer scorer(nodes);
  PairTrials trials(opts, nodes, inst, &memo);
  std::vector<std::vector<Light>> oks(list.size());
  std::vector<std::vector<FailMode>> fails(list.size());
  struct Pick {
    double score;
    uint32_t entry, at;  // at: the pair's place among the entry's successful ones
  };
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
  // A strict total order: no two picks share their entry and place.
  auto later = [](const Pick& a, const Pick& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.entry != b.entry) return a.entry < b.entry;
    return a.at < b.at;
  };
  Acceptance accept(opts, nodes, instances, checker, from);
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
  for (size_t k = list.size(); k-- > 0;) {
    sol.asFailures.insert(sol.asFailures.end(), oks[k].size(), FailMode::FailN1);
    sol.asFailures.insert(sol.asFailures.end(), fails[k].rbegin(), fails[k].rend());
  }
  return Result<AllocSolution>::ok(annotateSolution(std::move(sol)));
}

}  // namespace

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

namespace {

// The scorer the last placer left, with the cluster it scored, for the next placer's first call:
// the runs of a capacity calculation start from one cluster, and each run's first call would walk
// all of it again.
struct LeftScorer {
  std::mutex lock;
  std::optional<CVScorer> scorer;
  Container<Node> scored;
};

LeftScorer& leftScorer() {
  static LeftScorer left;
  return left;
}

}  // namespace

RepeatedSingleAlloc::RepeatedSingleAlloc(const AlgorithmOptions& opts, SingleTargets targets)
    : opts_(opts),
      targets_(std::move(targets)),
      trials_(targets_.size(), Trial::unknown),
      trialNodes_(targets_.size()),
      trialMaps_(targets_.size()),
      scoredTrials_(targets_.size()),
      kinds_(targets_.size(), unknownKind),
      dirty_(targets_.size(), 1) {
  opts_.algCapacity = false;
  pending_.resize(targets_.size());
  positionsOf_.reserve(targets_.size());
  for (size_t k = 0; k < targets_.size(); ++k) {
    pending_[k] = static_cast<uint32_t>(k);
    positionsOf_.emplace_back(targets_[k], static_cast<uint32_t>(k));
  }
  std::sort(positionsOf_.begin(), positionsOf_.end());
  // Made before this placer is, so that it outlives every placer that may leave a scorer in it.
  leftScorer();
}

RepeatedSingleAlloc::~RepeatedSingleAlloc() {
  if (!scorer_) return;
  LeftScorer& left = leftScorer();
  const std::lock_guard<std::mutex> hold(left.lock);
  left.scorer = std::move(scorer_);
  left.scored = std::move(scored_);
}

void RepeatedSingleAlloc::changed(int64_t idx) {
  auto at = std::lower_bound(positionsOf_.begin(), positionsOf_.end(), std::make_pair(idx, uint32_t{0}));
  for (; at != positionsOf_.end() && at->first == idx; ++at) forget(at->second);
}

void RepeatedSingleAlloc::forget(size_t k) {
  if (trials_[k] == Trial::ok && kinds_[k] != unknownKind) unlist(k);
  trials_[k] = Trial::unknown;
  trialNodes_[k].reset();
  trialMaps_[k] = {};
  scoredTrials_[k].reset();
  kinds_[k] = unknownKind;
  queue(k);
}

void RepeatedSingleAlloc::enlist(size_t k) {
  const uint32_t pos = static_cast<uint32_t>(k);
  std::vector<uint32_t>* list = &ownTrials_;
  if (kinds_[k] != ownKind) {
    const size_t id = static_cast<size_t>(kinds_[k]);
    if (id >= kindMembers_.size()) {
      kindMembers_.resize(id + 1);
      livePos_.resize(id + 1, -1);
    }
    list = &kindMembers_[id];
    if (list->empty()) {
      livePos_[id] = static_cast<int32_t>(liveKinds_.size());
      liveKinds_.push_back(static_cast<int32_t>(id));
    }
  }
  list->insert(std::upper_bound(list->begin(), list->end(), pos), pos);
}

void RepeatedSingleAlloc::unlist(size_t k) {
  const uint32_t pos = static_cast<uint32_t>(k);
  const bool own = kinds_[k] == ownKind;
  std::vector<uint32_t>& list = own ? ownTrials_ : kindMembers_[static_cast<size_t>(kinds_[k])];
  list.erase(std::lower_bound(list.begin(), list.end(), pos));
  if (own || !list.empty()) return;
  const size_t id = static_cast<size_t>(kinds_[k]);
  const int32_t last = liveKinds_.back();
  liveKinds_[static_cast<size_t>(livePos_[id])] = last;
  livePos_[static_cast<size_t>(last)] = livePos_[id];
  liveKinds_.pop_back();
  livePos_[id] = -1;
}

void RepeatedSingleAlloc::invalidate() {
  std::fill(trials_.begin(), trials_.end(), Trial::unknown);
  for (auto& t : trialNodes_) t.reset();
  for (auto& m : trialMaps_) m = {};
  for (auto& t : scoredTrials_) t.reset();
  unfileAll();
}

void RepeatedSingleAlloc::queue(size_t k) {
  if (dirty_[k]) return;
  dirty_[k] = 1;
  pending_.push_back(static_cast<uint32_t>(k));
}

void RepeatedSingleAlloc::unfileAll() {
  kindIds_.clear();
  std::fill(kinds_.begin(), kinds_.end(), unknownKind);
  kindMembers_.clear();
  liveKinds_.clear();
  livePos_.clear();
  ownTrials_.clear();
  for (size_t k = 0; k < targets_.size(); ++k) queue(k);
}

size_t RepeatedSingleAlloc::KindHash::operator()(const std::vector<uint64_t>& k) const {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (uint64_t x : k) h = (h ^ x) * 0x100000001b3ull + (h >> 29);
  return static_cast<size_t>(h);
}

namespace {

// What a trial's kind is told apart by; empty for a trial of its own kind. The estimate reads the
// node's values before and after, its offline flag, and its counts only to see whether they
// change; a trial whose counts change is a kind of its own.
std::vector<uint64_t> trialKindKey(const Node& before, const CVScorer::Scored& after) {
  const bool countsKept = before.offline || after.instanceMap == &*before.instanceMap ||
                          (before.instanceMap->empty() && after.instanceMap->empty());
  if (!countsKept) return {};
  std::array<double, cvMetricCount> was;
  nodeMetricValues(before, was);
  std::vector<uint64_t> key;
  key.reserve(2 * cvMetricCount + 1);
  key.push_back(before.offline ? 1 : 0);
  for (double v : was) key.push_back(std::bit_cast<uint64_t>(v));
  for (double v : after.vals) key.push_back(std::bit_cast<uint64_t>(v));
  return key;
}

// What one thread's trials of a call share: the draft a trial is placed into, and the policy
// verdict of the last stored policy seen (the template is the call's throughout).
struct TrialScratch {
  NodeDraft draft;
  PolicyVerdict policy;
};

// Below this many trials to place, the trials are placed on the calling thread: waking workers
// costs more than the placements. Only a first call (or one after invalidate) on a large cluster
// places this many.
constexpr size_t minParallelTrials = 4096;
constexpr unsigned maxTrialThreads = 8;

}  // namespace

int32_t RepeatedSingleAlloc::kindOf(const Node& before, const CVScorer::Scored& after) {
  std::vector<uint64_t> key = trialKindKey(before, after);
  if (key.empty()) return ownKind;
  auto [it, fresh] = kindIds_.try_emplace(std::move(key), static_cast<int32_t>(kindIds_.size()));
  return it->second;
}

std::optional<AllocCandidate> RepeatedSingleAlloc::best(const Container<Node>& nodes, const Instance& inst) {
  const auto at = pick(nodes, inst, true);
  if (!at) return std::nullopt;
  return singleCandidate(opts_, nodes, inst, {targets_[at->first], at->second});
}

std::optional<AllocCandidate> RepeatedSingleAlloc::choose(const Container<Node>& nodes, const Instance& inst) {
  const auto at = pick(nodes, inst, false);
  if (!at) return std::nullopt;
  return singleCandidate(opts_, nodes, inst, {targets_[at->first], at->second});
}

std::optional<Placement> RepeatedSingleAlloc::step(const Container<Node>& nodes, const Instance& inst) {
  const auto at = pick(nodes, inst, false);
  if (!at) return std::nullopt;
  return placedNodes(opts_, nodes, inst, targets_[at->first], std::nullopt);
}

std::optional<std::pair<uint32_t, double>> RepeatedSingleAlloc::pick(const Container<Node>& nodes,
                                                                     const Instance& inst, bool scoreNeeded) {
  // A kept trial was placed with an earlier copy: only its index and name differ, and neither
  // enters the node's metrics, its map keys or its failure.
  // A scorer left by another placer is rebased as this placer's own is from call to call: the
  // nodes stored anew since the cluster it scored are replaced, and anything else (other indices,
  // offline flags, or many changes) builds it afresh, so it ends as a fresh one on these nodes.
  if (!scorer_) {
    LeftScorer& left = leftScorer();
    const std::lock_guard<std::mutex> hold(left.lock);
    if (left.scorer) {
      scorer_ = std::move(left.scorer);
      scored_ = std::move(left.scored);
      left.scorer.reset();
      left.scored = {};
    }
  }
  if (scorer_)
    scorer_->rebase(nodes, scored_);
  else
    scorer_.emplace(nodes);
  scored_ = nodes;
  const CVScorer& scorer = *scorer_;
  // Kinds pile up as nodes change; far more than targets means most are gone. They are numbered
  // afresh only here, before this call reads any: an id of the old numbering kept in `kinds_` would
  // meet a new trial given the same id and put it into a group that is not its kind. Every
  // successful trial is then filed again below.
  if (kindIds_.size() > 4 * targets_.size() + 64) unfileAll();
  // Only the pending positions are placed and filed, in target order, as a walk over every target
  // would place and number them: the others keep their trial and kind, filed when they were made.
  std::sort(pending_.begin(), pending_.end());
  const bool asDraft = inst.exclTags.empty();
  auto place = [&](size_t k, const Node& p, TrialScratch& s) {
    trials_[k] = Trial::failed;
    if (s.policy.of(inst, p)) return;
    // A draft's numbers are those of the placement on a node copy, and its counts the loaded
    // node's: the same metric values and the same success. Written into the scratch draft only
    // on success, so the many trials that fail copy no numbers.
    if (asDraft) {
      if (!addPriInto(opts_.algIgnoreSoftErrors, p, inst, s.draft)) {
        trials_[k] = Trial::ok;
        trialMaps_[k] = p.instanceMap;
        scoredTrials_[k] = CVScorer::scored(targets_[k], s.draft);
      }
    } else {
      auto trial = addPriEx(opts_.algIgnoreSoftErrors, p, inst);
      if (trial.isOk()) {
        trials_[k] = Trial::ok;
        trialNodes_[k] = std::make_unique<const Node>(std::move(trial).value());
        scoredTrials_[k] = CVScorer::scored(targets_[k], *trialNodes_[k]);
      }
    }
  };
  // Many trials to place (a first call on a large cluster): placed, with their kinds' keys, in
  // parallel. A trial reads only its own node and the template and writes only its own position,
  // and the keys are numbered below in target order, as kindOf numbers them in turn; so every
  // trial, kind number and choice is the serial one.
  std::vector<std::vector<uint64_t>> keys;
  std::vector<uint8_t> keyed;  // per position: whether keys[k] holds its kind's key
  // Per position: the earlier position of the same share whose key is the same, or npos. Equal keys
  // are one kind, which kindOf numbers once, at the first of them in target order: a trial whose
  // key is its neighbour's takes the neighbour's kind without a key of its own.
  constexpr size_t noSame = std::numeric_limits<size_t>::max();
  std::vector<size_t> sameAs;
  size_t unplaced = 0;
  for (uint32_t k : pending_) unplaced += trials_[k] == Trial::unknown;
  const unsigned threads = unplaced >= minParallelTrials ? std::min(maxTrialThreads, usableCores()) : 1;
  if (threads > 1) {
    std::vector<uint8_t> fresh(targets_.size());
    for (size_t k = 0; k < targets_.size(); ++k) fresh[k] = trials_[k] == Trial::unknown;
    keys.resize(targets_.size());
    keyed.assign(targets_.size(), 0);
    sameAs.assign(targets_.size(), noSame);
    try {
      WorkerPool::shared().forEachRange(threads, targets_.size(), [&](size_t begin, size_t end) {
        size_t last = noSame;  // the last position of this share that keeps a key
        TrialScratch scratch;
        for (size_t k = begin; k < end; ++k) {
          const Node* p = nullptr;
          if (fresh[k]) place(k, *(p = &nodes.at(targets_[k])), scratch);
          if (trials_[k] != Trial::ok || kinds_[k] != unknownKind) continue;
          std::vector<uint64_t> key = trialKindKey(p ? *p : nodes.at(targets_[k]), *scoredTrials_[k]);
          keyed[k] = 1;
          if (!key.empty() && last != noSame && key == keys[last]) {
            sameAs[k] = last;
            continue;
          }
          keys[k] = std::move(key);
          if (!keys[k].empty()) last = k;
        }
      });
    } catch (...) {
      // Placed in turn below instead, so that whatever is raised is raised as there.
      for (size_t k = 0; k < targets_.size(); ++k)
        if (fresh[k]) {
          trials_[k] = Trial::unknown;
          trialNodes_[k].reset();
          trialMaps_[k] = {};
          scoredTrials_[k].reset();
        }
      keys.clear();
      keyed.clear();
      sameAs.clear();
    }
  }
  TrialScratch scratch;
  for (uint32_t k : pending_) {
    dirty_[k] = 0;
    const Node* loaded = nullptr;
    if (trials_[k] == Trial::unknown) place(k, *(loaded = &nodes.at(targets_[k])), scratch);
    if (trials_[k] != Trial::ok) continue;
    if (!keyed.empty() && keyed[k] && sameAs[k] != noSame) {
      kinds_[k] = kinds_[sameAs[k]];
    } else if (!keyed.empty() && keyed[k]) {
      kinds_[k] = keys[k].empty() ? ownKind
                                  : kindIds_.try_emplace(std::move(keys[k]), static_cast<int32_t>(kindIds_.size()))
                                        .first->second;
    } else {
      kinds_[k] = kindOf(loaded ? *loaded : nodes.at(targets_[k]), *scoredTrials_[k]);
    }
    enlist(k);
  }
  pending_.clear();
  // The successful trials grouped by kind; trials whose estimate cannot be shared form groups of
  // their own. A group takes the bounds of its first member's estimate: with one change, the
  // estimate reads of the node only what its kind holds (the values before and after, the offline
  // flag, counts kept), and of the base only its statistics, never where the node sits, so every
  // member's estimate is that same double and its error bound holds for each member's own exact
  // score, whatever the rounding of its place in the sums.
  struct Group {
    double lo, hi;
    const uint32_t* members;  // positions, ascending
    size_t count;
  };
  // The thread's own buffers, reused from call to call (a call runs to its end before the thread
  // starts another) and emptied here, so nothing of an earlier call is read.
  thread_local std::vector<Group> groups;
  thread_local std::vector<uint32_t> memberPos;
  thread_local std::vector<const CVScorer::Scored*> memberScored;
  thread_local std::vector<uint32_t> memberAlike;
  thread_local std::vector<double> scores;
  groups.clear();
  auto addGroup = [&](const uint32_t* members, size_t count) {
    auto [est, err] = scorer.estimate(&*scoredTrials_[members[0]], 1);
    const OrderedWalk::Item b = OrderedWalk::item(0, est, err);
    groups.push_back({b.lo, b.hi, members, count});
  };
  for (int32_t id : liveKinds_) {
    const auto& m = kindMembers_[static_cast<size_t>(id)];
    addGroup(m.data(), m.size());
  }
  for (const uint32_t& k : ownTrials_) addGroup(&k, 1);
  if (groups.empty()) return std::nullopt;
  // The best trial in the stable sort by exact score over the newest-first list: the least score
  // (NaN last), the latest trial among equal ones. A group whose lower bound lies above the best
  // exact score found so far holds no better trial, and the group with the least upper bound
  // holds one at least as good as any group whose lower bound lies above that.
  // The groups by lower bound, equal ones in order of first appearance in target order (a group's
  // first member): a bound is never a NaN (OrderedWalk::item), and no two groups share a member,
  // so this is a strict weak order and the stable sort's order over the groups as they appear.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.lo < b.lo || (!(b.lo < a.lo) && a.members[0] < b.members[0]);
  });
  double bound = std::numeric_limits<double>::infinity();
  for (const Group& g : groups)
    if (std::isfinite(g.hi)) bound = std::min(bound, g.hi);
  bool found = false;
  uint32_t bestPos = 0;
  double bestScore = 0.0;
  // Positions stand for the trials: both run in target order.
  auto better = [](double a, uint32_t ta, double b, uint32_t tb) {
    if (ScoreOrder<double>()(a, b)) return true;
    if (ScoreOrder<double>()(b, a)) return false;
    return ta > tb;
  };
  size_t next = 0;
  while (next < groups.size()) {
    // The first pass takes every group up to the least upper bound; later passes the groups that
    // may still beat the best found (all of them while that is a NaN). A pass scores its groups'
    // members group by group, each in target order.
    const double limit = found ? bestScore : bound;
    if (found && !std::isnan(limit) && groups[next].lo > limit) break;
    size_t end = next + 1;
    while (end < groups.size() && (std::isnan(limit) || !(groups[end].lo > limit))) ++end;
    // A first pass of one trial chooses it unscored where no score is asked for: every other group's
    // lower bound lies above the least upper bound, which is then the trial's own (a group holding
    // it would lie in the pass), and the trial's exact score is at most that, so no later pass
    // would start. Without a finite bound there is no other group.
    if (!scoreNeeded && !found && end == 1 && groups[0].count == 1) {
      found = true;
      bestPos = groups[0].members[0];
      bestScore = std::numeric_limits<double>::quiet_NaN();
      break;
    }
    // A kind's members share their node's values before and after bit for bit (its key holds them;
    // a kept trial's node is unchanged, and the scorer's rows are the nodes' values), so the batch
    // need not tell them apart: they take their group's number.
    size_t count = 0;
    for (size_t g = next; g < end; ++g) count += groups[g].count;
    memberPos.resize(count);
    memberScored.resize(count);
    memberAlike.resize(count);
    scores.resize(count);
    for (size_t g = next, at = 0; g < end; ++g)
      for (size_t i = 0; i < groups[g].count; ++i, ++at) {
        const uint32_t k = groups[g].members[i];
        memberPos[at] = k;
        memberScored[at] = &*scoredTrials_[k];
        memberAlike[at] = static_cast<uint32_t>(g - next);
      }
    scorer.exactBatch(memberScored.data(), memberAlike.data(), count, scores.data());
    for (size_t i = 0; i < count; ++i)
      if (!found || better(scores[i], memberPos[i], bestScore, bestPos)) {
        found = true;
        bestScore = scores[i];
        bestPos = memberPos[i];
      }
    next = end;
  }
  return std::make_pair(bestPos, bestScore);
}

// ---------------------------------------------------------------------------------------------
// Repeated pair allocation
//
// The pair score reads of each of the two changed nodes only its metric rows before and after,
// its offline flag and its per-key counts: pairs whose nodes agree in these get the same double.
// A node's trial as secondary depends on the primary only through the memory it already mirrors
// for that primary, and its trial as primary only through the location score the pair gives.

namespace {

// Whether the placement of `inst` on `n` fails, tried on a draft: the checks read only `n`, never
// what they write, so the draft fails exactly when a copy of the node would, and no node is copied
// for the many trials that fail. Drafts take no exclusion tags; `inst` must have none.
bool failsAsPrimary(bool force, const Node& n, const Instance& inst) {
  NodeDraft out;
  return addPriInto(force, n, inst, out).has_value();
}
bool failsAsSecondary(const Node& n, const Instance& inst, int64_t pdx) {
  NodeDraft out;
  return addSecInto(false, false, n, inst, pdx, out).has_value();
}

}  // namespace

struct RepeatedPairAlloc::State {
  static constexpr int32_t failed = -1;
  static constexpr int32_t unknown = -2;

  // One kind of node change, as the pair score sees it.
  struct Change {
    Node before, after;
    PairScorer::Prepared prep;
    int32_t mapBefore, mapAfter;
    bool tame;  // see PairScorer::tame: the bounded search takes only such changes
  };
  struct NodeCache {
    bool valid = false;
    bool policyFails = false;
    bool primaryFails = false;  // as primary, whatever the location score; false when unknown
    int32_t tags = 0;
    std::map<int64_t, int32_t> priByLoc;  // location score -> change kind (or failed)
    std::vector<int32_t> priByTags;       // location tag set -> change kind, failed or unknown
    int32_t secGeneric = failed;          // as secondary of a primary it mirrors nothing for
    // Per primary it mirrors memory for: its change kind, and its leaf in that primary's tree of
    // the tag set (-1 for a failed kind, which no tree holds).
    struct Special {
      int64_t pdx;
      int32_t kind, tree, leaf;
    };
    std::vector<Special> specials;
  };
  // A tag set's kinds in a step's order, with the bounds of their terms in a complete binary
  // tree: node 1 the root, node i's children 2i and 2i + 1, the kinds from node `leaves` on.
  // The bounds of a set of secondaries' terms in a complete binary tree: node 1 the root, node i's
  // children 2i and 2i + 1, the leaves from node `leaves` on; `filled` tells whether a node covers
  // any leaf. A node's box holds its children's.
  struct BoundTree {
    size_t leaves = 0;  // a power of two (0: no room yet)
    std::vector<PairScorer::TermBounds> boxes;
    std::vector<uint8_t> filled;
    // Room for `count` leaves, all empty.
    void clear(size_t count) {
      leaves = std::bit_ceil(std::max<size_t>(count, 1));
      boxes.resize(2 * leaves);
      filled.assign(2 * leaves, 0);
    }
    void setLeaf(size_t leaf, const PairScorer::TermBounds* b) {
      filled[leaves + leaf] = b != nullptr;
      if (b) boxes[leaves + leaf] = *b;
    }
    void fixInner(size_t i) {
      const size_t a = 2 * i, b = 2 * i + 1;
      filled[i] = filled[a] || filled[b];
      if (!filled[i]) return;
      boxes[i] = boxes[filled[a] ? a : b];
      if (filled[a] && filled[b]) PairScorer::widen(boxes[i], boxes[b]);
    }
    void fixAll() {
      for (size_t i = leaves - 1; i >= 1; --i) fixInner(i);
    }
    void fixPath(size_t leaf) {
      for (size_t i = (leaves + leaf) / 2; i >= 1; i /= 2) fixInner(i);
    }
  };
  // A tag set's kinds in a step's order, under their bounds.
  struct Tree {
    uint32_t builtAt = 0;  // the step
    std::vector<uint32_t> order;  // kind numbers in the list
    BoundTree bounds;
  };
  // The secondaries of one tag set that mirror memory for a primary, each a leaf of a tree of
  // bounds kept from step to step: a secondary's terms read only its own change and the node counts,
  // so a leaf's bounds change only with its kind, and a step fixes the paths of the leaves it changed.
  struct SpecialTree {
    explicit SpecialTree(int32_t t) : tags(t) {}
    int32_t tags;
    std::vector<int64_t> sdx;   // per leaf; -1 when free
    std::vector<int32_t> kind;  // per leaf
    std::vector<int32_t> freeLeaves;
    BoundTree bounds;
    std::vector<int32_t> dirty;  // leaves changed since the boxes were fixed, each once
    std::vector<uint8_t> isDirty;  // per leaf
    bool rebuild = true;           // every box is to be taken anew
    int32_t add(int64_t at, int32_t k) {
      int32_t leaf;
      if (!freeLeaves.empty()) {
        leaf = freeLeaves.back();
        freeLeaves.pop_back();
      } else {
        leaf = static_cast<int32_t>(sdx.size());
        sdx.push_back(-1);
        kind.push_back(-1);
        isDirty.push_back(0);
      }
      sdx[static_cast<size_t>(leaf)] = at;
      kind[static_cast<size_t>(leaf)] = k;
      mark(leaf);
      return leaf;
    }
    void drop(int32_t leaf) {
      sdx[static_cast<size_t>(leaf)] = -1;
      freeLeaves.push_back(leaf);
      mark(leaf);
    }
    void mark(int32_t leaf) {
      uint8_t& d = isDirty[static_cast<size_t>(leaf)];
      if (!d) dirty.push_back(leaf);
      d = 1;
    }
  };
  // A secondary list shared by entries: the entry's own list, or that list with the primary put
  // back in index order (the primary then is skipped).
  struct List {
    std::vector<int64_t> members;
    std::vector<int32_t> posOf;  // by node index, -1 when absent
    std::vector<uint32_t> stamp;
    // The members' kinds as (location tag set, change kind) with their positions, kept as the
    // members' caches are refreshed: a member's kind is read of its cache alone, so the kinds
    // follow the refreshes exactly, and a step regroups only the nodes it changed.
    struct Kind {
      int32_t tags, change;
      std::vector<int32_t> positions;  // ascending, never empty
    };
    std::vector<Kind> kinds;                           // in no particular order
    std::unordered_map<uint64_t, uint32_t> kindIndex;  // by (tags << 32 | change)
    // Per step: this step's kinds by location tag set, the first tagCount (tags, kind numbers).
    std::vector<std::pair<int32_t, std::vector<uint32_t>>> byTags;
    size_t tagCount = 0;
    // Per step: a tag set's kinds in the order of their pair score with a primary kind, by
    // (tag set position << 32 | primary kind), as (first, count) in `ranked`.
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> rankedAt;
    // Per tag set position, the bounded search's tree of the step.
    std::vector<Tree> trees;
  };
  struct Entry {
    int64_t pdx;
    int32_t list;
    bool selfExcluded;
  };

  AlgorithmOptions opts;
  PairTargets targets;
  bool direct = true;  // false: node indices too sparse for the tables, every step searches in full
  std::deque<Change> changes;
  std::unordered_map<uint64_t, std::vector<int32_t>> changeIndex;  // by hash of the rows
  std::map<KeyCountMap, int32_t> mapIds;
  std::array<std::pair<TagCountMap<std::pair<std::string, std::string>>, int32_t>, 2> lastMaps{{{{}, -1}, {{}, -1}}};
  size_t nextMap = 0;
  std::vector<Node> tagReps;  // a node per location tag set
  std::map<std::set<std::string>, int32_t> tagIds;
  std::vector<NodeCache> cache;                                     // by node index
  std::vector<std::vector<std::pair<int64_t, int32_t>>> specialsOf;  // by primary: (secondary, kind)
  std::vector<std::vector<SpecialTree>> specialTrees;                 // by primary, a tree per tag set
  // The scorer's node counts the special trees' bounds were taken with: a secondary's terms read
  // them, and nothing else of the step.
  std::array<double, cvMetricCount> boundCounts{};
  std::vector<int64_t> used;                                        // every node index of the targets
  std::vector<List> lists;
  std::vector<Entry> entries;
  uint32_t stampId = 0;
  // The scorer of the previous step's nodes, which `baseNodes` keeps alive for the next one.
  std::optional<CVScorer> base;
  Container<Node> baseNodes;
  // Per-step buffers: a list's tag slot by tag set (-1: none), and the scores by (primary,
  // secondary) change.
  std::vector<int32_t> tagSlot;
  std::unordered_map<uint64_t, double> pairScores;
  // Values taken once a step per change kind, in a buffer that keeps its room from step to step.
  // A put may move the items: a caller holds a pointer only until its next put.
  template <class T>
  struct StepCache {
    std::vector<uint32_t> takenAt, slot;  // by change kind; takenAt 0: never
    std::vector<T> items;
    uint32_t itemsAt = 0;
    const T* find(size_t k, uint32_t step) const {
      return k < takenAt.size() && takenAt[k] == step ? &items[slot[k]] : nullptr;
    }
    T& put(size_t k, uint32_t step, size_t kinds) {
      if (itemsAt != step) {
        items.clear();
        itemsAt = step;
      }
      if (takenAt.size() < kinds) {
        takenAt.resize(kinds, 0);
        slot.resize(kinds, 0);
      }
      takenAt[k] = step;
      slot[k] = static_cast<uint32_t>(items.size());
      return items.emplace_back();
    }
  };
  // The step's number (never 0), and the step's terms and primed totals by change kind.
  uint32_t step = 0;
  StepCache<PairScorer::Terms> termsOf;
  struct PrimedChange {
    PairScorer::PrimedTerms primed;
    int64_t mapLow;  // PairScorer::mapLow of the change
  };
  StepCache<PrimedChange> primedOf;
  std::vector<std::pair<size_t, double>> path;  // the descent's stack: (node, its bound)
  struct Ranked {
    double score;
    uint32_t kind;  // in the list's kinds
  };
  std::vector<Ranked> ranked;

  State(const AlgorithmOptions& o, PairTargets t) : opts(o), targets(std::move(t)) {
    opts.algCapacity = false;
    int64_t maxIdx = -1, minIdx = 0, listed = 0;
    for (const auto& [p, secs] : targets) {
      listed += 1 + static_cast<int64_t>(secs.size());
      for (int64_t x : secs) {
        maxIdx = std::max(maxIdx, x);
        minIdx = std::min(minIdx, x);
      }
      maxIdx = std::max(maxIdx, p);
      minIdx = std::min(minIdx, p);
    }
    // Tables by node index only where the indices are dense, as loaders number nodes.
    if (!denseIndices(minIdx, maxIdx, static_cast<size_t>(listed))) {
      direct = false;
      return;
    }
    const size_t span = static_cast<size_t>(maxIdx + 1);
    std::vector<char> seen(span, 0);
    for (const auto& [p, secs] : targets) {
      seen[static_cast<size_t>(p)] = 1;
      for (int64_t x : secs) seen[static_cast<size_t>(x)] = 1;
    }
    for (size_t x = 0; x < span; ++x)
      if (seen[x]) used.push_back(static_cast<int64_t>(x));
    if (!denseIndices(minIdx, maxIdx, used.size())) {
      direct = false;
      return;
    }
    cache.resize(span);
    specialsOf.resize(span);
    specialTrees.resize(span);
    std::map<std::vector<int64_t>, int32_t> listIds;
    for (const auto& [p, secs] : targets) {
      std::vector<int64_t> members = secs;
      const bool ascending = std::adjacent_find(secs.begin(), secs.end(), std::greater_equal<int64_t>()) == secs.end();
      const bool hasSelf = std::find(secs.begin(), secs.end(), p) != secs.end();
      const bool selfExcluded = ascending && !hasSelf;
      if (selfExcluded) members.insert(std::lower_bound(members.begin(), members.end(), p), p);
      auto [it, fresh] = listIds.emplace(members, static_cast<int32_t>(lists.size()));
      if (fresh) {
        List l;
        l.posOf.assign(span, -1);
        for (size_t i = 0; i < members.size(); ++i) {
          int32_t& at = l.posOf[static_cast<size_t>(members[i])];
          if (at >= 0) {
            // A node listed twice is tried twice: only the full search keeps that.
            direct = false;
            return;
          }
          at = static_cast<int32_t>(i);
        }
        l.members = std::move(members);
        l.stamp.assign(l.members.size(), 0);
        lists.push_back(std::move(l));
      }
      entries.push_back({p, it->second, selfExcluded});
    }
  }

  int32_t mapId(const TagCountMap<std::pair<std::string, std::string>>& m) {
    // The trials of one node share its counts, and trials that add no exclusion tag keep them:
    // the counts last seen, held here so that their storage stays theirs, mostly answer.
    for (const auto& [held, id] : lastMaps)
      if (id >= 0 && held.sharesWith(m)) return id;
    auto it = mapIds.find(*m);
    if (it == mapIds.end()) it = mapIds.emplace(*m, static_cast<int32_t>(mapIds.size())).first;
    lastMaps[nextMap] = {m, it->second};
    nextMap = (nextMap + 1) % lastMaps.size();
    return it->second;
  }

  int32_t tagId(const Node& n) {
    auto [it, fresh] = tagIds.emplace(*n.locationTags, static_cast<int32_t>(tagReps.size()));
    if (fresh) tagReps.push_back(n);
    return it->second;
  }

  // The kind of n as secondary of a primary with the key pdx, or failed.
  int32_t secondaryKind(const Node& n, const Instance& placed, int64_t pdx) {
    if (placed.exclTags.empty() && failsAsSecondary(n, placed, pdx)) return failed;
    return kindOf(n, addSecExEx(false, false, n, placed, pdx));
  }

  // The kind of the change before -> after, or failed.
  int32_t kindOf(const Node& before, const OpResult<Node>& after) {
    if (after.isBad()) return failed;
    const PairScorer::Prepared prep = PairScorer::prepare(before, after.value());
    const int32_t mb = mapId(before.instanceMap), ma = mapId(after.value().instanceMap);
    uint64_t h = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(prep.vb.data()), sizeof prep.vb));
    h = h * 1000003u ^ std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(prep.va.data()), sizeof prep.va));
    h = h * 1000003u ^ (static_cast<uint64_t>(mb) << 33 | static_cast<uint64_t>(ma) << 1 | (before.offline ? 1u : 0u));
    auto& bucket = changeIndex[h];
    for (int32_t k : bucket) {
      const Change& c = changes[static_cast<size_t>(k)];
      if (c.mapBefore == mb && c.mapAfter == ma && c.before.offline == before.offline &&
          std::memcmp(c.prep.vb.data(), prep.vb.data(), sizeof prep.vb) == 0 &&
          std::memcmp(c.prep.va.data(), prep.va.data(), sizeof prep.va) == 0)
        return k;
    }
    changes.push_back({before, after.value(), prep, mb, ma, false});
    Change& c = changes.back();
    c.prep.before = &c.before;
    c.prep.after = &c.after;
    c.tame = PairScorer::tame(c.prep);
    const auto k = static_cast<int32_t>(changes.size() - 1);
    bucket.push_back(k);
    return k;
  }

  static uint64_t kindKey(int32_t tags, int32_t change) {
    return static_cast<uint64_t>(static_cast<uint32_t>(tags)) << 32 | static_cast<uint32_t>(change);
  }

  // Moves the node in or out of its kind in every list that holds it; `join` false takes it out.
  void regroup(int64_t idx, const NodeCache& c, bool join) {
    if (c.secGeneric < 0) return;
    const uint64_t key = kindKey(c.tags, c.secGeneric);
    for (List& l : lists) {
      const int32_t pos = l.posOf[static_cast<size_t>(idx)];
      if (pos < 0) continue;
      auto [it, fresh] = l.kindIndex.try_emplace(key, static_cast<uint32_t>(l.kinds.size()));
      if (fresh) l.kinds.push_back({c.tags, c.secGeneric, {}});
      List::Kind& k = l.kinds[it->second];
      auto at = std::lower_bound(k.positions.begin(), k.positions.end(), pos);
      if (join) {
        k.positions.insert(at, pos);
        continue;
      }
      k.positions.erase(at);
      if (!k.positions.empty()) continue;
      // An emptied kind gives its place to the last one.
      const uint32_t gone = it->second;
      l.kindIndex.erase(it);
      if (gone + 1 != l.kinds.size()) {
        l.kinds[gone] = std::move(l.kinds.back());
        l.kindIndex[kindKey(l.kinds[gone].tags, l.kinds[gone].change)] = gone;
      }
      l.kinds.pop_back();
    }
  }

  void refresh(const Container<Node>& nodes, const Instance& inst, int64_t idx) {
    NodeCache& c = cache[static_cast<size_t>(idx)];
    regroup(idx, c, false);
    for (const NodeCache::Special& sp : c.specials) {
      auto& rev = specialsOf[static_cast<size_t>(sp.pdx)];
      rev.erase(std::remove_if(rev.begin(), rev.end(), [&](const auto& e) { return e.first == idx; }), rev.end());
      if (sp.tree >= 0) specialTrees[static_cast<size_t>(sp.pdx)][static_cast<size_t>(sp.tree)].drop(sp.leaf);
    }
    const Node& n = nodes.at(idx);
    c = NodeCache{};
    c.valid = true;
    c.tags = tagId(n);
    c.policyFails = instMatchesPolicy(inst, *n.iPolicy, n.exclStorage).isBad();
    // A primary key the node mirrors nothing for.
    int64_t none = -1;
    for (const auto& [k, v] : n.peers.pairs()) none = std::min(none, k - 1);
    const Instance placed = placedOn(inst, none, idx, 0);
    c.secGeneric = secondaryKind(n, placed, none);
    // The primary checks read none of the placement's nodes or location score, so one trial
    // tells whether the node fails as primary with every tag set.
    c.primaryFails = inst.exclTags.empty() && failsAsPrimary(opts.algIgnoreSoftErrors, n, placedOn(inst, idx, -1, 0));
    // The trial reads the primary only as the memory mirrored for it (none: 0), and primaries with
    // equal memory leave nodes that differ only in the key of that memory, which neither the
    // metric values nor the counts read: one trial per amount gives every such primary's kind.
    std::map<int64_t, int32_t> byMem{{0, c.secGeneric}};
    for (const auto& [k, v] : n.peers.pairs()) {
      if (k < 0 || static_cast<size_t>(k) >= specialsOf.size()) continue;
      auto [known, fresh] = byMem.try_emplace(v, failed);
      if (fresh) known->second = secondaryKind(n, placed, k);
      const int32_t kind = known->second;
      NodeCache::Special sp{k, kind, -1, -1};
      if (kind >= 0) {
        auto& trees = specialTrees[static_cast<size_t>(k)];
        auto it = std::find_if(trees.begin(), trees.end(), [&](const SpecialTree& t) { return t.tags == c.tags; });
        if (it == trees.end()) it = trees.insert(trees.end(), SpecialTree(c.tags));
        sp.tree = static_cast<int32_t>(it - trees.begin());
        sp.leaf = it->add(idx, kind);
      }
      c.specials.push_back(sp);
      specialsOf[static_cast<size_t>(k)].emplace_back(idx, kind);
    }
    regroup(idx, c, true);
  }

  // ---- the search of a step

  // The pair chosen: its score, its position in the entry's list, its nodes.
  struct Found {
    double score;
    int32_t pos;
    int64_t sdx, pdx;
  };
  // An entry's choice so far: the lowest score (NaN last), equal scores to the later position.
  struct EntryPick {
    std::optional<Found> best;
    void consider(double sc, int32_t pos, int64_t sdx, int64_t pdx) {
      if (!best || ScoreOrder<double>()(sc, best->score) || (!ScoreOrder<double>()(best->score, sc) && pos > best->pos))
        best = Found{sc, pos, sdx, pdx};
    }
  };
  // Across entries, left to right: the later entry wins unless strictly worse.
  static void takeEntry(std::optional<Found>& overall, const std::optional<Found>& best) {
    if (!best) return;
    if (overall && overall->score < best->score) return;
    overall = best;
  }

  // Files each list's kinds of this step by location tag set.
  void groupByTags() {
    tagSlot.assign(tagReps.size(), -1);
    for (List& l : lists) {
      for (size_t t = 0; t < l.tagCount; ++t) l.byTags[t].second.clear();
      l.tagCount = 0;
      for (size_t kx = 0; kx < l.kinds.size(); ++kx) {
        const int32_t tags = l.kinds[kx].tags;
        int32_t& slot = tagSlot[static_cast<size_t>(tags)];
        if (slot < 0) {
          if (l.tagCount == l.byTags.size()) l.byTags.emplace_back();
          l.byTags[l.tagCount].first = tags;
          slot = static_cast<int32_t>(l.tagCount++);
        }
        l.byTags[static_cast<size_t>(slot)].second.push_back(static_cast<uint32_t>(kx));
      }
      for (size_t t = 0; t < l.tagCount; ++t) tagSlot[static_cast<size_t>(l.byTags[t].first)] = -1;
    }
  }

  // Stamps the positions the entry does not pair its primary with by its generic kind (its own,
  // when the list holds it, and those mirroring memory for it); returns the stamp.
  uint32_t stampEntry(const Entry& e, List& l) {
    const uint32_t stamp = ++stampId;
    if (e.selfExcluded) l.stamp[static_cast<size_t>(l.posOf[static_cast<size_t>(e.pdx)])] = stamp;
    for (const auto& [sdx, kind] : specialsOf[static_cast<size_t>(e.pdx)]) {
      const int32_t pos = l.posOf[static_cast<size_t>(sdx)];
      if (pos >= 0) l.stamp[static_cast<size_t>(pos)] = stamp;
    }
    return stamp;
  }
  // A kind's candidate: its last unstamped position, or -1.
  static int32_t lastUnstamped(const List& l, const List::Kind& k, uint32_t stamp) {
    for (auto it = k.positions.rbegin(); it != k.positions.rend(); ++it)
      if (l.stamp[static_cast<size_t>(*it)] != stamp) return *it;
    return -1;
  }

  // Every (primary kind, secondary kind) pair of a tag set scored, sorted and walked with an early
  // exit; the search for steps whose numbers the bounded search does not take.
  std::optional<Found> rankedSearch(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer) {
    pairScores.clear();
    ranked.clear();
    for (List& l : lists) l.rankedAt.clear();
    auto score = [&](int32_t pk, int32_t sk) {
      const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(pk)) << 32 | static_cast<uint32_t>(sk);
      auto [it, fresh] = pairScores.try_emplace(key, 0.0);
      if (fresh) it->second = scorer.score(changes[static_cast<size_t>(pk)].prep, changes[static_cast<size_t>(sk)].prep);
      return it->second;
    };
    std::optional<Found> overall;
    for (const Entry& e : entries) {
      // A primary that fails gives every pair of the entry the failed kind: nothing to consider.
      const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
      if (pc.policyFails || pc.primaryFails) continue;
      List& l = lists[static_cast<size_t>(e.list)];
      const uint32_t stamp = stampEntry(e, l);
      EntryPick pick;
      // A tag set's kinds are walked in the order `consider` prefers them by their last position
      // (least score, NaN last, then the later last position), which every primary of the same kind
      // shares. A kind's candidate is its last unstamped position, never after its last position, so
      // once a kind's score is worse than the best, or equal with its last position before the
      // best's, neither it nor any kind after it can win.
      for (size_t t = 0; t < l.tagCount; ++t) {
        const int32_t pk = primaryKind(nodes, inst, e.pdx, l.byTags[t].first);
        if (pk < 0) continue;
        const uint64_t key = static_cast<uint64_t>(t) << 32 | static_cast<uint32_t>(pk);
        auto [at, fresh] = l.rankedAt.try_emplace(key, static_cast<uint32_t>(ranked.size()), 0);
        if (fresh) {
          for (uint32_t kx : l.byTags[t].second) ranked.push_back({score(pk, l.kinds[kx].change), kx});
          at->second.second = static_cast<uint32_t>(ranked.size()) - at->second.first;
          std::sort(ranked.begin() + at->second.first, ranked.end(), [&](const Ranked& a, const Ranked& b) {
            if (ScoreOrder<double>()(a.score, b.score)) return true;
            if (ScoreOrder<double>()(b.score, a.score)) return false;
            return l.kinds[a.kind].positions.back() > l.kinds[b.kind].positions.back();
          });
        }
        const auto [first, count] = at->second;
        for (uint32_t r = first; r < first + count; ++r) {
          const double sc = ranked[r].score;
          const List::Kind& k = l.kinds[ranked[r].kind];
          const std::optional<Found>& best = pick.best;
          if (best && ScoreOrder<double>()(best->score, sc)) break;
          if (best && !ScoreOrder<double>()(sc, best->score) && k.positions.back() < best->pos) break;
          const int32_t pos = lastUnstamped(l, k, stamp);
          if (pos >= 0) pick.consider(sc, pos, l.members[static_cast<size_t>(pos)], e.pdx);
        }
      }
      for (const auto& [sdx, kind] : specialsOf[static_cast<size_t>(e.pdx)]) {
        const int32_t pos = l.posOf[static_cast<size_t>(sdx)];
        if (pos < 0 || kind < 0 || (e.selfExcluded && sdx == e.pdx)) continue;
        const int32_t pk = primaryKind(nodes, inst, e.pdx, cache[static_cast<size_t>(sdx)].tags);
        if (pk < 0) continue;
        pick.consider(score(pk, kind), pos, sdx, e.pdx);
      }
      takeEntry(overall, pick.best);
    }
    return overall;
  }

  // This step's terms of a change as secondary and its primed totals as primary, computed once a
  // step (the step's scorer must be tame); none for a change that is not (the bounded search then
  // gives way).
  const PairScorer::Terms* termsFor(const PairScorer& scorer, int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (const PairScorer::Terms* known = termsOf.find(at, step)) return known;
    if (!changes[at].tame) return nullptr;
    return &(termsOf.put(at, step, changes.size()) = scorer.terms(changes[at].prep));
  }
  // The terms of a change termsFor gave this step.
  const PairScorer::Terms& termsTaken(int32_t k) const { return *termsOf.find(static_cast<size_t>(k), step); }
  const PrimedChange* primedFor(const PairScorer& scorer, int32_t k) {
    const auto at = static_cast<size_t>(k);
    if (const PrimedChange* known = primedOf.find(at, step)) return known;
    if (!changes[at].tame) return nullptr;
    PrimedChange& pc = primedOf.put(at, step, changes.size());
    pc.primed = scorer.primeTerms(changes[at].prep);
    pc.mapLow = PairScorer::mapLow(changes[at].prep, pc.primed.mapTouched);
    return &pc;
  }

  // The bounded search: per list and tag set, the kinds sorted by their score with the first
  // primary that reaches them in the step, under a tree of bounds on their terms. A later entry
  // descends only into the subtrees whose lower bound is not above the best score so far (its own
  // or an earlier entry's, which it must equal at least to win): a pair there scores at least that
  // bound, so none it skips can be chosen. Pairs equal to the bound are visited, so ties keep their
  // order. False when a change's numbers are not tame: nothing is decided then.
  bool boundedSearch(const Container<Node>& nodes, const Instance& inst, const PairScorer& scorer,
                     std::optional<Found>& overall) {
    overall.reset();
    if (scorer.counts() != boundCounts) {
      for (auto& trees : specialTrees)
        for (SpecialTree& t : trees) t.rebuild = true;
      boundCounts = scorer.counts();
    }
    for (const Entry& e : entries) {
      const NodeCache& pc = cache[static_cast<size_t>(e.pdx)];
      if (pc.policyFails || pc.primaryFails) continue;
      List& l = lists[static_cast<size_t>(e.list)];
      if (l.trees.size() < l.tagCount) l.trees.resize(l.tagCount);
      // Stamped only once a kind is reached: most entries are cut at the roots.
      uint32_t stamp = 0;
      auto stamped = [&] { return stamp != 0 ? stamp : (stamp = stampEntry(e, l)); };
      EntryPick pick;
      for (size_t t = 0; t < l.tagCount; ++t) {
        const int32_t pk = primaryKind(nodes, inst, e.pdx, l.byTags[t].first);
        if (pk < 0) continue;
        const PrimedChange* pc = primedFor(scorer, pk);
        if (!pc) return false;
        Tree& tree = l.trees[t];
        if (tree.builtAt != step) {
          if (!plant(scorer, l, t, pc->primed, stamped(), e.pdx, pick)) return false;
          continue;
        }
        descendKinds(scorer, l, tree, pc->primed, pc->mapLow, stamped, e.pdx, overall, pick);
      }
      for (SpecialTree& tree : specialTrees[static_cast<size_t>(e.pdx)]) {
        const int32_t pk = primaryKind(nodes, inst, e.pdx, tree.tags);
        if (pk < 0) continue;
        const PrimedChange* pc = primedFor(scorer, pk);
        if (!pc || !fix(scorer, tree)) return false;
        if (!descendSpecials(scorer, l, e, tree, pc->primed, pc->mapLow, overall, pick)) return false;
      }
      takeEntry(overall, pick.best);
    }
    return true;
  }

  // Scores every kind of the tag set with the primed change (the entry considers each), sorts the
  // kinds by that score and builds the tree over them.
  bool plant(const PairScorer& scorer, List& l, size_t t, const PairScorer::PrimedTerms& pt, uint32_t stamp,
             int64_t pdx, EntryPick& pick) {
    Tree& tree = l.trees[t];
    const auto& kinds = l.byTags[t].second;
    ranked.clear();
    for (uint32_t kx : kinds) {
      const PairScorer::Terms* st = termsFor(scorer, l.kinds[kx].change);
      if (!st) return false;
      const double sc = scorer.score(pt, *st);
      ranked.push_back({sc, kx});
      const int32_t pos = lastUnstamped(l, l.kinds[kx], stamp);
      if (pos >= 0) pick.consider(sc, pos, l.members[static_cast<size_t>(pos)], pdx);
    }
    // The order only steers the descent (the best pairs first, so that bounds cut early).
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
      if (a.score != b.score) return a.score < b.score;
      return l.kinds[a.kind].positions.back() > l.kinds[b.kind].positions.back();
    });
    tree.order.clear();
    for (const Ranked& r : ranked) tree.order.push_back(r.kind);
    tree.bounds.clear(tree.order.size());
    for (size_t i = 0; i < tree.order.size(); ++i) {
      const PairScorer::TermBounds box = PairScorer::boundsOf(termsTaken(l.kinds[tree.order[i]].change));
      tree.bounds.setLeaf(i, &box);
    }
    tree.bounds.fixAll();
    tree.builtAt = step;
    return true;
  }

  // Brings the tree's boxes up to its leaves: the paths of the leaves changed, or every box.
  bool fix(const PairScorer& scorer, SpecialTree& tree) {
    BoundTree& b = tree.bounds;
    auto fixLeaf = [&](size_t leaf) {
      if (tree.sdx[leaf] < 0) {
        b.setLeaf(leaf, nullptr);
        return true;
      }
      const PairScorer::Terms* st = termsFor(scorer, tree.kind[leaf]);
      if (!st) return false;
      const PairScorer::TermBounds box = PairScorer::boundsOf(*st);
      b.setLeaf(leaf, &box);
      return true;
    };
    if (tree.sdx.size() > b.leaves) tree.rebuild = true;
    if (tree.rebuild) {
      b.clear(tree.sdx.size());
      for (size_t leaf = 0; leaf < tree.sdx.size(); ++leaf)
        if (!fixLeaf(leaf)) return false;
      b.fixAll();
      tree.rebuild = false;
    } else {
      for (int32_t leaf : tree.dirty) {
        if (!fixLeaf(static_cast<size_t>(leaf))) return false;
        b.fixPath(static_cast<size_t>(leaf));
      }
    }
    for (int32_t leaf : tree.dirty) tree.isDirty[static_cast<size_t>(leaf)] = 0;
    tree.dirty.clear();
    return true;
  }

  // Visits the leaves of the tree whose box may hold a pair that beats the best so far, the left
  // half first; false as soon as a leaf returns false.
  template <class Leaf>
  bool descend(const PairScorer& scorer, const BoundTree& b, const PairScorer::PrimedTerms& pt, int64_t pMapLow,
               const std::optional<Found>& overall, const EntryPick& pick, Leaf&& leaf) {
    if (b.leaves == 0 || !b.filled[1]) return true;
    // Nodes to visit with their bounds, taken for both children at once: the bar only falls, so a
    // bound above it when the node comes up still rules the node out.
    path.clear();
    path.push_back({1, scorer.lowerBound(pt, pMapLow, b.boxes[1])});
    while (!path.empty()) {
      const auto [i, low] = path.back();
      path.pop_back();
      if (low > bar(overall, pick)) continue;
      if (i >= b.leaves) {
        if (!leaf(i - b.leaves)) return false;
        continue;
      }
      const size_t l = 2 * i, r = 2 * i + 1;
      if (b.filled[l] && b.filled[r]) {
        double lows[2];
        scorer.lowerBounds(pt, pMapLow, b.boxes[l], b.boxes[r], lows);
        path.push_back({r, lows[1]});
        path.push_back({l, lows[0]});
      } else {
        const size_t only = b.filled[l] ? l : r;
        path.push_back({only, scorer.lowerBound(pt, pMapLow, b.boxes[only])});
      }
    }
    return true;
  }

  // Visits the primary's specials of the tree that may beat the best so far.
  bool descendSpecials(const PairScorer& scorer, const List& l, const Entry& e, const SpecialTree& tree,
                       const PairScorer::PrimedTerms& pt, int64_t pMapLow, const std::optional<Found>& overall,
                       EntryPick& pick) {
    return descend(scorer, tree.bounds, pt, pMapLow, overall, pick, [&](size_t leaf) {
      // A freed leaf's box may stand until the leaf's path is fixed: a wider bound, never a pair.
      const int64_t sdx = tree.sdx[leaf];
      if (sdx < 0) return true;
      const int32_t pos = l.posOf[static_cast<size_t>(sdx)];
      if (pos < 0 || (e.selfExcluded && sdx == e.pdx)) return true;
      const PairScorer::Terms* st = termsFor(scorer, tree.kind[leaf]);
      if (!st) return false;
      pick.consider(scorer.score(pt, *st), pos, sdx, e.pdx);
      return true;
    });
  }

  // The score a pair must not exceed to be chosen: the entry's best so far, or an earlier entry's.
  static double bar(const std::optional<Found>& overall, const EntryPick& pick) {
    double b = overall ? overall->score : std::numeric_limits<double>::infinity();
    if (pick.best) b = std::min(b, pick.best->score);
    return b;
  }

  // Visits the tree's kinds that may beat the best so far, the better half first.
  template <class Stamped>
  void descendKinds(const PairScorer& scorer, const List& l, const Tree& tree, const PairScorer::PrimedTerms& pt,
                    int64_t pMapLow, Stamped&& stamped, int64_t pdx, const std::optional<Found>& overall,
                    EntryPick& pick) {
    // Every kind's terms were taken when the tree was planted this step.
    descend(scorer, tree.bounds, pt, pMapLow, overall, pick, [&](size_t leaf) {
      const List::Kind& k = l.kinds[tree.order[leaf]];
      const int32_t pos = lastUnstamped(l, k, stamped());
      if (pos >= 0) pick.consider(scorer.score(pt, termsTaken(k.change)), pos, l.members[static_cast<size_t>(pos)], pdx);
      return true;
    });
  }

  int32_t primaryKind(const Container<Node>& nodes, const Instance& inst, int64_t pdx, int32_t tags) {
    NodeCache& c = cache[static_cast<size_t>(pdx)];
    if (c.priByTags.size() <= static_cast<size_t>(tags)) c.priByTags.resize(tagReps.size(), unknown);
    int32_t& slot = c.priByTags[static_cast<size_t>(tags)];
    if (slot != unknown) return slot;
    const Node& p = nodes.at(pdx);
    const int64_t loc = commonLocationTags(p, tagReps[static_cast<size_t>(tags)]);
    auto it = c.priByLoc.find(loc);
    if (it == c.priByLoc.end())
      it = c.priByLoc.emplace(loc, kindOf(p, addPriEx(opts.algIgnoreSoftErrors, p, placedOn(inst, pdx, -1, loc)))).first;
    return slot = it->second;
  }
};

RepeatedPairAlloc::RepeatedPairAlloc(const AlgorithmOptions& opts, PairTargets targets)
    : st_(std::make_unique<State>(opts, std::move(targets))) {}
RepeatedPairAlloc::~RepeatedPairAlloc() = default;
RepeatedPairAlloc::RepeatedPairAlloc(RepeatedPairAlloc&&) noexcept = default;
RepeatedPairAlloc& RepeatedPairAlloc::operator=(RepeatedPairAlloc&&) noexcept = default;

void RepeatedPairAlloc::changed(int64_t idx) {
  if (idx >= 0 && static_cast<size_t>(idx) < st_->cache.size()) st_->cache[static_cast<size_t>(idx)].valid = false;
}

void RepeatedPairAlloc::invalidate() {
  for (auto& c : st_->cache) c.valid = false;
}

std::optional<AllocCandidate> RepeatedPairAlloc::best(const Container<Node>& nodes, const Instance& inst) {
  State& s = *st_;
  if (!s.direct) {
    auto r = tryAllocFast(s.opts, nodes, Container<Instance>(), inst, AllocTargets::pairs(s.targets));
    if (r.isBad()) return std::nullopt;
    return std::move(r.value().asSolution);
  }
  for (int64_t idx : s.used)
    if (!s.cache[static_cast<size_t>(idx)].valid) s.refresh(nodes, inst, idx);
  s.groupByTags();
  // The statistics follow the cluster from step to step, valuing anew only the nodes that changed.
  // Rebased over the cells stored since the last step's nodes, which `baseNodes` is, instead of a
  // walk of every node: rebase() makes it a fresh scorer of `nodes` either way.
  if (s.base)
    s.base->rebase(nodes, s.baseNodes);
  else
    s.base.emplace(nodes);
  s.baseNodes = nodes;
  const PairScorer scorer(*s.base);
  ++s.step;
  std::optional<State::Found> found;
  if (!scorer.tame() || !s.boundedSearch(nodes, inst, scorer, found)) found = s.rankedSearch(nodes, inst, scorer);
  if (!found) return std::nullopt;
  return pairCandidate(s.opts, nodes, inst, found->pdx, {found->sdx, found->score});
}

AllocFeasibility tryAllocFeasible(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, const Instance& inst,
                                  const AllocTargets& targets, std::optional<GlobalN1Checker>* checker) {
  AllocFeasibility out;
  if (targets.empty()) return out;
  Acceptance accept(opts, nodes, instances, checker);
  auto failed = [&](FailMode m) {
    if (std::find(out.failures.begin(), out.failures.end(), m) == out.failures.end()) out.failures.push_back(m);
  };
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
      if (inst.exclTags.empty()) {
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

// ---------------------------------------------------------------------------------------------
// Multi-group allocation

bool hasRequiredNetworks(const Group& g, const Instance& inst) {
  for (const Nic& nic : inst.nics) {
    if (!nic.network) continue;
    if (std::find(g.networks.begin(), g.networks.end(), *nic.network) == g.networks.end()) return false;
  }
  return true;
}

namespace {

std::string showAllowed(const std::optional<std::vector<int64_t>>& allowed) {
  if (!allowed) return "Nothing";
  std::string s = "Just [";
  for (size_t i = 0; i < allowed->size(); ++i) {
    if (i) s += ',';
    s += show((*allowed)[i]);
  }
  return s + "]";
}

std::string joinLines(const std::vector<std::string>& lines, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? sep : "") + lines[i];
  return out;
}

// The node halves of splitCluster: the groups in ascending order, each with its nodes. The
// instance halves are left out, as only the nodes choose targets; building them would walk every
// instance of the cluster once per request.
std::vector<std::pair<int64_t, Container<Node>>> splitNodes(const Container<Node>& nodes) {
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> sorted;
  sorted.reserve(nodes.size());
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) { sorted.emplace_back(k, p); });
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second->group < b.second->group; });
  std::vector<std::pair<int64_t, Container<Node>>> out;
  for (size_t i = 0; i < sorted.size();) {
    const int64_t g = sorted[i].second->group;
    std::vector<std::pair<int64_t, Container<Node>::Ptr>> run;
    for (; i < sorted.size() && sorted[i].second->group == g; ++i) run.push_back(sorted[i]);
    out.emplace_back(g, Container<Node>::fromSorted(run));
  }
  return out;
}

AllocSolution withSelectedLog(AllocSolution sol, const Group& g, const std::vector<std::string>& msgs) {
  sol.asLog = {"Selected group: " + g.name};
  sol.asLog.insert(sol.asLog.end(), msgs.begin(), msgs.end());
  return sol;
}

// How much of a solution with a candidate the caller reads: all of it, or the candidate alone.
enum class Reads : uint8_t { all, candidate };

// tryAlloc with the N+1 checker of the cluster from `chain` when there is one.
Result<AllocSolution> tryAllocIn(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                 const Container<Instance>& instances, const Instance& inst,
                                 const AllocTargets& targets, CheckerChain* chain, Reads reads) {
  if (!chain) return tryAlloc(opts, nodes, instances, inst, targets);
  const CheckerChain::Slot slot = chain->slotFor(nodes, instances);
  if (reads == Reads::candidate)
    return tryAllocChoosing(opts, nodes, instances, inst, targets, slot.checker, slot.from, chain->pairTrials);
  return tryAllocFast(opts, nodes, instances, inst, targets, slot.checker, slot.from);
}

Result<GroupSelection> bestAllocGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                      const Container<Node>& nodes, const Container<Instance>& instances,
                                      const std::optional<std::vector<int64_t>>& allowed, const Instance& inst,
                                      int64_t count, CheckerChain* chain, Reads reads = Reads::all) {
  using GroupNodes = Container<Node>;
  std::vector<std::pair<Group, GroupNodes>> all;
  for (auto& [g, gnodes] : splitNodes(nodes)) all.emplace_back(groups.at(g), std::move(gnodes));
  std::vector<std::pair<Group, GroupNodes>> allowedGroups;
  for (const auto& gn : all)
    if (!allowed || std::find(allowed->begin(), allowed->end(), gn.first.idx) != allowed->end())
      allowedGroups.push_back(gn);
  auto [capable, msgs] = filterGroupsByNetworks(allowedGroups, inst);
  std::vector<std::pair<Group, Result<AllocSolution>>> attempts;
  for (const auto& [g, gnodes] : capable) {
    auto targets = genAllocNodes(opts, groups, gnodes, count, false);
    if (targets.isBad()) {
      attempts.emplace_back(g, Result<AllocSolution>::bad(targets.error()));
      continue;
    }
    // An unallocable group's solution is only described, never chosen: it is read whole.
    const Reads here = g.allocPolicy == AllocPolicy::AllocUnallocable ? Reads::all : reads;
    attempts.emplace_back(g, tryAllocIn(opts, nodes, instances, inst, targets.value(), chain, here));
  }
  for (const auto& a : attempts) {
    auto lines = solutionDescription(a);
    msgs.insert(msgs.end(), lines.begin(), lines.end());
  }
  auto sorted = sortMGResults([](double a, double b) { return a < b; }, filterMGResults(attempts));
  if (sorted.empty()) {
    if (allowedGroups.empty()) {
      std::string gs = "[";
      for (size_t i = 0; i < all.size(); ++i) {
        if (i) gs += ',';
        gs += show(all[i].first);
      }
      gs += "]";
      return Result<GroupSelection>::bad("no groups for evacuation: allowed groups was " + showAllowed(allowed) +
                                         ", all groups: " + gs);
    }
    return Result<GroupSelection>::bad(joinLines(msgs, ", "));
  }
  return Result<GroupSelection>::ok(GroupSelection{sorted.front().first, sorted.front().second, msgs});
}

Result<AllocSolution> mgAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                              const Container<Node>& nodes, const Container<Instance>& instances, const Instance& inst,
                              int64_t count, CheckerChain* chain, Reads reads = Reads::all) {
  auto r = bestAllocGroup(opts, groups, nodes, instances, std::nullopt, inst, count, chain, reads);
  if (r.isBad()) return Result<AllocSolution>::bad(r.error());
  const auto& [g, sol, msgs] = r.value();
  return Result<AllocSolution>::ok(withSelectedLog(sol, g, msgs));
}

Result<AllocSolution> groupAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::string& groupName, const Instance& inst, int64_t count,
                                 CheckerChain* chain, Reads reads = Reads::all) {
  using R = Result<AllocSolution>;
  auto found = findByName(groups, groupName);
  if (found.isBad()) return R::bad(found.error());
  const Group& g = groups.at(found.value().idx);
  if (!hasRequiredNetworks(g, inst))
    return R::bad("The group " + g.name + " is not connected to a network required by instance " + inst.name);
  Container<Node> gnodes = nodes.filter([&](const Node& n) { return n.group == g.idx; });
  Container<Instance> ginsts = instances.filter([&](const Instance& i) {
    const Node* p = gnodes.lookup(i.pNode);
    return p != nullptr;
  });
  auto targets = genAllocNodes(opts, groups, gnodes, count, false);
  if (targets.isBad()) return R::bad(targets.error());
  auto sol = tryAllocIn(opts, gnodes, ginsts, inst, targets.value(), chain, reads);
  if (sol.isBad()) return sol;
  AllocSolution s = std::move(sol).value();
  // Scored on the group alone, but the cluster after the placement is the whole cluster: callers
  // save it and allocate further requests into it.
  if (s.asSolution) {
    Container<Node> whole = nodes;
    for (const Node& n : s.asSolution->candNodes)
      whole = whole.insertPtr(n.idx, s.asSolution->candNodeList.lookupPtr(n.idx));
    s.asSolution->candNodeList = std::move(whole);
  }
  std::vector<std::string> lines = solutionDescription(std::make_pair(g, R::ok(s)));
  s.asLog = std::move(lines);
  return R::ok(std::move(s));
}

}  // namespace

Result<GroupSelection> findBestAllocGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                          const Container<Node>& nodes, const Container<Instance>& instances,
                                          const std::optional<std::vector<int64_t>>& allowed, const Instance& inst,
                                          int64_t count) {
  return bestAllocGroup(opts, groups, nodes, instances, allowed, inst, count, nullptr);
}

Result<AllocSolution> tryMGAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const Instance& inst, int64_t count) {
  return mgAlloc(opts, groups, nodes, instances, inst, count, nullptr);
}

Result<AllocSolution> tryGroupAlloc(const AlgorithmOptions& opts, const Container<Group>& groups,
                                    const Container<Node>& nodes, const Container<Instance>& instances,
                                    const std::string& groupName, const Instance& inst, int64_t count) {
  return groupAlloc(opts, groups, nodes, instances, groupName, inst, count, nullptr);
}

namespace {

Result<AllocListResult> allocRequests(const AlgorithmOptions& opts, const Container<Group>& groups,
                                      const Container<Node>& nodes, const Container<Instance>& instances,
                                      const std::vector<AllocRequest>& requests,
                                      std::vector<std::pair<Instance, AllocSolution>> done, Reads reads) {
  using R = Result<AllocListResult>;
  Container<Node> nl = nodes;
  Container<Instance> il = instances;
  std::vector<std::pair<Instance, AllocSolution>> made;
  // Each request's cluster is the one before with a placement more: its checker takes over.
  CheckerChain chain;
  for (const auto& [inst, details] : requests) {
    Result<AllocSolution> r =
        details.adGroupName
            ? groupAlloc(opts, groups, nl, il, *details.adGroupName, inst, details.adNodeCount, &chain, reads)
            : mgAlloc(opts, groups, nl, il, inst, details.adNodeCount, &chain, reads);
    if (r.isBad()) return R::bad(r.error());
    AllocSolution sol = std::move(r).value();
    if (reads == Reads::candidate && sol.asSolution) {
      sol.asAllocs = 0;
      sol.asFailures.clear();
      sol.asLog.clear();
    }
    Container<Node> nl2 = extractNl(nl, il, sol.asSolution);
    il = updateIl(il, sol.asSolution);
    nl = std::move(nl2);
    made.emplace_back(inst, std::move(sol));
  }
  std::reverse(made.begin(), made.end());
  made.insert(made.end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  return R::ok(AllocListResult{std::move(nl), std::move(il), std::move(made)});
}

}  // namespace

Result<AllocListResult> allocList(const AlgorithmOptions& opts, const Container<Group>& groups,
                                  const Container<Node>& nodes, const Container<Instance>& instances,
                                  const std::vector<AllocRequest>& requests,
                                  std::vector<std::pair<Instance, AllocSolution>> done) {
  return allocRequests(opts, groups, nodes, instances, requests, std::move(done), Reads::all);
}

Result<AllocListResult> allocListPlacements(const AlgorithmOptions& opts, const Container<Group>& groups,
                                            const Container<Node>& nodes, const Container<Instance>& instances,
                                            const std::vector<AllocRequest>& requests,
                                            std::vector<std::pair<Instance, AllocSolution>> done) {
  return allocRequests(opts, groups, nodes, instances, requests, std::move(done), Reads::candidate);
}

// ---------------------------------------------------------------------------------------------
// Secondary allocation

Result<AllocSolution> tryAllocateSecondary(const AlgorithmOptions& opts, const Container<Group>&,
                                           const Container<Node>& nodes, const Container<Instance>& instances,
                                           int64_t idx) {
  using R = Result<AllocSolution>;
  const Instance* found = instances.lookup(idx);
  if (!found) return R::bad("Instance index " + show(idx) + " not found");
  const Instance& inst = *found;
  if (inst.sNode >= 0) return R::bad("Instance already has a secondary");
  const int64_t p = inst.pNode;
  const Node* pn = nodes.lookup(p);
  if (!pn) return R::bad("Primary node index " + show(p) + " not found");
  const Container<Node> work = nodes.insert(p, removePri(*pn, inst));
  Instance placed = inst;
  placed.diskTemplate = DiskTemplate::DTDrbd8;
  std::vector<int64_t> secs;
  work.forEach([&](int64_t k, const Node& n) {
    if (n.group == pn->group && k != p) secs.push_back(k);
  });
  return tryAlloc(opts, work, instances, placed, AllocTargets::pairs({{p, secs}}));
}

// ---------------------------------------------------------------------------------------------
// Group change and split instances

Result<EvacState> tryChangeGroup(const AlgorithmOptions& opts, const Container<Group>& groups,
                                 const Container<Node>& nodes, const Container<Instance>& instances,
                                 const std::vector<int64_t>& targetGroups, const std::vector<int64_t>& idxs) {
  std::vector<int64_t> evacuated;
  for (int64_t x : idxs) {
    const int64_t g = nodes.at(instances.at(x).pNode).group;
    if (std::find(evacuated.begin(), evacuated.end(), g) == evacuated.end()) evacuated.push_back(g);
  }
  std::vector<int64_t> allowed = targetGroups.empty() ? groups.keys() : targetGroups;
  for (int64_t g : evacuated) {
    auto it = std::find(allowed.begin(), allowed.end(), g);
    if (it != allowed.end()) allowed.erase(it);
  }
  std::set<int64_t> excluded;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) excluded.insert(n.idx);
  });
  std::vector<std::pair<int64_t, std::vector<int64_t>>> table;
  for (const auto& [g, parts] : splitCluster(nodes, instances)) table.emplace_back(g, parts.first.keys());

  EvacState state{nodes, instances, emptyEvacSolution()};
  auto fail = [&](int64_t idx, const std::string& msg) {
    auto& failed = std::get<2>(state).esFailed;
    failed.insert(failed.begin(), {idx, msg});
  };
  for (int64_t x : idxs) {
    const Instance& inst = instances.at(x);
    const int64_t count = requiredNodes(inst.diskTemplate);
    auto sel = findBestAllocGroup(opts, groups, std::get<0>(state), std::get<1>(state), allowed, inst, count);
    if (sel.isBad()) {
      fail(inst.idx, sel.error());
      continue;
    }
    const int64_t gdx = std::get<0>(sel.value()).idx;
    auto avail = availableGroupNodes(table, excluded, gdx);
    if (avail.isBad()) {
      fail(inst.idx, avail.error());
      continue;
    }
    auto r = nodeEvacInstance(defaultOptions, std::get<0>(state), std::get<1>(state), EvacMode::ChangeAll, inst, gdx,
                              avail.value());
    state = updateEvacSolution(std::move(state), inst.idx, r);
  }
  std::get<2>(state) = reverseEvacSolution(std::move(std::get<2>(state)));
  return Result<EvacState>::ok(std::move(state));
}

std::vector<Instance> findSplitInstances(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<Instance> out;
  instances.forEach([&](int64_t, const Instance& i) {
    if (instanceGroup(nodes, i).isBad()) out.push_back(i);
  });
  return out;
}

}  // namespace corvel::mirdex
