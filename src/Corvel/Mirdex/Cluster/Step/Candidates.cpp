// The candidates of an instance: the move kinds it may take, the tables a move leaves, the
// instances a step moves, and the exact score of one candidate.
#include <cmath>

#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"

namespace corvel::mirdex {

namespace step {

// The tests run from the tightest limit to the loosest, so each return relies on the earlier ones
// not having applied, and reordering them changes the lists. For an internal mirror with both move
// flags set, failover allowed and migration restricted, an online primary leaves one move and an
// offline one leaves three.
PossibleMoves possibleMovesOf(MirrorType mt, bool failoverAllowed, bool instanceMoves, bool diskMoves,
                              bool restrictedMigration, bool primaryOffline, int64_t t) {
  auto of = [](std::initializer_list<IMove> ms) {
    PossibleMoves r;
    for (const IMove& m : ms) r.moves[r.count++] = m;
    return r;
  };
  switch (mt) {
    case MirrorType::MirrorNone:
      return {};
    case MirrorType::MirrorExternal:
      // Only instanceMoves counts here; the disk, failover and restriction flags are not
      // consulted.
      if (instanceMoves) return of({FailoverToAny(t)});
      return {};
    case MirrorType::MirrorInternal:
      break;
  }
  if (!diskMoves) return {};
  if (!instanceMoves) return of({ReplaceSecondary(t)});
  if (restrictedMigration && !primaryOffline) return of({ReplaceSecondary(t)});
  // Without failover, restrictedMigration no longer matters: both remaining moves are offered
  // either way.
  if (!failoverAllowed) return of({ReplaceSecondary(t), ReplaceAndFailover(t)});
  if (!restrictedMigration)
    return of({ReplaceSecondary(t), ReplaceAndFailover(t), ReplacePrimary(t), FailoverAndReplace(t)});
  return of({ReplaceSecondary(t), ReplaceAndFailover(t), FailoverAndReplace(t)});
}

}  // namespace step

std::vector<IMove> possibleMoves(MirrorType mt, bool failoverAllowed, bool instanceMoves, bool diskMoves,
                                 bool restrictedMigration, bool primaryOffline, int64_t t) {
  const step::PossibleMoves ms =
      step::possibleMovesOf(mt, failoverAllowed, instanceMoves, diskMoves, restrictedMigration, primaryOffline, t);
  return {ms.begin(), ms.end()};
}

namespace step {

// The table after the move `r` of inst, whose cluster scores `score`.
Table movedTable(const Table& initial, const Instance& inst, IMove mv, MoveResult& r, double score) {
  // These names refer into r, so moving nodes out below empties the caller's result; its score has
  // to be taken beforehand.
  auto& [nodes, moved, pri, sec] = r;
  Table t;
  t.tableNodes = std::move(nodes);
  t.tableInstances = initial.tableInstances.insert(inst.idx, moved);
  t.tableScore = score;
  t.tablePlacements.reserve(initial.tablePlacements.size() + 1);
  // Placements are kept newest first, so the new one goes in ahead of the copied history.
  t.tablePlacements.push_back({inst.idx, pri, sec, mv, score});
  t.tablePlacements.insert(t.tablePlacements.end(), initial.tablePlacements.begin(), initial.tablePlacements.end());
  return t;
}

// isSelected searches the offline list by bisection, which relies on this walk visiting indices in
// ascending order.
std::pair<std::vector<int64_t>, std::vector<int64_t>> onlineOffline(const Container<Node>& nodes) {
  std::vector<int64_t> on, off;
  nodes.forEach([&](int64_t k, const Node& n) { (n.offline ? off : on).push_back(k); });
  return {on, off};
}

// In evacuation mode the secondary counts only for DRBD. With offline {2, 5}, primary 1 and
// secondary 5, a DTDrbd8 instance is selected and one of another template is not.
bool isSelected(const AlgorithmOptions& opts, const Instance& i, const std::vector<int64_t>& offline) {
  if (!i.movable || !i.autoBalance) return false;
  if (!opts.algEvacMode) return true;
  auto isOff = [&](int64_t idx) { return std::binary_search(offline.begin(), offline.end(), idx); };
  return isOff(i.pNode) || (i.diskTemplate == DiskTemplate::DTDrbd8 && isOff(i.sNode));
}

// The pointers lead into t's instances, so t has to outlive the list.
std::vector<const Instance*> selectInstances(const AlgorithmOptions& opts, const Table& t,
                                             const std::vector<int64_t>& offline) {
  std::vector<const Instance*> out;
  t.tableInstances.forEach([&](int64_t, const Instance& i) {
    if (isSelected(opts, i, offline)) out.push_back(&i);
  });
  return out;
}

uint8_t targetMoveKinds(const AlgorithmOptions& opts, const Container<Node>& nodes, const std::vector<int64_t>& online,
                        const Instance& inst) {
  uint8_t bits = 0;
  for (const IMove& m : targetMoves(opts, nodes, inst, failoverAllowed(opts, online, inst))) bits |= kindBit(m.kind);
  return bits;
}

// NaN stands for a move that is not a candidate or cannot be applied. It compares false with every
// number, so callers must test for it explicitly.
double candidateScore(const AlgorithmOptions& opts, const Table& t, const CVScorer& scorer,
                      const std::vector<int64_t>& online, const Instance& inst, IMove m) {
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  bool listed = false;
  forEachCandidate(opts, t.tableNodes, online, inst, [&](const IMove& c) {
    // A failover matches by kind alone, its node being ignored; other kinds must name the same
    // target too.
    if (c.kind == m.kind && (c.kind == IMoveKind::Failover || c.node == m.node)) listed = true;
  });
  if (!listed) return none;
  Instance scratch = inst;
  auto score = [&](auto& moved) {
    if (applyMoveNodes(opts.algIgnoreSoftErrors, t.tableNodes, inst, scratch, m, moved)) return none;
    // Room for three changed nodes; only the first moved.count entries are filled and scored.
    std::array<CVScorer::Scored, 3> changes;
    for (size_t i = 0; i < moved.count; ++i) changes[i] = CVScorer::scored(moved.nodes[i].first, moved.nodes[i].second);
    return scorer.exact(changes.data(), moved.count);
  };
  // The node type the search takes for the instance (see searchInstance).
  if (inst.exclTags().empty()) {
    MovedDrafts moved;
    return score(moved);
  }
  MovedNodes moved;
  return score(moved);
}

}  // namespace step

Table scoreSingleMove(bool force, const Table& initial, const Instance& inst, const Table& best, IMove mv) {
  auto r = applyMoveEx(force, initial.tableNodes, inst, mv);
  if (r.isBad()) return best;
  const double score = compCV(std::get<0>(r.value()));
  // Written as a negation so that a tie or a NaN score keeps best: 1.5 against 1.5 changes
  // nothing.
  if (!(best.tableScore > score)) return best;
  return step::movedTable(initial, inst, mv, r.value(), score);
}

Table bestMoveForInstance(const AlgorithmOptions& opts, const Table& t, const std::vector<int64_t>& online,
                          const Instance& inst) {
  Table current = t;
  step::forEachCandidate(opts, t.tableNodes, online, inst, [&](const IMove& m) {
    // Each move is tried on t, not on current, so moves never add up; current only carries the
    // score to beat. Among equal scores the earliest candidate wins, and t comes back unchanged
    // when none improves on it.
    current = scoreSingleMove(opts.algIgnoreSoftErrors, t, inst, current, m);
  });
  return current;
}

}  // namespace corvel::mirdex
