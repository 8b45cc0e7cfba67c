#include "Corvel/Mirdex/Cluster/Evacuate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/PlacementKinds.hpp"
#include "Corvel/Mirdex/Cluster/StateTable.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/WorkerPool.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex {

EvacState updateEvacSolution(EvacState state, int64_t idx, const Result<EvacStep>& result) {
  auto& [nl, il, sol] = state;
  if (result.isBad()) {
    sol.esFailed.insert(sol.esFailed.begin(), {idx, result.error()});
    return state;
  }
  const auto& [nl2, il2, job] = result.value();
  const Instance& moved = il2.at(idx);
  sol.esMoved.insert(sol.esMoved.begin(), EvacMoved{idx, instancePriGroup(nl2, moved), allNodes(moved)});
  sol.esOpCodes.insert(sol.esOpCodes.begin(), job);
  nl = nl2;
  il = il2;
  return state;
}

EvacSolution reverseEvacSolution(EvacSolution sol) {
  std::reverse(sol.esMoved.begin(), sol.esMoved.end());
  std::reverse(sol.esFailed.begin(), sol.esFailed.end());
  std::reverse(sol.esOpCodes.begin(), sol.esOpCodes.end());
  return sol;
}

double groupScore(const Container<Node>& nodes, int64_t gdx) {
  std::vector<Node> members;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.group == gdx) members.push_back(n);
  });
  return compCVNodes(members);
}

namespace {

using R = Result<EvacStep>;

Container<Node> groupNodes(const Container<Node>& nodes, int64_t gdx) {
  return nodes.filter([&](const Node& n) { return n.group == gdx; });
}

// The changes of a move as the scorer takes them.
size_t changesOf(const MovedNodes& moved, std::array<CVScorer::Change, 3>& out) {
  for (size_t i = 0; i < moved.count; ++i) out[i] = {moved.nodes[i].first, &moved.nodes[i].second};
  return moved.count;
}

// True when the changed group's score surely lies above `best`: such a try cannot replace the best
// one (only a score above it is refused), so its exact score is not needed.
template <class C>
bool cannotReach(const CVScorer& scorer, const C* ch, size_t count, double best) {
  auto [est, err] = scorer.estimate(ch, count);
  return std::isfinite(est) && std::isfinite(err) && est - err > best;
}

// The chosen target's move made on containers, for the result and the job.
R relocatedTo(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
              const Instance& inst, IMove move) {
  auto r = applyMoveEx(opts.algIgnoreSoftErrors, nl, inst, move);
  if (r.isBad()) throw ProgrammingError("relocateToBestNode: the chosen move no longer applies");
  auto& [nl2, i2, pri, sec] = r.value();
  (void)pri;
  (void)sec;
  Container<Instance> il2 = il.insert(inst.idx, i2);
  Job job = iMoveToJob(nl2, il2, inst.idx, move);
  return R::ok(EvacStep{std::move(nl2), std::move(il2), std::move(job)});
}

// One target per try, each from the unchanged cluster; the group score decides and the later of
// equal outcomes wins. The group score of a try is that of the group's nodes with the moved ones
// replaced, computed without building the new cluster.
R relocateOneByOne(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
                   const Instance& inst, int64_t gdx, const std::vector<int64_t>& candidates) {
  auto mk = [&](int64_t n) { return inst.diskTemplate == DiskTemplate::DTDrbd8 ? ReplaceSecondary(n) : FailoverToAny(n); };
  const CVScorer scorer(groupNodes(nl, gdx));
  std::string failures;
  bool found = false;
  double bestScore = 0.0;
  int64_t bestNode = -1;
  Instance scratch = inst;
  MovedNodes moved;
  std::array<CVScorer::Change, 3> ch;
  for (int64_t n : candidates) {
    if (auto f = applyMoveNodes(opts.algIgnoreSoftErrors, nl, inst, scratch, mk(n), moved)) {
      if (!found) failures += " Node " + nl.at(n).name + " failed: " + show(*f) + ";";
      continue;
    }
    const size_t count = changesOf(moved, ch);
    if (found && cannotReach(scorer, ch.data(), count, bestScore)) continue;
    const double score = scorer.exact(ch.data(), count);
    if (!found || !(score > bestScore)) {
      found = true;
      bestScore = score;
      bestNode = n;
    }
  }
  if (!found) return R::bad("Can't find any good node: " + failures);
  return relocatedTo(opts, nl, il, inst, mk(bestNode));
}

// The tries that can be the lowest, with every try's estimate: a try whose score surely lies above
// another's upper bound is not the lowest and cannot be chosen (the lowest score, the later on equal
// ones, wins when no score is NaN), so it is not scored. `kept` lists the others in order, `batch`
// holds them.
struct KeptTries {
  std::vector<std::pair<double, double>> est;
  std::vector<size_t> kept;
  std::vector<CVScorer::Scored> batch;
};

KeptTries keptTries(const CVScorer& scorer, const std::vector<CVScorer::Scored>& tries) {
  KeptTries out;
  const size_t k = tries.size();
  out.est.resize(k);
  double reach = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < k; ++i) {
    out.est[i] = scorer.estimate(&tries[i], 1);
    if (std::isfinite(out.est[i].first) && std::isfinite(out.est[i].second))
      reach = std::min(reach, out.est[i].first + out.est[i].second);
  }
  for (size_t i = 0; i < k; ++i) {
    const auto [e, err] = out.est[i];
    if (std::isfinite(e) && std::isfinite(err) && e - err > reach) continue;
    out.kept.push_back(i);
    out.batch.push_back(tries[i]);
  }
  return out;
}

// The same search for a move to any target (an instance without a secondary changing primary):
// every try changes the old primary alike (it merely loses the instance) and its target, so the
// tries are single-node changes of the group with the old primary already replaced, and one
// batch scores them all, sharing the work where targets are alike, as on uniform clusters where
// every try ties. Exact: each batch score is, bit for bit, the exact score of the group with both
// nodes replaced (both are that group's compCV). None where a try could change the primary in
// another way (a target that is the primary itself) or a score is NaN (then a NaN best gives way
// to any later score and the plain walk decides).
std::optional<R> relocateToAny(const AlgorithmOptions& opts, const Container<Node>& nl,
                               const Container<Instance>& il, const Instance& inst, int64_t gdx,
                               const std::vector<int64_t>& candidates) {
  if (std::find(candidates.begin(), candidates.end(), inst.pNode) != candidates.end()) return std::nullopt;
  MoveSources sources;
  prepareSources(nl, inst, sources);
  if (!sources.pri) return std::nullopt;
  CVScorer scorer(groupNodes(nl, gdx));
  const Node& left = *sources.pri;
  // The old primary counts in the group score only as a member of the group.
  if (sources.priNode->group == gdx) {
    const CVScorer::Change leaves{inst.pNode, &left};
    if (!scorer.replace(&leaves, 1)) return std::nullopt;
  }
  std::string failures;
  Instance scratch = inst;
  MovedNodes moved;
  std::vector<CVScorer::Scored> tries;
  std::vector<int64_t> targets;
  std::vector<Node> keep;  // the tried targets' states, while scored; never moved
  keep.reserve(candidates.size());
  for (int64_t n : candidates) {
    if (auto f = applyMoveNodes(opts.algIgnoreSoftErrors, nl, inst, scratch, FailoverToAny(n), moved, &sources)) {
      if (targets.empty()) failures += " Node " + nl.at(n).name + " failed: " + show(*f) + ";";
      continue;
    }
    if (moved.count != 2 || moved.nodes[0].first != n || moved.nodes[1].first != inst.pNode) return std::nullopt;
    keep.push_back(std::move(moved.nodes[0].second));
    tries.push_back(CVScorer::scored(n, keep.back()));
    targets.push_back(n);
  }
  if (targets.empty()) return R::bad("Can't find any good node: " + failures);
  const auto [est, kept, batch] = keptTries(scorer, tries);
  std::vector<double> scores(batch.size());
  // A batch of one group's targets takes less than sharing it out among threads costs.
  scorer.exactBatchAlone(batch.data(), batch.size(), scores.data());
  bool found = false;
  double bestScore = 0.0;
  int64_t bestNode = -1;
  for (size_t b = 0; b < batch.size(); ++b) {
    if (std::isnan(scores[b])) return std::nullopt;
    if (!found || !(scores[b] > bestScore)) {
      found = true;
      bestScore = scores[b];
      bestNode = targets[kept[b]];
    }
  }
  return relocatedTo(opts, nl, il, inst, FailoverToAny(bestNode));
}

R relocateToBestNode(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
                     const Instance& inst, int64_t gdx, const std::vector<int64_t>& candidates) {
  if (inst.diskTemplate != DiskTemplate::DTDrbd8)
    if (std::optional<R> r = relocateToAny(opts, nl, il, inst, gdx, candidates)) return std::move(*r);
  return relocateOneByOne(opts, nl, il, inst, gdx, candidates);
}

R failoverDrbd(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
               const Instance& inst) {
  auto r = applyMoveEx(opts.algIgnoreSoftErrors, nl, inst, Failover());
  if (r.isBad()) return R::bad(show(r.error()));
  auto& [nl2, i2, pri, sec] = r.value();
  (void)pri;
  (void)sec;
  Container<Instance> il2 = il.insert(inst.idx, i2);
  Job job = iMoveToJob(nl2, il2, inst.idx, Failover());
  return R::ok(EvacStep{std::move(nl2), std::move(il2), std::move(job)});
}

// Folds the outcome of the next run of primaries into that of the runs before it, as one search
// over both would end: the later best replaces the earlier unless it scores higher, and the later
// failure counts until a pair is found.
template <class Outcome>
void foldOutcome(Outcome& into, const Outcome& part) {
  into.sawNaN = into.sawNaN || part.sawNaN;
  if (!into.found && part.failure) into.failure = part.failure;
  if (part.found && (!into.found || !(part.bestScore > into.bestScore))) {
    into.found = true;
    into.bestScore = part.bestScore;
    into.bestP = part.bestP;
    into.bestS = part.bestS;
  }
}

// Searches rows [0, rows) with run(from, to, outcome, caches), split into runs that worker threads
// take in turn, then folded in row order, so the result never depends on the thread count. Each
// worker keeps its own caches, so the threads share no node they count references of while they
// score. 0 threads: one per core, where the rows make it worth it. Since most primaries are passed
// over whole, a few hundred rows take milliseconds, and threads would cost more than they save.
template <class Outcome, class Caches, class Run>
Outcome searchRows(size_t rows, unsigned threads, const Run& run) {
  constexpr size_t rowsPerWorker = 256;
  const size_t workers = threads != 0 ? std::min<size_t>(threads, rows)
                                      : std::min<size_t>(workerThreads(0), rows / rowsPerWorker);
  // After a NaN score the plain order alone gives the outcome: every pair is scored then, since
  // a NaN best gives way to any later score.
  auto sequential = [&](bool floors) {
    Outcome all;
    Caches caches;
    caches.floors = floors;
    run(0, rows, all, caches);
    return all;
  };
  if (workers <= 1) {
    Outcome all = sequential(true);
    return all.sawNaN ? sequential(false) : all;
  }
  const size_t step = std::max<size_t>(1, rows / (4 * workers));
  const size_t runs = (rows + step - 1) / step;
  std::vector<Outcome> parts(runs);
  std::atomic<size_t> next{0};
  std::atomic<double> lowest{std::numeric_limits<double>::infinity()};
  WorkerPool::shared().run(static_cast<unsigned>(workers), [&] {
    Caches caches;
    caches.shared = &lowest;
    try {
      for (size_t k; (k = next.fetch_add(1)) < runs;) run(k * step, std::min(rows, (k + 1) * step), parts[k], caches);
    } catch (...) {
      next = runs;  // the search fails: the others stop early
      throw;
    }
  });
  Outcome all;
  for (const Outcome& part : parts) foldOutcome(all, part);
  return all.sawNaN ? sequential(false) : all;
}

// A node's new state in the last move, with its metric values; the failure when it refuses.
struct Trial {
  std::optional<FailMode> fail;
  std::shared_ptr<const Node> node;
  CVScorer::Scored scored{};
  static Trial of(OpResult<Node> r, int64_t idx) {
    Trial t;
    if (r.isBad()) {
      t.fail = r.error();
      return t;
    }
    t.node = std::make_shared<const Node>(std::move(r).value());
    t.scored = CVScorer::scored(idx, *t.node);
    return t;
  }
};

// The secondaries' floors of a pair search, by position in the candidate list.
struct RowFloors {
  bool on = false;
  std::vector<CVScorer::Floor> prefix, suffix;  // of the positions before j, and from j on
  std::vector<size_t> single;                   // positions scored one by one in every row
  std::vector<char> alone;                      // per position: in `single`
  std::map<int64_t, size_t> pos;                // candidate's position by node index
  std::vector<std::vector<size_t>> mirrors;     // per primary's position: secondaries mirroring it
  CVScorer::BaseStats then;                     // of the base the floors were taken on
};

// The floors of the new secondaries' trials on `common`, the base where the first two moves of
// primary p0 left the instance as `inst0`. A secondary's trial reads the primary only through the
// location score and the memory it mirrors for it, so it is that of every primary it does not
// mirror, as long as no node carries location tags.
RowFloors rowFloors(bool force, const CVScorer& common, const Instance& inst0, int64_t p0,
                    const Container<Node>& startNodes, const Instance& startInst,
                    const std::vector<int64_t>& candidates, const std::vector<const Node*>& startAt) {
  RowFloors rf;
  const size_t n = candidates.size();
  auto& pos = rf.pos;
  for (size_t j = 0; j < n; ++j)
    if (!startAt[j] || !startAt[j]->locationTags->empty() || !pos.emplace(candidates[j], j).second) return rf;
  const Node* left = startNodes.lookup(inst0.sNode);
  if (!left) return rf;
  const bool leftForced = force || left->offline;
  Instance scratch = inst0;
  scratch.pNode = p0;
  scratch.locationScore = 0;
  rf.mirrors.assign(n, {});
  rf.alone.assign(n, 0);
  std::vector<CVScorer::Floor> own(n);
  for (size_t j = 0; j < n; ++j) {
    const int64_t s = candidates[j];
    bool mirrorsP0 = false;
    for (const auto& kv : startAt[j]->peers.pairs()) {
      if (auto it = pos.find(kv.first); it != pos.end()) rf.mirrors[it->second].push_back(j);
      mirrorsP0 = mirrorsP0 || kv.first == p0;
    }
    if (mirrorsP0 || s == p0 || s == startInst.sNode || s == startInst.pNode || s == inst0.sNode) {
      rf.single.push_back(j);
      rf.alone[j] = 1;
      continue;
    }
    scratch.sNode = s;
    // A refused trial fails the pair in every row: nothing to bound.
    Trial t = Trial::of(addSecExEx(false, leftForced, *startAt[j], scratch, p0), s);
    if (!t.fail) common.estimate(&t.scored, 1, own[j]);
  }
  rf.prefix.assign(n + 1, CVScorer::Floor());
  rf.suffix.assign(n + 1, CVScorer::Floor());
  for (size_t j = 0; j < n; ++j) rf.prefix[j + 1] = CVScorer::merged(rf.prefix[j], own[j]);
  for (size_t j = n; j-- > 0;) rf.suffix[j] = CVScorer::merged(own[j], rf.suffix[j + 1]);
  rf.then = common.baseStats();
  rf.on = true;
  return rf;
}

// A new primary p and secondary s for a drbd instance: secondary to p, fail over to p, secondary
// to s. The first two moves depend on p alone, so they are made once per p.
class PairSearch {
 public:
  PairSearch(const AlgorithmOptions& opts, const Container<Node>& nl, const Instance& inst, int64_t gdx,
             const std::vector<int64_t>& candidates);
  PairSearch(const PairSearch&) = delete;
  PairSearch& operator=(const PairSearch&) = delete;
  // The best pair's moves made on the cluster, or why none was found.
  R result(const Container<Instance>& il, unsigned threads) const;

 private:
  // The best pair of a run of primaries, as a search over that run alone finds it.
  struct Outcome {
    bool found = false;
    bool sawNaN = false;  // a NaN score: the best of the whole list no longer follows from the runs'
    double bestScore = 0.0;
    int64_t bestP = -1, bestS = -1;
    std::optional<std::string> failure;  // the last failure before the first success
  };
  // Trial caches of one thread; they depend on the pair alone, never on the runs it searched before.
  struct Caches {
    MovedNodes moved;
    MoveSources sources;
    // Few location scores occur, so a list searched in turn beats a tree.
    std::vector<std::pair<int64_t, Trial>> priTrials;             // by location score, for the current p
    std::vector<std::vector<std::pair<int64_t, Trial>>> secTrials;  // by s's position, then location score
    bool floors = true;                  // false: score every pair, as after a NaN score
    std::optional<CVScorer> rowScorer;   // on the common base with the primary rowP's trial
    int64_t rowP = -1;                   // none yet: rowScorer is on the common base
    std::shared_ptr<const Node> rowNode;  // that trial's node, alive while rowScorer holds it
    std::vector<size_t> rowList;         // the positions a passed-over row still scores
    std::atomic<double>* shared = nullptr;  // the lowest score any worker's run has found
  };
  // The cluster the pairs start from: the instance failed over first where its primary is offline.
  struct Start {
    std::vector<IMove> done;
    std::optional<std::string> failure;
    Container<Node> nodes;
    Instance inst;
  };
  // What the first two moves of primary p left, read by each of p's pairs.
  struct Row {
    int64_t p = -1;
    size_t at = 0;  // p's position in the candidates
    const Container<Node>* nl2 = nullptr;
    const Instance* i2 = nullptr;
    std::array<int64_t, 3> firstIdx{};  // the nodes the first two moves changed
    size_t firstCount = 0;
    Instance scratch;
    bool fast = false;  // the instance's sources are known: p's and s's trials are taken apart
    const Node* pNow = nullptr;
    bool leftForced = false;
    std::array<CVScorer::Scored, 4> sc{};  // the fixed nodes' values, then s's and p's
    size_t fixedCount = 0;
    const CVScorer* against = nullptr;
    const std::vector<size_t>* only = nullptr;  // the positions left to score, or all
  };

  static Start startOf(bool force, const Container<Node>& nl, const Instance& inst);
  size_t fixedOf(int64_t p, const Container<Node>& nl2, const Instance& i2, const MoveSources& src,
                 std::array<CVScorer::Scored, 4>& out) const;
  void takeCommonBase();
  bool sameFixed(const std::array<CVScorer::Scored, 4>& f, size_t n) const;
  static Trial& cached(std::vector<std::pair<int64_t, Trial>>& list, int64_t loc, const auto& make);
  static double limitOf(const Outcome& S, const Caches& C);
  static void publish(const Caches& C, double score);
  bool passRow(const Row& row, const Outcome& S, Caches& C) const;
  void run(size_t from, size_t to, Outcome& S, Caches& C) const;
  void searchRow(size_t at, Outcome& S, Caches& C) const;
  void pairOnStart(Row& row, size_t j, Outcome& S, Caches& C) const;
  void pairByMoves(Row& row, int64_t s, Outcome& S, Caches& C) const;
  static void consider(const Row& row, int64_t s, double score, Outcome& S, const Caches& C);
  R redo(const Container<Instance>& il, int64_t bestP, int64_t bestS) const;

  const bool force_;
  const int64_t idx_;
  const int64_t gdx_;
  const std::vector<int64_t>& candidates_;
  const Start start_;
  // Every pair is scored against the start: it differs from it in at most four nodes (the old
  // secondary, the old primary, p and s).
  const CVScorer scorer_;
  // The nodes a pair changes besides p and s as the first primary that gets through two moves
  // leaves them, in a base of their own: a pair whose primary leaves them alike changes only its
  // two nodes there; any other is scored against the start.
  std::array<CVScorer::Scored, 4> common_{};
  size_t commonCount_ = 0;
  std::vector<std::shared_ptr<const Node>> commonKeep_;
  Container<Node> commonNodes_;
  std::optional<CVScorer> commonScorer_;
  std::optional<Instance> commonInst_;  // the instance after that primary's two moves
  int64_t commonP_ = -1;
  // The candidates' nodes before the pair's moves. The first two moves change only the nodes of the
  // instance (its old nodes and p), so any other s is this node still when the last move starts.
  std::vector<const Node*> startAt_;
  // A floor per primary, to pass over the pairs of a primary all at once. A pair that scores
  // against the common base is that base with s and p replaced; taken on the base with only p
  // replaced, it changes s alone. So the floors of the secondaries' trials on the common base,
  // carried to the base with p's trial, bound every pair of p from below. p itself is left out of
  // them (prefix and suffix floors), as are the nodes the first two moves change and the
  // secondaries that mirror a primary, whose trials depend on it: those pairs are scored one by
  // one. Location scores vary by pair when nodes carry location tags, so then no floor is taken.
  RowFloors rf_;
};

PairSearch::PairSearch(const AlgorithmOptions& opts, const Container<Node>& nl, const Instance& inst, int64_t gdx,
                       const std::vector<int64_t>& candidates)
    : force_(opts.algIgnoreSoftErrors),
      idx_(inst.idx),
      gdx_(gdx),
      candidates_(candidates),
      start_(startOf(force_, nl, inst)),
      scorer_(groupNodes(start_.nodes, gdx)),
      startAt_(candidates.size(), nullptr) {
  if (!start_.failure) takeCommonBase();
  for (size_t j = 0; j < candidates.size(); ++j) startAt_[j] = start_.nodes.lookup(candidates[j]);
  if (commonScorer_ && candidates.size() > 2)
    rf_ = rowFloors(force_, *commonScorer_, *commonInst_, commonP_, start_.nodes, start_.inst, candidates, startAt_);
}

PairSearch::Start PairSearch::startOf(bool force, const Container<Node>& nl, const Instance& inst) {
  Start s{{}, std::nullopt, nl, inst};
  if (nl.at(inst.pNode).offline) {
    auto r = applyMoveEx(force, nl, inst, Failover());
    if (r.isBad()) {
      s.failure = "Allocation failed: Failing over to the secondary: " + show(r.error());
    } else {
      s.nodes = std::get<0>(r.value());
      s.inst = std::get<1>(r.value());
      s.done.push_back(Failover());
    }
  }
  return s;
}

// The nodes a pair changes besides p and s (the old primary after the last move, the old
// secondary after the first), as primary `p` leaves them.
size_t PairSearch::fixedOf(int64_t p, const Container<Node>& nl2, const Instance& i2, const MoveSources& src,
                           std::array<CVScorer::Scored, 4>& out) const {
  size_t n = 0;
  out[n++] = CVScorer::scored(i2.sNode, *src.sec);
  for (int64_t idx : {start_.inst.sNode, start_.inst.pNode})
    if (idx != p && idx != i2.sNode && nl2.lookupPtr(idx) != start_.nodes.lookupPtr(idx) &&
        std::none_of(out.begin(), out.begin() + n, [&](const CVScorer::Scored& x) { return x.idx == idx; }))
      out[n++] = CVScorer::scored(idx, nl2.at(idx));
  return n;
}

void PairSearch::takeCommonBase() {
  for (int64_t p : candidates_) {
    auto r1 = applyMoveEx(force_, start_.nodes, start_.inst, ReplaceSecondary(p));
    if (r1.isBad()) continue;
    auto r2 = applyMoveEx(force_, std::get<0>(r1.value()), std::get<1>(r1.value()), Failover());
    if (r2.isBad()) continue;
    const auto& [nl2, i2, pri, sec] = r2.value();
    MoveSources src;
    prepareSources(nl2, i2, src);
    if (!src.pri || !src.sec) break;
    commonCount_ = fixedOf(p, nl2, i2, src, common_);
    // Kept alive here, so that the scored values' per-key counts outlive this primary's trial.
    commonKeep_.assign(commonCount_, nullptr);
    commonKeep_[0] = std::make_shared<const Node>(*src.sec);
    for (size_t k = 1; k < commonCount_; ++k) commonKeep_[k] = nl2.lookupPtr(common_[k].idx);
    commonNodes_ = start_.nodes;
    for (size_t k = 0; k < commonCount_; ++k) {
      commonNodes_ = commonNodes_.insertPtr(common_[k].idx, commonKeep_[k]);
      common_[k] = CVScorer::scored(common_[k].idx, *commonKeep_[k]);
    }
    commonNodes_ = groupNodes(commonNodes_, gdx_);
    commonScorer_.emplace(commonNodes_);
    commonInst_ = i2;
    commonP_ = p;
    break;
  }
}

bool PairSearch::sameFixed(const std::array<CVScorer::Scored, 4>& f, size_t n) const {
  if (!commonScorer_ || n != commonCount_) return false;
  for (size_t k = 0; k < n; ++k)
    if (f[k].idx != common_[k].idx || *f[k].instanceMap != *common_[k].instanceMap ||
        std::memcmp(f[k].vals.data(), common_[k].vals.data(), sizeof f[k].vals) != 0)
      return false;
  return true;
}

Trial& PairSearch::cached(std::vector<std::pair<int64_t, Trial>>& list, int64_t loc, const auto& make) {
  for (auto& [l, t] : list)
    if (l == loc) return t;
  list.emplace_back(loc, make());
  return list.back().second;
}

// The score above which a pair cannot be chosen: this run's best, or a lower score another run
// found. Only a pair of the lowest score can be chosen, and that is never above any pair's score.
double PairSearch::limitOf(const Outcome& S, const Caches& C) {
  double limit = S.found ? S.bestScore : std::numeric_limits<double>::infinity();
  if (C.shared) limit = std::min(limit, C.shared->load(std::memory_order_relaxed));
  return limit;
}

void PairSearch::publish(const Caches& C, double score) {
  if (C.shared) lowerTo(*C.shared, score);
}

// Whether every pair of the row's primary inside the floors scores above the best.
bool PairSearch::passRow(const Row& row, const Outcome& S, Caches& C) const {
  const int64_t p = row.p;
  const Instance& i2 = *row.i2;
  // The nodes the moves change besides p must be scored one by one: the floors assume them unchanged.
  auto outside = [&](int64_t idx) {
    auto it = rf_.pos.find(idx);
    return idx == p || it == rf_.pos.end() || rf_.alone[it->second];
  };
  // Before any pair is found nothing can be passed over, and the floor is not worth its base.
  const double limit = limitOf(S, C);
  if (!(limit < std::numeric_limits<double>::infinity())) return false;
  if (!outside(i2.sNode)) return false;
  for (size_t k = 0; k < row.firstCount; ++k)
    if (!outside(row.firstIdx[k])) return false;
  const Node* before = commonNodes_.lookup(p);
  if (!before) return false;
  Instance scratch = i2;
  scratch.pNode = p;
  scratch.locationScore = 0;
  const Trial& pt = cached(C.priTrials, 0, [&] { return Trial::of(addPriEx(true, *C.sources.pri, scratch), p); });
  if (pt.fail || pt.node->offline != before->offline) return false;
  // The scorer moves from the last primary's base to p's: the last primary back as the common
  // base has it, and p's trial in.
  if (!C.rowScorer) C.rowScorer.emplace(commonNodes_);
  std::array<CVScorer::Change, 2> swap;
  size_t swaps = 0;
  if (C.rowP >= 0 && C.rowP != p) swap[swaps++] = {C.rowP, commonNodes_.lookup(C.rowP)};
  swap[swaps++] = {p, pt.node.get()};
  if (!C.rowScorer->replace(swap.data(), swaps)) return false;
  C.rowP = p;
  C.rowNode = pt.node;
  const CVScorer::Floor f = C.rowScorer->carry(CVScorer::merged(rf_.prefix[row.at], rf_.suffix[row.at + 1]), rf_.then);
  return f.usable && f.score > limit;
}

void PairSearch::run(size_t from, size_t to, Outcome& S, Caches& C) const {
  for (size_t at = from; at < to; ++at) searchRow(at, S, C);
}

// The pairs of the primary at position `at`.
void PairSearch::searchRow(size_t at, Outcome& S, Caches& C) const {
  const int64_t p = candidates_[at];
  // Whether any s follows p decides whether p's failure counts as a pair's.
  bool anyPair = std::any_of(candidates_.begin(), candidates_.end(), [&](int64_t s) { return s != p; });
  if (!anyPair) return;
  if (start_.failure) {
    if (!S.found) S.failure = *start_.failure;
    return;
  }
  auto r1 = applyMoveEx(force_, start_.nodes, start_.inst, ReplaceSecondary(p));
  if (r1.isBad()) {
    if (!S.found) S.failure = "Allocation failed: Changing secondary to new primary: " + show(r1.error());
    return;
  }
  auto r2 = applyMoveEx(force_, std::get<0>(r1.value()), std::get<1>(r1.value()), Failover());
  if (r2.isBad()) {
    if (!S.found) S.failure = "Allocation failed: Failing over to new primary: " + show(r2.error());
    return;
  }
  Row row;
  row.p = p;
  row.at = at;
  row.nl2 = &std::get<0>(r2.value());
  row.i2 = &std::get<1>(r2.value());
  const Container<Node>& nl2 = *row.nl2;
  const Instance& i2 = *row.i2;
  for (int64_t idx : {int64_t{start_.inst.sNode}, int64_t{start_.inst.pNode}, p})
    if (std::find(row.firstIdx.begin(), row.firstIdx.begin() + row.firstCount, idx) ==
            row.firstIdx.begin() + row.firstCount &&
        nl2.lookupPtr(idx) != start_.nodes.lookupPtr(idx))
      row.firstIdx[row.firstCount++] = idx;
  prepareSources(nl2, i2, C.sources);
  row.scratch = i2;
  // The last move puts the instance on s as secondary, keeps it on p as primary and takes it off
  // the current secondary (the same node for every pair). The new states of p and s read the
  // other one only through the location score the pair gives, and s's also through the memory
  // it already mirrors for p: they are taken once per location score, for s per p only when it
  // mirrors memory for p.
  row.fast = C.sources.pri && C.sources.sec;
  row.pNow = &nl2.at(p);
  row.leftForced = force_ || nl2.at(i2.sNode).offline;
  C.priTrials.clear();
  row.against = &scorer_;
  if (row.fast) {
    row.fixedCount = fixedOf(p, nl2, i2, C.sources, row.sc);
    if (sameFixed(row.sc, row.fixedCount)) {
      row.against = &*commonScorer_;
      row.fixedCount = 0;
    }
  }
  // When p's floor lies above the best score, only the pairs outside the floors can win.
  if (C.floors && rf_.on && row.against == &*commonScorer_ && passRow(row, S, C)) {
    C.rowList.clear();
    std::set_union(rf_.single.begin(), rf_.single.end(), rf_.mirrors[at].begin(), rf_.mirrors[at].end(),
                   std::back_inserter(C.rowList));
    row.only = &C.rowList;
  }
  const size_t scan = row.only ? row.only->size() : candidates_.size();
  for (size_t jj = 0; jj < scan; ++jj) {
    const size_t j = row.only ? (*row.only)[jj] : jj;
    const int64_t s = candidates_[j];
    if (s == p) continue;
    const bool moved1 =
        std::find(row.firstIdx.begin(), row.firstIdx.begin() + row.firstCount, s) != row.firstIdx.begin() + row.firstCount;
    if (row.fast && !moved1 && s != i2.sNode && startAt_[j])
      pairOnStart(row, j, S, C);
    else
      pairByMoves(row, s, S, C);
  }
}

// A pair whose secondary the first two moves left as it started: its trial and p's, each kept
// per location score.
void PairSearch::pairOnStart(Row& row, size_t j, Outcome& S, Caches& C) const {
  const int64_t p = row.p, s = candidates_[j];
  const Node& sNow = *startAt_[j];
  const int64_t loc = commonLocationTags(*row.pNow, sNow);
  Instance& scratch = row.scratch;
  scratch.pNode = p;
  scratch.sNode = s;
  scratch.locationScore = loc;
  const auto& peers = sNow.peers.pairs();
  const bool mirrorsP = std::any_of(peers.begin(), peers.end(), [&](const auto& kv) { return kv.first == p; });
  Trial own;
  Trial* st = &own;
  if (mirrorsP) {
    own = Trial::of(addSecExEx(false, row.leftForced, sNow, scratch, p), s);
  } else {
    if (C.secTrials.size() != candidates_.size()) C.secTrials.resize(candidates_.size());
    st = &cached(C.secTrials[j], loc, [&] { return Trial::of(addSecExEx(false, row.leftForced, sNow, scratch, p), s); });
  }
  std::optional<FailMode> f = st->fail;
  const Trial* pt = nullptr;
  if (!f) {
    pt = &cached(C.priTrials, loc, [&] { return Trial::of(addPriEx(true, *C.sources.pri, scratch), p); });
    f = pt->fail;
  }
  if (f) {
    if (!S.found) S.failure = "Allocation failed: Changing secondary to final secondary: " + show(*f);
    return;
  }
  size_t count = row.fixedCount;
  row.sc[count++] = st->scored;
  row.sc[count++] = pt->scored;
  if (cannotReach(*row.against, row.sc.data(), count, limitOf(S, C))) return;
  const double score = row.against->exact(row.sc.data(), count);
  consider(row, s, score, S, C);
}

// Any other pair: its last move made on the nodes the first two left, scored against the start.
void PairSearch::pairByMoves(Row& row, int64_t s, Outcome& S, Caches& C) const {
  const Container<Node>& nl2 = *row.nl2;
  const Instance& i2 = *row.i2;
  if (auto f = applyMoveNodes(force_, nl2, i2, row.scratch, ReplaceSecondary(s), C.moved, &C.sources)) {
    if (!S.found) S.failure = "Allocation failed: Changing secondary to final secondary: " + show(*f);
    return;
  }
  std::array<CVScorer::Change, 4> ch;
  size_t count = 0;
  for (size_t k = 0; k < C.moved.count; ++k) {
    const int64_t idx = C.moved.nodes[k].first;
    const Node* now = &C.moved.nodes[k].second;
    if (static_cast<int>(k) == C.moved.fixed) now = idx == i2.pNode ? &*C.sources.pri : &*C.sources.sec;
    ch[count++] = {idx, now};
  }
  for (size_t k = 0; k < row.firstCount; ++k) {
    bool later = false;
    for (size_t j = 0; j < C.moved.count; ++j) later = later || C.moved.nodes[j].first == row.firstIdx[k];
    if (!later) ch[count++] = {row.firstIdx[k], nl2.lookup(row.firstIdx[k])};
  }
  if (cannotReach(scorer_, ch.data(), count, limitOf(S, C))) return;
  const double score = scorer_.exact(ch.data(), count);
  consider(row, s, score, S, C);
}

// A later pair with an equal score wins, as in the plain search.
void PairSearch::consider(const Row& row, int64_t s, double score, Outcome& S, const Caches& C) {
  S.sawNaN = S.sawNaN || std::isnan(score);
  if (!S.found || !(score > S.bestScore)) {
    S.found = true;
    S.bestScore = score;
    S.bestP = row.p;
    S.bestS = s;
    publish(C, score);
  }
}

R PairSearch::result(const Container<Instance>& il, unsigned threads) const {
  const Outcome S = searchRows<Outcome, Caches>(
      candidates_.size(), threads, [this](size_t from, size_t to, Outcome& O, Caches& C) { run(from, to, O, C); });
  if (!S.found) return R::bad("Can't find any good nodes for relocation: " + S.failure.value_or("no nodes available"));
  return redo(il, S.bestP, S.bestS);
}

// The chosen pair's moves made again, on containers for the result and the job.
R PairSearch::redo(const Container<Instance>& il, int64_t bestP, int64_t bestS) const {
  std::vector<IMove> moves = start_.done;
  moves.push_back(ReplaceSecondary(bestP));
  moves.push_back(Failover());
  moves.push_back(ReplaceSecondary(bestS));
  Container<Node> cur = start_.nodes;
  Instance ci = start_.inst;
  for (size_t k = start_.done.size(); k < moves.size(); ++k) {
    auto r = applyMoveEx(force_, cur, ci, moves[k]);
    if (r.isBad()) throw ProgrammingError("pairSearch: the chosen moves no longer apply");
    cur = std::get<0>(r.value());
    ci = std::get<1>(r.value());
  }
  Container<Instance> il4 = il.insert(idx_, ci);
  Job job;
  for (const IMove& m : moves) {
    Job part = iMoveToJob(cur, il4, idx_, m);
    job.insert(job.end(), part.begin(), part.end());
  }
  return R::ok(EvacStep{std::move(cur), std::move(il4), std::move(job)});
}

R pairSearch(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
             const Instance& inst, int64_t gdx, const std::vector<int64_t>& candidates, unsigned threads) {
  const PairSearch search(opts, nl, inst, gdx, candidates);
  return search.result(il, threads);
}

}  // namespace

Result<EvacStep> nodeEvacInstance(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, EvacMode mode, const Instance& inst,
                                  int64_t gdx, const std::vector<int64_t>& candidates) {
  return nodeEvacInstance(opts, nodes, instances, mode, inst, gdx, candidates, 0);
}

Result<EvacStep> nodeEvacInstance(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, EvacMode mode, const Instance& inst,
                                  int64_t gdx, const std::vector<int64_t>& candidates, unsigned threads) {
  switch (inst.diskTemplate) {
    case DiskTemplate::DTFile:
      return R::bad("Instances of type file cannot be relocated");
    case DiskTemplate::DTPlain:
      return R::bad("Instances of type plain cannot be relocated");
    case DiskTemplate::DTDrbd8:
      switch (mode) {
        case EvacMode::ChangePrimary:
          return failoverDrbd(opts, nodes, instances, inst);
        case EvacMode::ChangeSecondary:
          return relocateToBestNode(opts, nodes, instances, inst, gdx, candidates);
        case EvacMode::ChangeAll:
          return pairSearch(opts, nodes, instances, inst, gdx, candidates, threads);
      }
      break;
    default:
      if (mode == EvacMode::ChangeSecondary)
        return R::bad("Instances with disk template '" + diskTemplateToRaw(inst.diskTemplate) +
                      "' can't execute change secondary");
      return relocateToBestNode(opts, nodes, instances, inst, gdx, candidates);
  }
  throw ProgrammingError("nodeEvacInstance: unknown evacuation mode");
}

EvacRelocator::EvacRelocator(const AlgorithmOptions& opts, int64_t gdx, std::vector<int64_t> candidates)
    : opts_(opts), gdx_(gdx), candidates_(std::move(candidates)) {}

bool EvacRelocator::general(Container<Node>& nl, Container<Instance>& il, const Instance& inst) {
  auto r = nodeEvacInstance(opts_, nl, il, EvacMode::ChangePrimary, inst, gdx_, candidates_);
  if (r.isBad()) return false;
  nl = std::move(std::get<0>(r.value()));
  il = std::move(std::get<1>(r.value()));
  return true;
}

namespace {

// Where nl keeps the layout of the cluster the carried scorer scores and no node changed its group,
// nl's group is the scorer's with the nodes stored anew there replaced: replace then equals the
// rebase to the filtered group (so a fresh scorer's), without filtering or walking the cluster.
// False, with the scorer as it was, otherwise.
bool replaceStored(CarriedScorer& carried, const Container<Node>& nl) {
  std::vector<CVScorer::Change> to;
  bool sameGroups = true;
  const bool laidAlike = nl.forEachStoredSince(carried.nodes, [&](int64_t k, const Node& was, const Node& now) {
    sameGroups = sameGroups && was.group == now.group;
    if (now.group == carried.gdx) to.push_back({k, &now});
  });
  if (!laidAlike || !sameGroups) return false;
  return to.empty() || carried.scorer->replace(to.data(), to.size());
}

}  // namespace

CVScorer& CarriedScorer::of(const Container<Node>& nl, int64_t g) {
  if (scorer && gdx == g && nodes.sameCells(nl)) return *scorer;
  // rebase equals a fresh scorer of its base, and `nodes` keeps the old base's nodes alive while
  // it compares them.
  const bool carry = scorer && gdx == g;
  if (g == wholeCluster) {
    if (carry)
      scorer->rebase(nl, nodes);
    else
      scorer.emplace(nl);
  } else if (!(carry && replaceStored(*this, nl))) {
    const Container<Node> group = groupNodes(nl, g);
    if (carry)
      scorer->rebase(group);
    else
      scorer.emplace(group);
  }
  gdx = g;
  nodes = nl;
  return *scorer;
}

namespace {

// The group scorer of the shared relocations, kept on each thread.
CarriedScorer& carriedScorer() {
  thread_local CarriedScorer& carried = perThread<CarriedScorer>();
  return carried;
}

}  // namespace

namespace {

// What a target state makes of the failover of an instance without exclusion tags, kept on each
// thread: the draft placement, the move's whole change of the target, reads of the target only its
// state and of the instance only its placement form (all but who it is and where it lives, which a
// placement reads only to list it, and lists are scored by their lengths), so a state met again
// with an instance of the same form and the same force takes it or refuses it alike and holds the
// same values after. Each entry pins its state, so its address names no other state meanwhile.
class FailoverTakes {
 public:
  static constexpr int32_t refuses = -1;
  // Targets of one kind hold the same metric values before and after the move and the same
  // offline flag; a draft's exclusion counts are its target's, which the scorer holds too.
  using Kind = MetricChange;
  // Forgets what grew too large for a cluster of `nodes` nodes; numbers given before a call mean
  // nothing after it, so it is called only before a search takes any. A relocation over a group
  // asks an entry of every member for the instance's form, so the entries are sized by the
  // cluster: a table cleared every few relocations would draft nearly every target again. Past
  // that size the entries of states no cluster holds any more go first (they are never asked
  // again: a state is found by its address, which its pin keeps from being reused); only where
  // the live ones alone fill most of the table is it cleared.
  void trim(size_t nodes) {
    const size_t maxForms = caps_.forms ? caps_.forms : mostForms;
    const size_t maxEntries = caps_.entries ? caps_.entries : std::max(minEntries, entriesPerNode * nodes);
    const size_t maxKinds = caps_.kinds ? caps_.kinds : std::max(minKinds, kindsPerNode * nodes);
    if (forms_.size() > maxForms || kinds_.size() > maxKinds) {
      forms_.clear();
      entries_.clear();
      byKey_.clear();
      kinds_.clear();
      ++generation_;
    } else if (entries_.size() > maxEntries) {
      // The kinds stay: numbers keep their meaning. A count read while another thread copies or
      // drops a pin may be stale; it only decides what is kept of a memo.
      entries_.keepIf([](const std::shared_ptr<const Node>& pin, const Number&) { return pin.use_count() > 1; });
      if (entries_.size() > maxEntries / 2) entries_.clear();
    }
  }
  size_t formOf(const Instance& inst, bool force) { return 2 * forms_.of(inst) + (force ? 1 : 0); }
  // The kind of the target after taking `inst` (of form number `form`), or refuses.
  int32_t kindOf(const std::shared_ptr<const Node>& t, size_t form, const Instance& inst, bool force) {
    auto [entry, added] = entries_.findOrAdd(t, form);
    if (!added) return *entry;
    // Nothing below adds to the table, so `entry` stays valid.
    NodeDraft took;
    if (addPriInto(force, *t, inst, took)) return *entry = refuses;
    Kind key;
    nodeMetricValues(*t, key.pre);
    nodeMetricValues(took, key.post);
    key.offline = t->offline;
    auto [k, fresh] = byKey_.try_emplace(key, static_cast<int32_t>(kinds_.size()));
    if (fresh) kinds_.push_back(&k->first);
    return *entry = k->second;
  }
  const Kind& kind(int32_t k) const { return *kinds_[static_cast<size_t>(k)]; }
  size_t kinds() const { return kinds_.size(); }
  // Gives back every entry, its pin and the kinds, room and all, making no table of full size
  // meanwhile (it is called at a run's end, when the run holds the most); the table grows again
  // as entries come. As after trim's clear, numbers mean nothing after it, so it too is called
  // only where no search holds any.
  void forget() {
    forms_ = PlacementForms();
    entries_ = Entries();
    std::unordered_map<Kind, int32_t, MetricChangeHash>().swap(byKey_);
    std::vector<const Kind*>().swap(kinds_);
    ++generation_;
  }
  // Moves whenever form and kind numbers lose their meaning.
  uint64_t generation() const { return generation_; }
  // For tests: the most forms, entries and kinds kept (0: the sizes above).
  struct Caps {
    size_t forms = 0, entries = 0, kinds = 0;
  };
  void cap(const Caps& caps) { caps_ = caps; }

 private:
  static constexpr size_t mostForms = 64, minEntries = size_t{1} << 14, minKinds = size_t{1} << 12;
  // Room for every member's entry in a few dozen forms, and for the kinds of as many.
  static constexpr size_t entriesPerNode = 32, kindsPerNode = 16;
  // An entry's kind number; none yet (-2) when just added.
  struct Number {
    int32_t value = -2;
    operator int32_t() const { return value; }
    Number& operator=(int32_t v) {
      value = v;
      return *this;
    }
  };
  uint64_t generation_ = 0;
  Caps caps_;
  PlacementForms forms_;
  // Form numbers stay below 2 * mostForms (or the cap's forms), far within 32 bits.
  using Entries = StateTable<Node, Number, uint32_t>;
  Entries entries_{minEntries};
  // Each kind is held once, as its key: a map's keys stay in place however it grows, and the two
  // are cleared together.
  std::unordered_map<Kind, int32_t, MetricChangeHash> byKey_;
  std::vector<const Kind*> kinds_;
};

FailoverTakes& failoverTakes() {
  thread_local FailoverTakes& takes = perThread<FailoverTakes>();
  return takes;
}

// The kinds of the nodes of the cluster last searched for a form, by node index, kept per form on
// each thread: the clusters of one check's relocations differ in a few nodes, and a node whose
// cell is the same in both is the same state, of the same kind; an evacuation relocates
// instances of a few forms in turn, each form finding its own list where it left it.
struct KindsByIndex {
  static constexpr int32_t unknown = -2;
  Container<Node> nl;  // pins the nodes whose counts are listed
  uint64_t generation = 0;
  bool valid = false;
  std::vector<int32_t> kind;  // per node index, refuses also where no node is there
  std::vector<const std::map<std::pair<std::string, std::string>, int64_t>*> counts;
};

std::vector<KindsByIndex>& kindsByForm() {
  thread_local std::vector<KindsByIndex>& kinds = perThread<std::vector<KindsByIndex>>();
  return kinds;
}

KindsByIndex& kindsByIndex(size_t form) {
  std::vector<KindsByIndex>& all = kindsByForm();
  if (form >= all.size()) all.resize(form + 1);
  return all[form];
}

}  // namespace

void forgetRelocationKinds() {
  failoverTakes().forget();
  std::vector<KindsByIndex>().swap(kindsByForm());
}

void capRelocationKinds(size_t forms, size_t entries, size_t kinds) {
  failoverTakes().cap({forms, entries, kinds});
}

namespace {

// keptTries over the failovers of an instance without exclusion tags to every candidate: the tries
// that can be the lowest into `tries` and `targets`, in candidate order; `loneFinite`: whether one
// alone is kept, with a finite estimate. False where no candidate takes the instance. A target
// takes it unless the primary's migration tags refuse it (empty ones never do) or its draft
// placement fails, as in the move, which changes just the target and the old primary. A single
// change's estimate reads of the changed node only its values before and after and its offline
// flag (a draft's location-exclusion counts are its target's, which the scorer holds too, so they
// never count as changed), and of the scorer only its statistics and that node's row, its own
// values: every target of a kind has the estimate of the kind's first, taken once, and the kept
// tries are keptTries' own, in the same order.
bool keptByKind(const CVScorer& scorer, const Container<Node>& nl, const Instance& inst, const Node& pri, bool force,
                const std::vector<int64_t>& candidates, std::vector<CVScorer::Scored>& tries,
                std::vector<int64_t>& targets, bool& loneFinite) {
  loneFinite = false;
  tries.clear();
  targets.clear();
  FailoverTakes& ft = failoverTakes();
  ft.trim(nl.size());
  const bool fP = force || pri.offline;
  const size_t form = ft.formOf(inst, fP);
  const bool tagged = !pri.migTags->empty();
  struct Took {
    int64_t n;
    int32_t kind;
    const std::map<std::pair<std::string, std::string>, int64_t>* counts;
  };
  thread_local std::vector<Took>& took = perThread<std::vector<Took>>();
  thread_local std::vector<size_t>& callAt = perThread<std::vector<size_t>>();  // per kind, its position in `est` this call, or none
  thread_local std::vector<std::pair<double, double>>& est = perThread<std::vector<std::pair<double, double>>>();
  thread_local std::vector<int32_t>& seen = perThread<std::vector<int32_t>>();
  constexpr size_t none = std::numeric_limits<size_t>::max();
  took.clear();
  est.clear();
  seen.clear();
  // Indices far beyond the cluster's size are looked up as they come instead of listed.
  const int64_t listed = 4 * static_cast<int64_t>(nl.size()) + 64;
  KindsByIndex& bi = kindsByIndex(form);
  bool carried = bi.valid && bi.generation == ft.generation();
  if (carried)
    carried = nl.forEachStoredSince(bi.nl, [&](int64_t k, const Node&, const Node&) {
      if (k >= 0 && static_cast<size_t>(k) < bi.kind.size()) bi.kind[static_cast<size_t>(k)] = KindsByIndex::unknown;
    });
  if (!carried) std::fill(bi.kind.begin(), bi.kind.end(), KindsByIndex::unknown);
  bi.nl = nl;
  bi.generation = ft.generation();
  bi.valid = true;
  for (int64_t n : candidates) {
    int32_t k = FailoverTakes::refuses;
    const std::map<std::pair<std::string, std::string>, int64_t>* counts = nullptr;
    if (n >= 0 && n < listed) {
      const size_t at = static_cast<size_t>(n);
      if (at >= bi.kind.size()) {
        bi.kind.resize(at + 1, KindsByIndex::unknown);
        bi.counts.resize(at + 1, nullptr);
      }
      if (bi.kind[at] == KindsByIndex::unknown) {
        const std::shared_ptr<const Node> t = nl.lookupPtr(n);
        bi.kind[at] = t ? ft.kindOf(t, form, inst, fP) : FailoverTakes::refuses;
        bi.counts[at] = t ? &*t->instanceMap : nullptr;
      }
      k = bi.kind[at];
      counts = bi.counts[at];
    } else if (const std::shared_ptr<const Node> t = nl.lookupPtr(n)) {
      k = ft.kindOf(t, form, inst, fP);
      counts = &*t->instanceMap;
    }
    if (k == FailoverTakes::refuses) continue;
    if (tagged && checkMigration(pri, nl.at(n)).isBad()) continue;
    took.push_back({n, k, counts});
  }
  if (callAt.size() < ft.kinds()) callAt.resize(ft.kinds(), none);
  for (const Took& w : took) {
    size_t& at = callAt[static_cast<size_t>(w.kind)];
    if (at != none) continue;
    at = est.size();
    seen.push_back(w.kind);
    const CVScorer::Scored first{w.n, ft.kind(w.kind).post, w.counts};
    est.push_back(scorer.estimate(&first, 1));
  }
  double reach = std::numeric_limits<double>::infinity();
  for (const auto& [e, err] : est)
    if (std::isfinite(e) && std::isfinite(err)) reach = std::min(reach, e + err);
  for (const Took& w : took) {
    const auto [e, err] = est[callAt[static_cast<size_t>(w.kind)]];
    if (std::isfinite(e) && std::isfinite(err) && e - err > reach) continue;
    tries.push_back(CVScorer::Scored{w.n, ft.kind(w.kind).post, w.counts});
    targets.push_back(w.n);
    loneFinite = std::isfinite(e) && std::isfinite(err);
  }
  loneFinite = loneFinite && tries.size() == 1;
  for (int32_t k : seen) callAt[static_cast<size_t>(k)] = none;
  return !took.empty();
}

}  // namespace

// relocateToAny's search without what only its result needs: the targets are tried as drafts, by
// their kinds (see keptByKind), or as nodes for an instance with exclusion tags, whose tag counts
// a draft does not follow; only the winner is made a node. The scorer carried over is, by the
// scorer's own contract, that of the group of the cluster it was last moved to (each committed
// move replaces in it exactly the two nodes the move stores, while the pinned containers keep
// every node it reads alive), so every estimate and
// exact score equals a fresh scorer's bit for bit. Where relocateToAny would give way to the plain
// walk or is not the path nodeEvacInstance takes, nodeEvacInstance decides.
bool EvacRelocator::sharedSearch(const Instance& inst) const {
  switch (inst.diskTemplate) {
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
    case DiskTemplate::DTDrbd8:
      return false;
    default:
      return std::find(candidates_.begin(), candidates_.end(), inst.pNode) == candidates_.end();
  }
}

bool EvacRelocator::relocate(Container<Node>& nl, Container<Instance>& il, const Instance& inst) {
  if (!sharedSearch(inst)) return general(nl, il, inst);
  MoveSources sources;
  prepareSources(nl, inst, sources);
  if (!sources.pri) return general(nl, il, inst);
  const auto left = std::make_shared<const Node>(*sources.pri);
  CarriedScorer& carried = carriedScorer();
  CVScorer& scorer = carried.of(nl, gdx_);
  const bool leftIn = sources.priNode->group == gdx_;
  if (leftIn) {
    const CVScorer::Change leaves{inst.pNode, left.get()};
    if (!scorer.replace(&leaves, 1)) return general(nl, il, inst);
  }
  // Back to the scorer of nl, whose nodes `carried` pins, where nothing is committed.
  auto restore = [&] {
    const CVScorer::Change back{inst.pNode, sources.priNode};
    if (leftIn && !scorer.replace(&back, 1)) carried.scorer.reset();
  };
  const bool force = opts_.algIgnoreSoftErrors;
  Instance scratch = inst;
  tries_.clear();
  targets_.clear();
  // The tag counts a tried node's score points at, while scored; a draft's are its loaded node's.
  std::vector<TagCountMap<std::pair<std::string, std::string>>> counts;
  // False where a try changes other nodes than the target and the old primary.
  auto tryAll = [&](auto& moved, const auto& from) {
    for (int64_t n : candidates_) {
      if (applyMoveNodes(force, nl, inst, scratch, FailoverToAny(n), moved, &from)) continue;
      if (moved.count != 2 || moved.nodes[0].first != n || moved.nodes[1].first != inst.pNode) return false;
      if constexpr (std::is_same_v<std::decay_t<decltype(moved)>, MovedNodes>)
        counts.push_back(moved.nodes[0].second.instanceMap);
      tries_.push_back(CVScorer::scored(n, moved.nodes[0].second));
      targets_.push_back(n);
    }
    return true;
  };
  std::vector<CVScorer::Scored> batch;
  std::vector<int64_t> keptAt;  // the kept tries' targets
  bool loneFinite = false;
  if (inst.exclTags().empty()) {
    if (!keptByKind(scorer, nl, inst, *sources.priNode, force, candidates_, batch, keptAt, loneFinite)) {
      restore();
      return false;
    }
  } else {
    MovedNodes moved;
    const bool plain = tryAll(moved, sources);
    if (!plain || targets_.empty()) {
      restore();
      return plain ? false : general(nl, il, inst);
    }
    auto [est, kept, all] = keptTries(scorer, tries_);
    batch = std::move(all);
    for (size_t k : kept) keptAt.push_back(targets_[k]);
    loneFinite = kept.size() == 1 && std::isfinite(est[kept[0]].first) && std::isfinite(est[kept[0]].second);
  }
  int64_t bestNode = -1;
  if (loneFinite) {
    // Its exact score lies within the finite bound of its estimate, so it is no NaN, and as the only
    // one kept it wins: relocateToAny's batch of one would choose it.
    bestNode = keptAt[0];
  } else {
    std::vector<double> scores(batch.size());
    scorer.exactBatchAlone(batch.data(), batch.size(), scores.data());
    bool found = false;
    double bestScore = 0.0;
    for (size_t b = 0; b < batch.size(); ++b) {
      if (std::isnan(scores[b])) {
        restore();
        return general(nl, il, inst);
      }
      if (!found || !(scores[b] > bestScore)) {
        found = true;
        bestScore = scores[b];
        bestNode = keptAt[b];
      }
    }
  }
  // The winner as relocatedTo stores it: the target's new state, then the old primary without it.
  MovedNodes moved;
  if (applyMoveNodes(force, nl, inst, scratch, FailoverToAny(bestNode), moved, &sources))
    throw ProgrammingError("EvacRelocator: the chosen move no longer applies");
  const auto target = std::make_shared<const Node>(std::move(moved.nodes[0].second));
  nl = nl.insertPtr(bestNode, target).insertPtr(inst.pNode, left);
  il = il.insert(inst.idx, scratch);
  // The scorer of the new cluster: its group with both stored nodes replaced.
  const CVScorer::Change takes{bestNode, target.get()};
  if (scorer.replace(&takes, 1))
    carried.nodes = nl;
  else
    carried.scorer.reset();
  return true;
}

// The winner's move as relocate makes it once chosen; the carried scorer follows where it was
// that of the cluster before the move (else its next use rebases it, as for any other cluster).
bool EvacRelocator::relocateTo(Container<Node>& nl, Container<Instance>& il, const Instance& inst, int64_t target) {
  if (!sharedSearch(inst) || std::find(candidates_.begin(), candidates_.end(), target) == candidates_.end())
    return relocate(nl, il, inst);
  MoveSources sources;
  prepareSources(nl, inst, sources);
  if (!sources.pri) return relocate(nl, il, inst);
  Instance scratch = inst;
  MovedNodes moved;
  if (applyMoveNodes(opts_.algIgnoreSoftErrors, nl, inst, scratch, FailoverToAny(target), moved, &sources) ||
      moved.count != 2 || moved.nodes[0].first != target || moved.nodes[1].first != inst.pNode)
    return relocate(nl, il, inst);
  const auto left = std::make_shared<const Node>(*sources.pri);
  const auto took = std::make_shared<const Node>(std::move(moved.nodes[0].second));
  CarriedScorer& carried = carriedScorer();
  const bool follows = carried.scorer && carried.gdx == gdx_ && carried.nodes.sameCells(nl);
  const bool leftIn = sources.priNode->group == gdx_;
  nl = nl.insertPtr(target, took).insertPtr(inst.pNode, left);
  il = il.insert(inst.idx, scratch);
  if (follows) {
    std::array<CVScorer::Change, 2> ch{CVScorer::Change{target, took.get()}, CVScorer::Change{inst.pNode, left.get()}};
    // `carried` still pins the nodes the scorer gives up.
    if (carried.scorer->replace(ch.data(), leftIn ? 2 : 1))
      carried.nodes = nl;
    else
      carried.scorer.reset();
  }
  return true;
}

Result<EvacState> tryNodeEvac(const AlgorithmOptions& opts, const Container<Group>&, const Container<Node>& nodes,
                              const Container<Instance>& instances, EvacMode mode, const std::vector<int64_t>& idxs) {
  std::set<int64_t> evacuated;
  for (int64_t x : idxs) {
    const Instance& i = instances.at(x);
    const bool drbd = i.diskTemplate == DiskTemplate::DTDrbd8;
    switch (mode) {
      case EvacMode::ChangePrimary:
        evacuated.insert(i.pNode);
        break;
      case EvacMode::ChangeSecondary:
        if (drbd) evacuated.insert(i.sNode);
        break;
      case EvacMode::ChangeAll:
        evacuated.insert(i.pNode);
        if (drbd) evacuated.insert(i.sNode);
        break;
    }
  }
  evacuated.erase(noSecondary);
  std::set<int64_t> excluded = evacuated;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline) excluded.insert(n.idx);
  });
  std::vector<std::pair<int64_t, std::vector<int64_t>>> groupNodeLists;
  for (const auto& [g, parts] : splitCluster(nodes, instances)) groupNodeLists.emplace_back(g, parts.first.keys());

  EvacState state{nodes, instances, emptyEvacSolution()};
  for (int64_t x : idxs) {
    const Instance& inst = instances.at(x);
    const int64_t g = std::get<0>(state).at(inst.pNode).group;
    std::set<int64_t> ex = excluded;
    ex.insert(inst.pNode);
    auto cands = availableGroupNodes(groupNodeLists, ex, g);
    if (cands.isBad()) {
      std::get<2>(state).esFailed.insert(std::get<2>(state).esFailed.begin(), {inst.idx, cands.error()});
      continue;
    }
    auto r = nodeEvacInstance(opts, std::get<0>(state), std::get<1>(state), mode, inst, g, cands.value());
    state = updateEvacSolution(std::move(state), inst.idx, r);
  }
  std::get<2>(state) = reverseEvacSolution(std::move(std::get<2>(state)));
  return Result<EvacState>::ok(std::move(state));
}

}  // namespace corvel::mirdex
