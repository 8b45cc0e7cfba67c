#include "Corvel/Mirdex/Cluster/Evacuate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Mirdex/Cluster/Utils.hpp"
#include "Corvel/Show.hpp"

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

// One target per try, each from the unchanged cluster; the group score decides and the later of
// equal outcomes wins. The group score of a try is that of the group's nodes with the moved ones
// replaced, computed without building the new cluster.
R relocateToBestNode(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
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
  auto r = applyMoveEx(opts.algIgnoreSoftErrors, nl, inst, mk(bestNode));
  if (r.isBad()) throw ProgrammingError("relocateToBestNode: the chosen move no longer applies");
  auto& [nl2, i2, pri, sec] = r.value();
  (void)pri;
  (void)sec;
  Container<Instance> il2 = il.insert(inst.idx, i2);
  Job job = iMoveToJob(nl2, il2, inst.idx, mk(bestNode));
  return R::ok(EvacStep{std::move(nl2), std::move(il2), std::move(job)});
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

// A new primary p and secondary s for a drbd instance: secondary to p, fail over to p, secondary
// to s. The first two moves depend on p alone, so they are made once per p.
R pairSearch(const AlgorithmOptions& opts, const Container<Node>& nl, const Container<Instance>& il,
             const Instance& inst, int64_t gdx, const std::vector<int64_t>& candidates) {
  const bool force = opts.algIgnoreSoftErrors;
  std::vector<IMove> done;
  std::optional<std::string> startFailure;
  Container<Node> startNodes = nl;
  Instance startInst = inst;
  if (nl.at(inst.pNode).offline) {
    auto r = applyMoveEx(force, nl, inst, Failover());
    if (r.isBad()) {
      startFailure = "Allocation failed: Failing over to the secondary: " + show(r.error());
    } else {
      startNodes = std::get<0>(r.value());
      startInst = std::get<1>(r.value());
      done.push_back(Failover());
    }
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
  // The search's state: the best pair so far and the caches of the last move's trials.
  struct Search {
    bool found = false;
    double bestScore = 0.0;
    int64_t bestP = -1, bestS = -1;
    std::optional<std::string> failure;  // the last failure before the first success
    MovedNodes moved;
    MoveSources sources;
    std::map<int64_t, Trial> priTrials;                      // by location score, for the current p
    std::map<std::pair<int64_t, int64_t>, Trial> secTrials;  // by (s, location score)
  };
  // Every pair is scored against the start: it differs from it in at most four nodes (the old
  // secondary, the old primary, p and s).
  const CVScorer scorer(groupNodes(startNodes, gdx));
  // The nodes a pair changes besides p and s (the old primary after the last move, the old
  // secondary after the first), as primary `p` leaves them.
  auto fixedOf = [&](int64_t p, const Container<Node>& nl2, const Instance& i2, const MoveSources& src,
                     std::array<CVScorer::Scored, 4>& out) {
    size_t n = 0;
    out[n++] = CVScorer::scored(i2.sNode, *src.sec);
    for (int64_t idx : {startInst.sNode, startInst.pNode})
      if (idx != p && idx != i2.sNode && nl2.lookupPtr(idx) != startNodes.lookupPtr(idx) &&
          std::none_of(out.begin(), out.begin() + n, [&](const CVScorer::Scored& x) { return x.idx == idx; }))
        out[n++] = CVScorer::scored(idx, nl2.at(idx));
    return n;
  };
  // Those nodes as the first primary that gets through two moves leaves them, in a base of their
  // own: a pair whose primary leaves them alike changes only its two nodes there; any other is
  // scored against the start.
  std::array<CVScorer::Scored, 4> common{};
  size_t commonCount = 0;
  std::vector<std::shared_ptr<const Node>> commonKeep;
  Container<Node> commonNodes;
  std::optional<CVScorer> commonScorer;
  if (!startFailure)
    for (int64_t p : candidates) {
      auto r1 = applyMoveEx(force, startNodes, startInst, ReplaceSecondary(p));
      if (r1.isBad()) continue;
      auto r2 = applyMoveEx(force, std::get<0>(r1.value()), std::get<1>(r1.value()), Failover());
      if (r2.isBad()) continue;
      const auto& [nl2, i2, pri, sec] = r2.value();
      MoveSources src;
      prepareSources(nl2, i2, src);
      if (!src.pri || !src.sec) break;
      commonCount = fixedOf(p, nl2, i2, src, common);
      // Kept alive here, so that the scored values' per-key counts outlive this primary's trial.
      commonKeep.assign(commonCount, nullptr);
      commonKeep[0] = std::make_shared<const Node>(*src.sec);
      for (size_t k = 1; k < commonCount; ++k) commonKeep[k] = nl2.lookupPtr(common[k].idx);
      commonNodes = startNodes;
      for (size_t k = 0; k < commonCount; ++k) {
        commonNodes = commonNodes.insertPtr(common[k].idx, commonKeep[k]);
        common[k] = CVScorer::scored(common[k].idx, *commonKeep[k]);
      }
      commonNodes = groupNodes(commonNodes, gdx);
      commonScorer.emplace(commonNodes);
      break;
    }
  auto sameFixed = [&](const std::array<CVScorer::Scored, 4>& f, size_t n) {
    if (!commonScorer || n != commonCount) return false;
    for (size_t k = 0; k < n; ++k)
      if (f[k].idx != common[k].idx || *f[k].instanceMap != *common[k].instanceMap ||
          std::memcmp(f[k].vals.data(), common[k].vals.data(), sizeof f[k].vals) != 0)
        return false;
    return true;
  };
  auto run = [&](size_t from, size_t to, Search& S) {
    std::array<CVScorer::Change, 4> ch;
    for (size_t at = from; at < to; ++at) {
      const int64_t p = candidates[at];
      // Whether any s follows p decides whether p's failure counts as a pair's.
      bool anyPair = std::any_of(candidates.begin(), candidates.end(), [&](int64_t s) { return s != p; });
      if (!anyPair) continue;
      if (startFailure) {
        if (!S.found) S.failure = *startFailure;
        continue;
      }
      auto r1 = applyMoveEx(force, startNodes, startInst, ReplaceSecondary(p));
      if (r1.isBad()) {
        if (!S.found) S.failure = "Allocation failed: Changing secondary to new primary: " + show(r1.error());
        continue;
      }
      auto r2 = applyMoveEx(force, std::get<0>(r1.value()), std::get<1>(r1.value()), Failover());
      if (r2.isBad()) {
        if (!S.found) S.failure = "Allocation failed: Failing over to new primary: " + show(r2.error());
        continue;
      }
      const Container<Node>& nl2 = std::get<0>(r2.value());
      const Instance& i2 = std::get<1>(r2.value());
      // The nodes the first two moves changed.
      std::array<int64_t, 3> firstIdx{};
      size_t firstCount = 0;
      for (int64_t idx : {startInst.sNode, startInst.pNode, p})
        if (std::find(firstIdx.begin(), firstIdx.begin() + firstCount, idx) == firstIdx.begin() + firstCount &&
            nl2.lookupPtr(idx) != startNodes.lookupPtr(idx))
          firstIdx[firstCount++] = idx;
      prepareSources(nl2, i2, S.sources);
      Instance scratch = i2;
      // The last move puts the instance on s as secondary, keeps it on p as primary and takes it off
      // the current secondary (the same node for every pair). The new states of p and s read the
      // other one only through the location score the pair gives, and s's also through the memory
      // it already mirrors for p: they are taken once per location score, for s per p only when it
      // mirrors memory for p.
      const bool fast = S.sources.pri && S.sources.sec;
      const Node& pNow = nl2.at(p);
      const bool leftForced = force || nl2.at(i2.sNode).offline;
      S.priTrials.clear();
      std::array<CVScorer::Scored, 4> sc;
      size_t fixedCount = 0;
      const CVScorer* against = &scorer;
      if (fast) {
        fixedCount = fixedOf(p, nl2, i2, S.sources, sc);
        if (sameFixed(sc, fixedCount)) {
          against = &*commonScorer;
          fixedCount = 0;
        }
      }
      for (int64_t s : candidates) {
        if (s == p) continue;
        const bool moved1 = std::find(firstIdx.begin(), firstIdx.begin() + firstCount, s) != firstIdx.begin() + firstCount;
        if (fast && !moved1 && s != i2.sNode) {
          const Node& sNow = nl2.at(s);
          const int64_t loc = commonLocationTags(pNow, sNow);
          scratch.pNode = p;
          scratch.sNode = s;
          scratch.locationScore = loc;
          const auto& peers = sNow.peers.pairs();
          const bool mirrorsP = std::any_of(peers.begin(), peers.end(), [&](const auto& kv) { return kv.first == p; });
          Trial own;
          Trial* st = &own;
          if (mirrorsP) {
            own = Trial::of(addSecExEx(false, leftForced, sNow, scratch, p), s);
          } else {
            auto [it, fresh] = S.secTrials.try_emplace({s, loc});
            if (fresh) it->second = Trial::of(addSecExEx(false, leftForced, sNow, scratch, p), s);
            st = &it->second;
          }
          std::optional<FailMode> f = st->fail;
          const Trial* pt = nullptr;
          if (!f) {
            auto [it, fresh] = S.priTrials.try_emplace(loc);
            if (fresh) it->second = Trial::of(addPriEx(true, *S.sources.pri, scratch), p);
            pt = &it->second;
            f = pt->fail;
          }
          if (f) {
            if (!S.found) S.failure = "Allocation failed: Changing secondary to final secondary: " + show(*f);
            continue;
          }
          size_t count = fixedCount;
          sc[count++] = st->scored;
          sc[count++] = pt->scored;
          if (S.found && cannotReach(*against, sc.data(), count, S.bestScore)) continue;
          const double score = against->exact(sc.data(), count);
          if (!S.found || !(score > S.bestScore)) {
            S.found = true;
            S.bestScore = score;
            S.bestP = p;
            S.bestS = s;
          }
          continue;
        }
        if (auto f = applyMoveNodes(force, nl2, i2, scratch, ReplaceSecondary(s), S.moved, &S.sources)) {
          if (!S.found) S.failure = "Allocation failed: Changing secondary to final secondary: " + show(*f);
          continue;
        }
        size_t count = 0;
        for (size_t k = 0; k < S.moved.count; ++k) {
          const int64_t idx = S.moved.nodes[k].first;
          const Node* now = &S.moved.nodes[k].second;
          if (static_cast<int>(k) == S.moved.fixed) now = idx == i2.pNode ? &*S.sources.pri : &*S.sources.sec;
          ch[count++] = {idx, now};
        }
        for (size_t k = 0; k < firstCount; ++k) {
          bool later = false;
          for (size_t j = 0; j < S.moved.count; ++j) later = later || S.moved.nodes[j].first == firstIdx[k];
          if (!later) ch[count++] = {firstIdx[k], nl2.lookup(firstIdx[k])};
        }
        if (S.found && cannotReach(scorer, ch.data(), count, S.bestScore)) continue;
        const double score = scorer.exact(ch.data(), count);
        if (!S.found || !(score > S.bestScore)) {
          S.found = true;
          S.bestScore = score;
          S.bestP = p;
          S.bestS = s;
        }
      }
    }
  };
  Search S;
  run(0, candidates.size(), S);
  if (!S.found) return R::bad("Can't find any good nodes for relocation: " + S.failure.value_or("no nodes available"));
  const int64_t bestP = S.bestP, bestS = S.bestS;

  // Redo the chosen pair on containers for the result and the job.
  std::vector<IMove> moves = done;
  moves.push_back(ReplaceSecondary(bestP));
  moves.push_back(Failover());
  moves.push_back(ReplaceSecondary(bestS));
  Container<Node> cur = startNodes;
  Instance ci = startInst;
  for (size_t k = done.size(); k < moves.size(); ++k) {
    auto r = applyMoveEx(force, cur, ci, moves[k]);
    if (r.isBad()) throw ProgrammingError("pairSearch: the chosen moves no longer apply");
    cur = std::get<0>(r.value());
    ci = std::get<1>(r.value());
  }
  Container<Instance> il4 = il.insert(inst.idx, ci);
  Job job;
  for (const IMove& m : moves) {
    Job part = iMoveToJob(cur, il4, inst.idx, m);
    job.insert(job.end(), part.begin(), part.end());
  }
  return R::ok(EvacStep{std::move(cur), std::move(il4), std::move(job)});
}

}  // namespace

Result<EvacStep> nodeEvacInstance(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                  const Container<Instance>& instances, EvacMode mode, const Instance& inst,
                                  int64_t gdx, const std::vector<int64_t>& candidates) {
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
          return pairSearch(opts, nodes, instances, inst, gdx, candidates);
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
