// The repeated single-node placer: copies of one template placed one after another.
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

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

#include "Corvel/Mirdex/Cluster/EstimatePerturbation.hpp"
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

// Each estimated kind's lower bound of its members' exact scores on one cluster, all in one
// envelope that CVScorer::carry moves to a later cluster by how far its statistics moved. A kind is
// its node's values before and after where the trial changes them (counts kept; see trialKindKey);
// its estimate reads nothing else of the node, and the carry moves a bound by the clusters'
// statistics alone, for any node that holds those values before on the later cluster. So a kind's
// floor holds for members it gains later too, on every cluster of the same nodes online and
// offline; a renumbering of the kinds (an id then names another kind) or a node changing sides
// drops them all.
struct RepeatedSingleAlloc::KindFloors {
  bool on = false;
  bool renew = true;  // the next call takes them afresh
  CVScorer::Floor floor;
  CVScorer::BaseStats then;
  std::vector<double> score;  // per kind id: its floor score on `then`; NaN: none
  // The kind ids with a floor score, by (score, id); the last call's carry, and the kinds it left
  // out of its groups: those from order[skipAt] on, whose carried floors all lie above `skipAbove`
  // (see floorsAbove). None left out while skipAt is noSkip.
  std::vector<uint32_t> order;
  double lift = 0.0, allowance = 0.0;
  static constexpr size_t noSkip = std::numeric_limits<size_t>::max();
  size_t skipAt = noSkip;
  double skipAbove = 0.0;
  bool has(size_t k) const { return k < score.size() && !std::isnan(score[k]); }
};

// A filed kind's members (or a trial of its own kind) with bounds on their exact scores.
struct RepeatedSingleAlloc::Group {
  double lo, hi;
  const uint32_t* members;  // positions, ascending
  size_t count;
};

RepeatedSingleAlloc::RepeatedSingleAlloc(const AlgorithmOptions& opts, SingleTargets targets)
    : opts_(opts),
      targets_(std::move(targets)),
      trials_(targets_.size(), Trial::unknown),
      trialNodes_(targets_.size()),
      trialMaps_(targets_.size()),
      scoredTrials_(targets_.size()),
      kinds_(targets_.size(), unknownKind),
      rowClass_(targets_.size(), noClass),
      dirty_(targets_.size(), 1),
      floors_(std::make_unique<KindFloors>()) {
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
  classify(k);
}

// A kind's key holds every value before and after that its trial changes, and the mask of those it
// keeps, whose values before are their values after: so the values after of two trials of one kind
// give their values before too. Classes pile up as kinds do; far more than targets, and the filed
// trials are classed afresh.
void RepeatedSingleAlloc::classify(size_t k) {
  if (kinds_[k] == ownKind) {
    rowClass_[k] = noClass;
    return;
  }
  if (rowClassIds_.size() > 4 * targets_.size() + 64) {
    rowClassIds_.clear();
    for (int32_t id : liveKinds_)
      for (uint32_t p : kindMembers_[static_cast<size_t>(id)])
        if (p != k) classify(p);
  }
  std::vector<uint64_t> key;
  key.reserve(cvMetricCount + 1);
  key.push_back(static_cast<uint64_t>(kinds_[k]));
  for (double v : scoredTrials_[k]->vals) key.push_back(std::bit_cast<uint64_t>(v));
  rowClass_[k] = rowClassIds_.try_emplace(std::move(key), static_cast<uint32_t>(rowClassIds_.size())).first->second;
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
  floors_->on = false;
  kindIds_.clear();
  rowClassIds_.clear();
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
// change; a trial whose counts change is a kind of its own. Of a metric the trial leaves as it was
// (the same finite value, bit for bit), the estimate reads nothing: the step from x to x adds
// +0 to the sum and the variance whatever x is, a magnitude of the base's column lies at or below
// its largest, which the step keeps, and the fold takes the base's own statistic for the column.
// Such a metric is marked as kept, without its value, so nodes that differ only where the
// template changes nothing (a local disk that shared storage never touches) are one kind.
std::vector<uint64_t> trialKindKey(const Node& before, const CVScorer::Scored& after) {
  const bool countsKept = before.offline || after.instanceMap == &*before.instanceMap ||
                          (before.instanceMap->empty() && after.instanceMap->empty());
  if (!countsKept) return {};
  std::array<double, cvMetricCount> was;
  nodeMetricValues(before, was);
  static_assert(cvMetricCount <= 32, "the kept metrics fit one word");
  uint64_t kept = 0;
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (std::bit_cast<uint64_t>(was[m]) == std::bit_cast<uint64_t>(after.vals[m]) && std::isfinite(was[m]))
      kept |= uint64_t{1} << m;
  std::vector<uint64_t> key;
  key.reserve(2 * cvMetricCount + 1);
  key.push_back((before.offline ? uint64_t{1} << 32 : 0) | kept);
  for (size_t m = 0; m < cvMetricCount; ++m)
    if (!(kept >> m & 1)) {
      key.push_back(std::bit_cast<uint64_t>(was[m]));
      key.push_back(std::bit_cast<uint64_t>(after.vals[m]));
    }
  return key;
}


// Below this many trials to place, the trials are placed on the calling thread: waking workers
// costs more than the placements. Only a first call (or one after invalidate) on a large cluster
// places this many.
constexpr size_t minParallelTrials = 4096;
constexpr unsigned maxTrialThreads = 8;

}  // namespace

// The least floor score from which every carried floor lies above `bound`: carryScore(lift,
// allowance, s) > bound for every s at or above it; infinity where none is known. For s >= 0 each
// of its three roundings errs by at most u = 2^-53 of its result, and 64 epsilon times s is exact,
// so the carried floor is at least s (1 - c - 3u) + lift - allowance - u (|lift| + |allowance|),
// c = 64 epsilon, and it lies above `bound` once that exceeds bound + 2u |bound| (the next double
// above). The threshold is taken with margins far above the roundings of its own sums.
double floorsAbove(double lift, double allowance, double bound) {
  if (!std::isfinite(lift) || !std::isfinite(allowance) || !std::isfinite(bound))
    return std::numeric_limits<double>::infinity();
  const double slack = 1e-14 * (std::fabs(bound) + std::fabs(lift) + std::fabs(allowance)) + 1e-300;
  const double need = (bound - lift + allowance) + slack;
  return need > 0.0 ? need * (1.0 + 1e-13) : 0.0;
}

namespace {

// Of a first pass over groups[next, end), how many to score first: the group whose upper bound is
// the least (`bound`), moved to the front, alone. Its members' exact scores lie at or below that
// bound, and the passes after take every group whose lower bound reaches the best found, which is
// then at most the bound: a group left out here whose lower bound lies above the best holds no
// better trial (nor an equal one, as its scores lie above), and one that reaches it is scored by
// those passes. A choice is the best over the trials whichever groups a pass holds, so it is the
// same as when the first pass scores all of them; on large clusters a kind of many alike nodes
// often lies within reach of the bound and is left out. The whole range where no group holds the
// bound (none has a finite one).
template <class G>
size_t leastBoundFirst(std::vector<G>& groups, size_t next, size_t end, double bound) {
  if (end - next < 2 || !std::isfinite(bound)) return end - next;
  for (size_t g = next; g < end; ++g)
    if (groups[g].hi == bound) {
      std::swap(groups[next], groups[g]);
      return 1;
    }
  return end - next;
}

}  // namespace

// What one thread's trials of a call share: the draft a trial is placed into, and the policy
// verdict of the last stored policy seen (the template is the call's throughout).
struct RepeatedSingleAlloc::Scratch {
  NodeDraft draft;
  PolicyVerdict policy;
};

// The kinds' keys of trials placed in parallel, by position.
struct RepeatedSingleAlloc::Keys {
  std::vector<std::vector<uint64_t>> keys;
  std::vector<uint8_t> keyed;  // per position: whether keys[k] holds its kind's key
  // Per position: the earlier position of the same share whose key is the same, or noSame. Equal keys
  // are one kind, which kindOf numbers once, at the first of them in target order: a trial whose
  // key is its neighbour's takes the neighbour's kind without a key of its own.
  static constexpr size_t noSame = std::numeric_limits<size_t>::max();
  std::vector<size_t> sameAs;
};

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

const CVScorer& RepeatedSingleAlloc::scorerOf(const Container<Node>& nodes) {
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
  if (floors_->on) {
    bool sides = true;
    const bool alike = nodes.forEachStoredSince(scored_, [&](int64_t, const Node& was, const Node& now) {
      if (was.offline != now.offline) sides = false;
    });
    if (!alike || !sides) floors_->on = false;
  }
  if (scorer_)
    scorer_->rebase(nodes, scored_);
  else
    scorer_.emplace(nodes);
  // Every call scores the columns its last placement changed: their grids follow the placement.
  scorer_->keepGrids();
  scored_ = nodes;
  return *scorer_;
}

void RepeatedSingleAlloc::placeTrial(size_t k, const Node& p, const Instance& inst, Scratch& s) {
  trials_[k] = Trial::failed;
  if (s.policy.of(inst, p)) return;
  // A draft's numbers are those of the placement on a node copy, and its counts the loaded
  // node's: the same metric values and the same success. Written into the scratch draft only
  // on success, so the many trials that fail copy no numbers.
  if (inst.exclTags().empty()) {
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
}

// Many trials to place (a first call on a large cluster): placed, with their kinds' keys, in
// parallel. A trial reads only its own node and the template and writes only its own position,
// and the keys are numbered below in target order, as kindOf numbers them in turn; so every
// trial, kind number and choice is the serial one.
void RepeatedSingleAlloc::placeInParallel(const Container<Node>& nodes, const Instance& inst, Keys& made) {
  size_t unplaced = 0;
  for (uint32_t k : pending_) unplaced += trials_[k] == Trial::unknown;
  const unsigned threads = unplaced >= minParallelTrials ? std::min(maxTrialThreads, usableCores()) : 1;
  if (threads > 1) {
    std::vector<uint8_t> fresh(targets_.size());
    for (size_t k = 0; k < targets_.size(); ++k) fresh[k] = trials_[k] == Trial::unknown;
    made.keys.resize(targets_.size());
    made.keyed.assign(targets_.size(), 0);
    made.sameAs.assign(targets_.size(), Keys::noSame);
    try {
      WorkerPool::shared().forEachRange(threads, targets_.size(), [&](size_t begin, size_t end) {
        size_t last = Keys::noSame;  // the last position of this share that keeps a key
        Scratch scratch;
        for (size_t k = begin; k < end; ++k) {
          const Node* p = nullptr;
          if (fresh[k]) placeTrial(k, *(p = &nodes.at(targets_[k])), inst, scratch);
          if (trials_[k] != Trial::ok || kinds_[k] != unknownKind) continue;
          std::vector<uint64_t> key = trialKindKey(p ? *p : nodes.at(targets_[k]), *scoredTrials_[k]);
          made.keyed[k] = 1;
          if (!key.empty() && last != Keys::noSame && key == made.keys[last]) {
            made.sameAs[k] = last;
            continue;
          }
          made.keys[k] = std::move(key);
          if (!made.keys[k].empty()) last = k;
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
      made = Keys{};
    }
  }
}

void RepeatedSingleAlloc::placePending(const Container<Node>& nodes, const Instance& inst) {
  // A kept trial was placed with an earlier copy: only its index and name differ, and neither
  // enters the node's metrics, its map keys or its failure.
  // Kinds pile up as nodes change; far more than targets means most are gone. They are numbered
  // afresh only here, before this call reads any: an id of the old numbering kept in `kinds_` would
  // meet a new trial given the same id and put it into a group that is not its kind. Every
  // successful trial is then filed again below.
  if (kindIds_.size() > 4 * targets_.size() + 64) unfileAll();
  // Only the pending positions are placed and filed, in target order, as a walk over every target
  // would place and number them: the others keep their trial and kind, filed when they were made.
  std::sort(pending_.begin(), pending_.end());
  Keys made;
  placeInParallel(nodes, inst, made);
  Scratch scratch;
  for (uint32_t k : pending_) {
    dirty_[k] = 0;
    const Node* loaded = nullptr;
    if (trials_[k] == Trial::unknown) placeTrial(k, *(loaded = &nodes.at(targets_[k])), inst, scratch);
    if (trials_[k] != Trial::ok) continue;
    if (!made.keyed.empty() && made.keyed[k] && made.sameAs[k] != Keys::noSame) {
      kinds_[k] = kinds_[made.sameAs[k]];
    } else if (!made.keyed.empty() && made.keyed[k]) {
      kinds_[k] = made.keys[k].empty() ? ownKind
                                  : kindIds_.try_emplace(std::move(made.keys[k]), static_cast<int32_t>(kindIds_.size()))
                                        .first->second;
    } else {
      kinds_[k] = kindOf(loaded ? *loaded : nodes.at(targets_[k]), *scoredTrials_[k]);
    }
    enlist(k);
  }
  pending_.clear();
}

// The successful trials grouped by kind; trials whose estimate cannot be shared form groups of
// their own. A group takes the bounds of its first member's estimate: with one change, the
// estimate reads of the node only what its kind holds (the values before and after, the offline
// flag, counts kept), and of the base only its statistics, never where the node sits, so every
// member's estimate is that same double and its error bound holds for each member's own exact
// score, whatever the rounding of its place in the sums.
// A kind with a carried floor (see KindFloors) is first bounded by that alone, from below, and
// estimated only where its floor reaches the least upper bound of the groups estimated: one whose
// floor lies above that holds no trial the passes below would score, as a pass takes only the
// groups whose lower bound reaches the best exact score found, which is at most that bound.
double RepeatedSingleAlloc::boundGroups(const CVScorer& scorer, std::vector<Group>& groups) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  KindFloors& f = *floors_;
  const bool renew = !f.on || f.renew;
  CVScorer::Floor carried;
  if (renew) {
    f.on = true;
    f.renew = false;
    f.floor = CVScorer::Floor();
    f.then = scorer.baseStats();
    f.score.assign(kindMembers_.size(), std::numeric_limits<double>::quiet_NaN());
  } else {
    carried = scorer.carry(f.floor, f.then);
  }
  // The estimates besides a renewal's: those of kinds new since the floors were taken, and of
  // kinds whose floor reached the bound, more of them as the floors drift from the cluster.
  size_t estimated = 0;
  double bound = inf;  // the least finite upper bound so far
  auto add = [&](const uint32_t* members, size_t count, std::pair<double, double> b) {
    const OrderedWalk::Item it = OrderedWalk::item(0, b.first, b.second);
    groups.push_back({it.lo, it.hi, members, count});
    if (std::isfinite(it.hi)) bound = std::min(bound, it.hi);
  };
  auto kindEstimate = [&](const uint32_t* m, size_t count, CVScorer::Floor* with) {
    return this->kindEstimate(scorer, m, count, with);
  };
  f.skipAt = KindFloors::noSkip;
  f.lift = carried.lift;
  f.allowance = carried.allowance;
  groups.reserve(liveKinds_.size() + ownTrials_.size());
  // The trials of their own kind first: estimated in any case, they lower the bound that the
  // carried floors are held against as they come.
  for (const uint32_t& k : ownTrials_) {
    ++estimated;
    add(&k, 1, scorer.estimate(&*scoredTrials_[k], 1));
  }
  // The kinds without a floor next, estimated too; then those with one, held against the bound
  // as it falls (see floorsOf).
  const bool floored = !renew && carried.usable;
  size_t withoutFloor = 0;
  for (int32_t id : liveKinds_) {
    const size_t k = static_cast<size_t>(id);
    if (floored && f.has(k)) continue;
    const auto& m = kindMembers_[k];
    if (renew) {
      // Taken on a copy: a kind without a usable floor must not leave the others without one.
      CVScorer::Floor with = f.floor;
      const auto b = kindEstimate(m.data(), m.size(), &with);
      if (with.usable) {
        f.floor = with;
        f.score[k] = b.first - b.second;  // the candidate's own floor score, as the floor takes it
      }
      add(m.data(), m.size(), b);
    } else {
      ++withoutFloor;
      ++estimated;
      add(m.data(), m.size(), kindEstimate(m.data(), m.size(), nullptr));
    }
  }
  if (renew) {
    f.order.clear();
    for (size_t k = 0; k < f.score.size(); ++k)
      if (f.has(k)) f.order.push_back(static_cast<uint32_t>(k));
    std::sort(f.order.begin(), f.order.end(), [&](uint32_t a, uint32_t b) {
      return f.score[a] != f.score[b] ? f.score[a] < f.score[b] : a < b;
    });
  }
  size_t skipped = 0;
  if (floored) {
    const size_t held = floorsOf(scorer, groups, bound, estimated);
    skipped = liveKinds_.size() - withoutFloor - held;
  }
  // Many: the floors are taken afresh on the next call.
  if (estimated > 8 + (groups.size() + skipped) / 8) f.renew = true;
  return bound;
}

double RepeatedSingleAlloc::kindFloor(const CVScorer& scorer, const std::vector<uint32_t>& m, double score) const {
  // A carried floor, which the test build raises as far as its members' least exact score.
  return perturb::lowerBound(CVScorer::carryScore(floors_->lift, floors_->allowance, score), [&] {
    double least = std::numeric_limits<double>::quiet_NaN();
    for (uint32_t p : m) {
      const double x = scorer.exact(&*scoredTrials_[p], 1);
      if (!(x >= least)) least = std::isnan(x) ? least : x;
    }
    return least;
  });
}

// The kinds with a floor, lowest floor score first, each bounded by its carried floor and estimated
// where that reaches the bound, which each estimate lowers. A floor above the bound is never
// estimated, as the bound only falls, nor is its group read by a pass, which takes only the groups
// whose lower bound reaches the best exact score found, at most the bound (see chooseFiled); from
// the first floor score at which floorsAbove says every floor lies above the bound, the kinds are
// left out of the groups until a pass would read them (addSkipped). The estimates may come in
// another order than lowest floor first (a floor rounds apart from its score), so they may bound
// other kinds than that order would: every bound holds whichever, and the choice is the same.
// Gives the kinds held in the groups.
size_t RepeatedSingleAlloc::floorsOf(const CVScorer& scorer, std::vector<Group>& groups, double& bound,
                                     size_t& estimated) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  KindFloors& f = *floors_;
  double from = floorsAbove(f.lift, f.allowance, bound);
  size_t held = 0;
  for (size_t i = 0; i < f.order.size(); ++i) {
    const size_t k = f.order[i];
    if (std::isfinite(from) && f.score[k] >= from) {
      f.skipAt = i;
      f.skipAbove = bound;
      break;
    }
    if (livePos_[k] < 0) continue;
    ++held;
    const auto& m = kindMembers_[k];
    const double lo = kindFloor(scorer, m, f.score[k]);
    groups.push_back({std::isnan(lo) ? -inf : lo, inf, m.data(), m.size()});
    if (lo > bound) continue;
    const auto b = kindEstimate(scorer, m.data(), m.size());
    ++estimated;
    const OrderedWalk::Item it = OrderedWalk::item(0, b.first, b.second);
    Group& g = groups.back();
    g.lo = std::max(g.lo, it.lo);
    g.hi = it.hi;
    if (std::isfinite(g.hi) && g.hi < bound) {
      bound = g.hi;
      from = floorsAbove(f.lift, f.allowance, bound);
    }
  }
  return held;
}

void RepeatedSingleAlloc::addSkipped(const CVScorer& scorer, std::vector<Group>& groups) {
  KindFloors& f = *floors_;
  for (size_t i = f.skipAt; i < f.order.size(); ++i) {
    const size_t k = f.order[i];
    if (livePos_[k] < 0) continue;
    const auto& m = kindMembers_[k];
    const double lo = kindFloor(scorer, m, f.score[k]);
    groups.push_back({std::isnan(lo) ? -std::numeric_limits<double>::infinity() : lo,
                      std::numeric_limits<double>::infinity(), m.data(), m.size()});
  }
  f.skipAt = KindFloors::noSkip;
}

std::pair<double, double> RepeatedSingleAlloc::kindEstimate(const CVScorer& scorer, const uint32_t* m, size_t count,
                                                           CVScorer::Floor* with) const {
  // A kind's estimate is its first member's and stands for them all: the test build moves it
  // within its error of every member's exact score.
  const auto others = [&](size_t i) { return scorer.exact(&*scoredTrials_[m[i + 1]], 1); };
  return perturb::standingFor(count - 1, others, [&] {
    return with ? scorer.estimate(&*scoredTrials_[m[0]], 1, *with) : scorer.estimate(&*scoredTrials_[m[0]], 1);
  });
}

std::optional<std::pair<uint32_t, double>> RepeatedSingleAlloc::chooseFiled(const CVScorer& scorer, bool scoreNeeded) {
  // The thread's own buffers, reused from call to call (a call runs to its end before the thread
  // starts another) and emptied here, so nothing of an earlier call is read.
  thread_local std::vector<Group>& groups = perThread<std::vector<Group>>();
  thread_local std::vector<uint32_t>& memberPos = perThread<std::vector<uint32_t>>();
  thread_local std::vector<const CVScorer::Scored*>& memberScored = perThread<std::vector<const CVScorer::Scored*>>();
  thread_local std::vector<double>& scores = perThread<std::vector<double>>();
  thread_local std::vector<uint32_t>& memberAlike = perThread<std::vector<uint32_t>>();
  // Per class, the last pass that numbered it and its number there; passes are counted per
  // thread, so no earlier pass's number (of this placer or another) is taken for this one's.
  thread_local std::vector<std::pair<uint64_t, uint32_t>>& classSeen = perThread<std::vector<std::pair<uint64_t, uint32_t>>>();
  thread_local uint64_t passes = 0;
  groups.clear();
  const double bound = boundGroups(scorer, groups);
  if (groups.empty()) return std::nullopt;
  // The best trial in the stable sort by exact score over the newest-first list: the least score
  // (NaN last), the latest trial among equal ones. A group whose lower bound lies above the best
  // exact score found so far holds no better trial, and the group with the least upper bound
  // holds one at least as good as any group whose lower bound lies above that.
  // A pass needs only the groups whose lower bound reaches its limit, in no order: `better` is a
  // strict total order over (score, position), as no two groups share a member, so the best of a
  // pass is the same whatever order its members are scored in. Each pass moves its groups to the
  // front of those left; a bound is never a NaN (OrderedWalk::item).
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
    // The kinds boundGroups left out have lower bounds above skipAbove: a pass up to it reads none.
    if (floors_->skipAt != KindFloors::noSkip && (std::isnan(limit) || limit > floors_->skipAbove))
      addSkipped(scorer, groups);
    size_t end = static_cast<size_t>(
        std::partition(groups.begin() + static_cast<std::ptrdiff_t>(next), groups.end(),
                       [&](const Group& g) { return std::isnan(limit) || !(g.lo > limit); }) -
        groups.begin());
    if (end == next) break;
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
    if (!found) end = next + leastBoundFirst(groups, next, end, bound);
    // A kind's members may differ in the metrics they keep: the batch is told which share their
    // rows, by their classes numbered afresh in the order met, below the batch's size.
    size_t count = 0;
    for (size_t g = next; g < end; ++g) count += groups[g].count;
    memberPos.resize(count);
    memberScored.resize(count);
    memberAlike.resize(count);
    scores.resize(count);
    if (classSeen.size() < rowClassIds_.size()) classSeen.resize(rowClassIds_.size(), {0, 0});
    ++passes;
    uint32_t alike = 0;
    for (size_t g = next, at = 0; g < end; ++g)
      for (size_t i = 0; i < groups[g].count; ++i, ++at) {
        const uint32_t k = groups[g].members[i];
        memberPos[at] = k;
        memberScored[at] = &*scoredTrials_[k];
        if (rowClass_[k] == noClass) {
          memberAlike[at] = alike++;
          continue;
        }
        auto& [pass, number] = classSeen[rowClass_[k]];
        if (pass != passes) {
          pass = passes;
          number = alike++;
        }
        memberAlike[at] = number;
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

std::optional<std::pair<uint32_t, double>> RepeatedSingleAlloc::pick(const Container<Node>& nodes,
                                                                     const Instance& inst, bool scoreNeeded) {
  const CVScorer& scorer = scorerOf(nodes);
  placePending(nodes, inst);
  return chooseFiled(scorer, scoreNeeded);
}

}  // namespace corvel::mirdex
