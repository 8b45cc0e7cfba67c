// Global N+1 redundancy: a node can be lost when all its primary instances can be moved away
// (mirrored ones to their secondary, the others to other nodes of its group), checked by simulating
// the moves on the planning model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Cluster/N1/GroupTakers.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/Node.hpp"

namespace corvel::mirdex {

namespace n1 {
struct Run;
struct OwnShare;
struct FailedOverNode;
}

// The options the evacuation simulation places with: the defaults, soft errors ignored, evacuation mode.
AlgorithmOptions evacuationOptions();

// The order an evacuation moves a node's local instances in: the larger memory first, list order
// among equals.
void sortLocals(std::vector<Instance>& locals);
void sortLocals(std::vector<const Instance*>& locals);
bool canEvacuateNode(const std::pair<Container<Node>, Container<Instance>>& cluster, const Node& node);
// The last stage of the evacuation: the local instances, in the order given, each placed on its
// best target of `targets` after the ones before it, step by step.
bool evacuateLocalsLiteral(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                           const std::vector<int64_t>& targets);
// The same stage, equal to it, with one scorer carried from instance to instance; on success
// `after` takes the nodes the stage leaves.
bool evacuateLocals(Container<Node> nl, Container<Instance> il, const std::vector<Instance>& locals,
                    const std::vector<int64_t>& targets, Container<Node>* after = nullptr);
// The same stage's outcome when room counts settle it without placing anything; none otherwise.
// Where it answers, it equals evacuateLocalsLiteral.
std::optional<bool> decideLocalStage(const Container<Node>& nl, const std::vector<Instance>& locals,
                                     const std::vector<int64_t>& targets);
// Every node that counts (online ones only with algAcceptExisting; none of algCapacityIgnoreGroups)
// can be evacuated.
bool redundant(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances);
bool redundantGrp(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                  int64_t gdx);
// redundant on the cluster as the candidate's placement leaves it.
bool allocGlobalN1(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                   const AllocCandidate& cand);

// Whether the node's evacuation surely succeeds, decided without choosing targets: after its
// mirrored instances fail over (simulated), the k-th of its other instances to be placed finds at
// least k + slack targets that take it as they are, so it finds one whatever the k - 1 before it
// took, even with `slack` targets changed beforehand. `proven` gives the largest slack found, at
// most `want`; `failsOver` tells that a failover alone already makes the evacuation fail.
struct EvacuationProof {
  bool proven = false;
  bool failsOver = false;
  int slack = 0;
};
// Whether a failover of one of the node's mirrored primaries fails, as `proveEvacuation` finds it.
bool failoversFail(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node);
// Lets go of the failover outcomes this thread keeps for the node states it was asked about, and of
// the steps its shared-move searches kept: a run that is done with its clusters frees what it kept
// of them; answers stay the same.
void forgetFailoverOutcomes();
// For tests: at most `members` targets out of reach that a kept step of the shared-move search
// tries again beside those within it (the largest size_t: as many as it keeps by itself), so that
// on a small cluster the floor of the others decides too; answers stay the same.
void capNearKeptTargets(size_t members);
// For tests: at most `slots` slots (rounded down to a power of two; the largest size_t: as many as
// the thread's tables give) for the shared-move search's states of moves alike, so that on a small
// cluster moves of many states and demands meet in one slot; answers stay the same.
void capAlikeMoveSlots(size_t slots);
// For tests: a shared-move search step is kept only where it tried at least `tries` classes of
// targets (the largest size_t: more than a kept step tries again by itself), so that small
// clusters, whose searches try few, take the kept steps too; answers stay the same.
void keepSearchStepsTryingAtLeast(size_t tries);
// For tests: at most `forms` placement forms of shared instances kept by a thread's shared-move
// searches before they number their target classes anew (the largest size_t: the fixed bound), so
// that a small cluster's searches start new numberings often; answers stay the same.
void capTryForms(size_t forms);
// For tests: at most `sums` room sums of each kind (local and shared) kept by a redundancy tracker
// before it drops them all (the largest size_t: as many as its cluster's nodes call for), so that
// a small cluster's run takes them afresh; answers stay the same.
void capTrackerSums(size_t sums);
// For tests: a redundancy tracker keeps no answer that read a room sum's value, or a bound on it,
// past `widest` either way (the largest size_t: as wide as its narrow reads hold), so that a
// small cluster's answers are asked again as a huge one's would be; answers stay the same.
void capTrackerReads(size_t widest);
EvacuationProof proveEvacuation(const Container<Node>& nodes, const Container<Instance>& instances, const Node& node,
                                int want);

// redundant over a sequence of clusters grown from one another, as the capacity simulation makes
// them: what a node state's evacuation needs (its instances in evacuation order, or the answer of
// its failovers with the secondaries' states it was computed with) is kept with that state and
// reused while the state lives on. Valid only while the instance record under an index that some
// node state lists never changes, as when every new instance gets a new index. Not thread-safe.
class RedundancyTracker {
 public:
  explicit RedundancyTracker(const AlgorithmOptions& opts);
  ~RedundancyTracker();
  RedundancyTracker(const RedundancyTracker&) = delete;
  RedundancyTracker& operator=(const RedundancyTracker&) = delete;
  bool redundant(const Container<Node>& nodes, const Container<Instance>& instances);
  // For tests: whether what the tracker keeps of each node state of `nodes` it has seen is what a
  // fresh build from `instances` gives; `derived` is set to how many it took from earlier states.
  bool keepsFreshInfo(const Container<Node>& nodes, const Container<Instance>& instances, size_t* derived) const;
  // For tests, asked of the cluster the last call saw: whether the evacuation proof of every node
  // of mirrored primaries beside others, counted from the tracker's room sums where they tell,
  // is the one proveEvacuation takes by walking the group, and whether each kept answer of such a
  // node that rests on its proof, where it would stand, rests on a proof that holds (and one that
  // rests on a failed proof, where that would be taken over, on a proof that fails).
  bool provesAsFresh(const Container<Node>& nodes, const Container<Instance>& instances) const;
  // A call's first node left open by its sums is settled by a checker only where the last one's
  // cluster differs from this one in at most this many nodes; otherwise it is simulated, and
  // only a second such node pays for a checker: taking over the tables of more changed nodes
  // costs more than one simulation, and a refused batch is most often refused by its first.
  static constexpr size_t maxChangesForOneAsk = 8;
  // For tests, over every call: the nodes whose room sums left their evacuation open, how many of
  // those were simulated, how many N+1 checkers were made to settle the others, and how many
  // answers of those checkers were asked ahead of their turn; and how many proofs of nodes of
  // mirrored primaries beside others failed over onto only the nodes that changed since the last;
  // and how many times the room sums kept were dropped for being too many.
  struct WholeCounts {
    size_t whole = 0, simulated = 0, checkers = 0, ahead = 0, replays = 0, sumsDropped = 0, failedAgain = 0;
  };
  WholeCounts wholeCounts() const;

 private:
  struct State;
  AlgorithmOptions opts_;
  std::unique_ptr<State> st_;
};

// allocGlobalN1 for many candidates placed on the same cluster. A node's evacuation depends only on
// a few nodes (itself, its instances' secondaries, and for non-mirrored instances its group or the
// whole cluster); a node none of whose dependencies a candidate changes keeps its answer from the
// unchanged cluster, computed once. Not thread-safe.
class GlobalN1Checker {
 public:
  GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances);
  // The same, taking over from the checker of an earlier cluster what the few nodes that differ
  // leave as it was (every answer is that of a checker built afresh).
  GlobalN1Checker(const AlgorithmOptions& opts, const Container<Node>& nodes, const Container<Instance>& instances,
                  const GlobalN1Checker& previous);
  bool accepts(const AllocCandidate& cand) const;
  // Whether node `idx` evacuates in the checker's own cluster, as the simulation finds it: by the
  // stages that judge a candidate's cluster, with no change, before any simulation.
  bool evacuates(int64_t idx) const;
  // Whether this is the checker of these very containers.
  bool isFor(const Container<Node>& nodes, const Container<Instance>& instances) const {
    return nodes_.sameCells(nodes) && instances_.sameCells(instances);
  }
  // True when any candidate changing only the nodes `changed` is surely refused: a node that counts
  // fails to evacuate at its failovers in the unchanged cluster, and the candidate changes neither
  // it nor the secondaries of its instances. False says nothing.
  bool surelyRefuses(const int64_t* changed, size_t count) const;
  // For tests: whether each group scorer the checker holds scores, bit for bit, as one built afresh
  // on its group as it holds it once the moves it owes are given back; `held` is set to how many
  // it holds.
  bool keepsFreshScorers(size_t* held) const;
  // For tests: whether the evacuation proof of every node that counts, taken now where the
  // checker holds none, is the one proveEvacuation takes afresh of the checker's cluster (a
  // carried one no stronger than that); `carried` is set to how many were carried.
  bool keepsFreshProofs(size_t* carried) const;
  // For tests: whether the proof of every node that counts, in the cluster as the candidate leaves
  // it, is the same whether counted from the checker's counts or walked afresh, and holds where
  // the margins of the unchanged cluster's proof say it does.
  bool provesAsFreshAfter(const AllocCandidate& cand) const;
  // The threads, the caller's included, that share a candidate's long asks; 0: up to two, one
  // per usable core. A count set by hand shares the asks of every candidate with more than one.
  static void setAskThreads(unsigned threads);
  // The threads that may share asks now, the caller's included.
  static unsigned askThreads();
  // Whether the redundancy tracker asks whole evacuations ahead of their turn, for evacuatesEach.
  static bool asksAhead();
  // Whether each node of `idx` evacuates, as evacuates answers, into `answers`: 1 or 0 where it
  // was asked, -1 where not. The first is always asked; the others, where the asks are long
  // enough to share among threads, in order up to the first that refuses at least.
  void evacuatesEach(const std::vector<int64_t>& idx, std::vector<int8_t>& answers) const;

  // A checker takes its tables and answers over from the one before where at most this many
  // nodes changed; past that it is built afresh, at the cost of the whole cluster. A capacity
  // run's batches change a few dozen nodes, and the tracker's checker of one accepted batch is
  // taken over by the next: the walk of the unchanged nodes costs far less than a build.
  static constexpr size_t maxCarriedChanges = 64;

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  struct Rooms;
  struct ProofMargins;  // see margins_
  struct Changed {
    size_t pos;
    std::shared_ptr<const Node> afterPtr;
    const Node* after;
  };
  void buildTables();
  bool takeTablesFrom(const GlobalN1Checker& previous);
  // The node's primaries' records appended to the table, with what the checker reads from them.
  template <class At>
  void classify(size_t pos, At&& instanceAt);
  // Every node's answers, proofs and rooms unknown.
  void resetAnswers();
  void carryFrom(const GlobalN1Checker& previous);
  // carryFrom's stages for a node whose state and primaries' records stay.
  struct CarryWork;
  bool samePrimaries(const GlobalN1Checker& previous, size_t pos) const;
  void carryAnswers(const GlobalN1Checker& previous, size_t pos, CarryWork& work);
  void carrySequences(const GlobalN1Checker& previous, size_t pos);
  void carryRuns(const GlobalN1Checker& previous, size_t pos, CarryWork& work);
  int64_t carriedDelta(const GlobalN1Checker& previous, CarryWork& work, uint32_t group, const Instance& inst,
                       int64_t count) const;
  void carryScorersAndTables(const GlobalN1Checker& previous, const std::vector<size_t>& changed);
  // Of the nodes `weakened`, proven in `previous` in groups where `changed` changed nodes: their
  // proofs, as far as the changes leave them; of those `unproven` there, the failed proofs that a
  // fresh proof would find.
  void carryProofs(const GlobalN1Checker& previous, const std::vector<size_t>& changed,
                   const std::vector<size_t>& weakened, const std::vector<size_t>& unproven);
  // Of those nodes, the proof a fresh one takes, where the margins of `previous` tell; `moves`
  // keeps what the changes of a group move each class by, for the nodes of the group after it.
  struct MarginMoves;
  bool carryMargins(const GlobalN1Checker& previous, const std::vector<size_t>& changed, size_t pos,
                    MarginMoves& moves);
  // Margins moved from the states `first` of some targets to their states `second` (made only with
  // `keep` and where one moved, null otherwise), with the least of them (at most wantedSlack);
  // none where a target changed its index or group. `moves`, where given, holds what these very
  // changes move the classes it knows by.
  using StatePair = std::pair<const std::shared_ptr<const Node>*, const std::shared_ptr<const Node>*>;
  static std::optional<std::pair<std::shared_ptr<const ProofMargins>, int64_t>> movedMargins(
      const ProofMargins& was, const std::vector<StatePair>& changes, bool keep, MarginMoves* moves = nullptr);
  // Whether the unchanged node's proof holds in the cluster after the changes, from its margins;
  // none where they do not tell.
  // `moves`, where given, holds what these very changes move the classes by.
  std::optional<bool> provenByMargins(size_t pos, const Node& now, const std::vector<Changed>& changed,
                                      MarginMoves* moves = nullptr) const;
  // The demands of those nodes, all taken under the room caches' present class numbers.
  void takeDemands(const std::vector<size_t>& weakened, const std::vector<size_t>& unproven);
  bool baseResult(size_t pos) const;
  // Of a node with local instances only, in the unchanged cluster: how many changed targets of its
  // group (at most wantedSlack) leave its local stage settled as a success by the group's room
  // sums, whatever they become; -1 where the sums do not settle it so.
  int localSlack(size_t pos) const;
  // The runs of the unchanged node's local instances, in the order the local stage places them.
  const std::vector<n1::Run>& unchangedRuns(size_t pos) const;
  // Whether the sums behind localSlack, moved by the candidate's changes, settle the node's local
  // stage as a success in the cluster after them; false where they do not tell, or the node is
  // one of the changes or lists the record the candidate replaced (`holders`).
  bool localsHoldAfter(size_t pos, const std::vector<Changed>& changed, const std::vector<size_t>& holders) const;
  // The sums behind localSlack taken over from `previous`, whose cluster differs in `changed`.
  void carryLocalSums(const GlobalN1Checker& previous, const std::vector<size_t>& changed);
  // The evacuation proof of the unchanged cluster's node, taken once.
  const EvacuationProof& proofOf(size_t pos) const;
  // How many targets of the node's group take one instance of class `cls` of `cache` once its
  // failovers left the nodes they read in the states `after`, as the proof's walk of the group
  // counts them (at most `cap`); -1 where only the walk tells (a shared class and migration tags
  // on the node, or nodes stored under other keys than their own index).
  int64_t countedTakers(size_t pos, const std::vector<n1::FailedOverNode>& after, RoomCache& cache, size_t cls,
                        int64_t cap) const;
  // The same in the cluster after the changes `changed`.
  int64_t countedTakersAfter(size_t pos, const std::vector<Changed>& changed,
                             const std::vector<n1::FailedOverNode>& after, RoomCache& cache, size_t cls,
                             int64_t cap) const;
  // Whether the node's proof holds with `slack` targets changed; a carried proof too weak for
  // that is taken afresh first.
  bool provenWith(size_t pos, int slack) const;
  // The group's dependents that a candidate changing `slack` of its nodes must ask again: local
  // only, or not provenWith that slack; in position order, made once per group and slack.
  const std::vector<uint32_t>& mustAskIn(uint32_t group, int slack) const;
  void findBlockers() const;
  bool failoversFailAt(size_t pos) const;
  size_t posOf(int64_t idx) const;
  bool allocGlobalN1Fallback(const AllocCandidate& cand) const;
  // A new candidate number: what is kept per candidate is taken afresh.
  void nextCandidate() const;
  // accepts' stages, over the nodes it marks to be asked again.
  struct Marks;
  bool markAffected(const AllocCandidate& cand, Marks& marks) const;
  bool unaffectedAccept(size_t hint, Marks& marks) const;
  bool affectedAccept(const AllocCandidate& cand, size_t hint, Marks& marks) const;
  // affectedAccept's asks after the candidate's own nodes: whether each node of `asks` (in order)
  // evacuates, shared among threads where there are many; the first refuser in order is the last
  // refuser, as if asked in turn.
  struct Asked;
  bool asksAccept(const std::vector<size_t>& asks, const Asked& a) const;
  // One ask in turn: whether the node at `pos` evacuates, kept as the last refuser where not.
  bool askAccepts(size_t pos, const Asked& a) const;
  // `own`, where given, takes the asking checker's own share of the asks, as shareAsks times it.
  bool asksAcceptFrom(const std::vector<size_t>& asks, size_t from, const Asked& a, unsigned threads,
                      n1::OwnShare* own = nullptr) const;
  bool asksAcceptShared(const std::vector<size_t>& asks, size_t from, const Asked& a, unsigned threads,
                        n1::OwnShare* own) const;
  // Asks from..count-1 shared among threads, each answered by the thread's own checker (see
  // twinOnThisThread): the least one that refused, every one before it answered. `mineTimed`, where
  // given, takes how many asks the asking checker answered itself, and in how long.
  template <class Ask, class Home>
  size_t shareAsks(size_t from, size_t count, unsigned threads, Ask&& ask, Home&& homeOf, MarginMoves* own,
                   n1::OwnShare* mineTimed = nullptr) const;
  // The checker of the same cluster and lineage that answers on the calling thread, kept by the
  // thread and taken over from its last one through the lineage's clusters since; see history_.
  const GlobalN1Checker& twinOnThisThread() const;
  // The nodes listing the index every candidate's instance is stored under, where a record holds
  // it already, in position order.
  const std::vector<size_t>& replacedHolders() const;
  // The nodes listing a shared record that names another primary node, or one listed twice, in
  // position order.
  const std::vector<size_t>& listingOthersShared() const;
  // The evacuation of a node with local instances only, in the cluster after the changes (the
  // unchanged one without `after`), from the groups' room sums where they settle it.
  bool localsAfter(size_t pos, const std::pair<Container<Node>, Container<Instance>>* after,
                   const std::vector<Changed>& changed, bool* scoreDependent) const;
  // The evacuation of a node with shared instances and no mirrored ones (`now` its state) in the
  // cluster after the changes, from the groups' room sums where they settle it; none otherwise.
  // `counted` is set when the sums were asked (the node has such a sequence).
  std::optional<bool> sequenceAfter(size_t pos, const std::pair<Container<Node>, Container<Instance>>& after,
                                    const std::vector<Changed>& changed, const Node& now,
                                    bool* counted = nullptr) const;
  // Whether this thread asks the node's first shared move before its room sums: the sums left its
  // last asks open and the move settled them. Both are exact, so the order changes no answer.
  static bool movesFirst(size_t pos);
  // What an ask found: `sumsOpen` where the sums left it open (or were not asked), `moveSettled`
  // where the first move settled it.
  static void noteMoveFirst(size_t pos, bool sumsOpen, bool moveSettled);
  struct RunsView;
  // The same for the runs `runs` still to place, from the cluster after the changes.
  std::optional<bool> decideSequenceAfter(size_t pos, const std::vector<Changed>& changed, const Node& now,
                                          const RunsView& runs) const;
  struct SequenceDecision;
  // The evacuation of such a node whose counts left it open, from where the first of its shared
  // instances can go, where that and the counts after it settle it; none otherwise.
  // Where it cannot settle it, `path` gets the moves it proved the simulation makes first (instance,
  // target), in order.
  // `then`, where given, holds the moves made after the candidate's changes (a node's failovers),
  // which `after` holds too.
  struct MoveSearch;
  // Lets go of the steps this thread's searches kept, and of the clusters they pin.
  static void forgetKeptSteps();
  friend void forgetFailoverOutcomes();
  std::optional<bool> firstMoveAfter(size_t pos, const std::pair<Container<Node>, Container<Instance>>& after,
                                     const std::vector<Changed>& changed, const Node& now,
                                     std::vector<std::pair<int64_t, int64_t>>* path = nullptr,
                                     const std::vector<Changed>* then = nullptr) const;
  std::optional<bool> firstMoveThen(size_t pos, const std::pair<Container<Node>, Container<Instance>>& after,
                                    const std::vector<Changed>& candidate, const std::vector<Changed>& changed,
                                    const std::vector<Changed>& then, const Node& now,
                                    std::vector<std::pair<int64_t, int64_t>>* path) const;
  // The changes with the moves `then` made after them: a node both change takes the move's state.
  static std::vector<Changed> withMoves(const std::vector<Changed>& changed, const std::vector<Changed>& then);
  // `keptCells`: `after` holds the checker's own node states but for the changed ones, so a node
  // is read by its position, not looked up.
  bool evacuatesAfter(size_t pos, const std::pair<Container<Node>, Container<Instance>>& after,
                      const std::vector<Changed>& changed, const std::vector<size_t>& holders,
                      MarginMoves& moves, bool keptCells) const;
  // The evacuation of a node of mirrored primaries beside others in the cluster after the changes,
  // judged after its failovers by what judges a node without mirrored primaries, where that
  // settles it; none otherwise. `path` as for firstMoveAfter, the moves after the failovers.
  std::optional<bool> afterFailovers(size_t pos, const std::pair<Container<Node>, Container<Instance>>& after,
                                     const std::vector<Changed>& changed, const Node& now,
                                     std::vector<std::pair<int64_t, int64_t>>* path) const;

  AlgorithmOptions opts_;
  Container<Node> nodes_;
  Container<Instance> instances_;
  std::shared_ptr<Rooms> rooms_;
  std::vector<int64_t> keys_;  // node indices, ascending
  std::vector<std::shared_ptr<const Node>> ptrs_;
  std::vector<bool> counts_;     // takes part in the check
  std::vector<bool> onlyLocal_;  // all primary instances local
  std::vector<bool> mirrored_;   // some known primary instance mirrored
  std::vector<bool> groupBound_;  // some primary instance not mirrored: depends on the group
  std::vector<bool> foreignMirror_;  // some mirrored primary's record names another primary node
  std::vector<uint32_t> groupOf_;  // group position per node
  std::vector<std::vector<uint32_t>> groupMembers_;  // per group position: its nodes
  std::vector<std::vector<uint32_t>> groupDeps_;     // per group position: nodes depending on the group
  mutable std::vector<bool> global_;                 // depends on every node; known with base_
  // A node's dependents, shared by checkers taken over from one another until one of them changes
  // the list: a run of placements changes few nodes' lists per step.
  class Dependents {
   public:
    const uint32_t* begin() const { return list_ ? list_->data() : nullptr; }
    const uint32_t* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    void add(uint32_t x);
    // Every occurrence of x gone.
    void remove(uint32_t x);

   private:
    std::shared_ptr<std::vector<uint32_t>> list_;
  };
  std::vector<Dependents> dependents_;  // per node: nodes whose mirrored instances it holds
  // The primaries' records (null: unknown), node by node: those of node x from primaryFrom_[x] on.
  std::vector<const Instance*> primaries_;
  // Per primary, what the search of shared moves asks of its record, so that it reads the records
  // of the few instances it moves only.
  enum class PrimaryKind : uint8_t { Unknown, OwnShared, ForeignShared, Other };
  // Of a primary's record (null: unknown) on the node `node`.
  static PrimaryKind primaryKindOf(const Instance* inst, int64_t node);
  std::vector<PrimaryKind> primaryKinds_;
  std::vector<uint32_t> primaryFrom_;
  mutable std::vector<int8_t> base_;                 // -1 unknown, 0 false, 1 true
  mutable std::vector<uint32_t> stamp_;
  mutable std::vector<std::optional<EvacuationProof>> proofs_;
  mutable std::vector<int8_t> failsOver_;  // per node: -1 unknown, else whether a failover fails
  mutable std::vector<bool> carriedProof_;  // the proof is one carried over, maybe weaker than a fresh one
  // Per node, where its proof holds and every class's takers were counted, not walked: each
  // class's takers less the last position that needs one, from which a changed group's proof
  // follows exactly.
  mutable std::vector<std::shared_ptr<const ProofMargins>> margins_;
  // Per group position and slack 1 or 2, what mustAskIn gives (unmade while its flag is unset).
  mutable std::vector<std::vector<uint32_t>> mustAsk_;
  mutable std::vector<bool> mustAskMade_;
  mutable std::vector<size_t> affected_;  // accepts' buffer of marked nodes
  // Per node: the room cache classes of its shared and of its local primaries.
  struct Demands;
  mutable std::vector<std::shared_ptr<const Demands>> demands_;
  // Nodes refusing in every candidate that leaves them and their secondaries alone, with those.
  mutable std::optional<std::vector<std::vector<int64_t>>> blockers_;
  mutable std::optional<std::vector<size_t>> replacedHolders_;
  mutable std::optional<std::vector<size_t>> listingOthersShared_;
  mutable uint32_t gen_ = 0;
  // Per group and class, how many members take one instance: what the proofs count.
  mutable GroupTakers takers_;
  size_t misKeyed_ = 0;  // nodes whose own index is not their key
  // A checker built afresh starts a lineage; one taken over from another continues that one's,
  // with the same options. `history_` holds the lineage's last clusters before this one, oldest
  // first, so that another thread's checker of an earlier one can take over cluster by cluster as
  // this one's did: the memos a checker keeps number classes by its own thread's room caches, so
  // a thread's checker takes over only from the same thread's.
  uint64_t lineage_ = 0;
  std::vector<std::pair<Container<Node>, Container<Instance>>> history_;
  // Of how many threads this checker's thread shares the asks, as a twin: 1 for the asking
  // checker itself. A twin's thread asks only its lane's nodes, so its memos of moved states,
  // keyed by the records of the nodes asked, need that share of the cluster's (see sizeMemosFor).
  mutable unsigned askShare_ = 1;
};

}  // namespace corvel::mirdex
