// The planning model's node: its resource accounts, the checked operations that add and remove
// primary and secondary instances, the listing of nodes, and node graphs.
//
// Nodes are copied for every candidate move, so what never changes after loading (tags, policy)
// is shared, and the instance lists are persistent lists that share their tails.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Instance.hpp"
#include "Corvel/Mirdex/PeerMap.hpp"
#include "Corvel/Mirdex/Persistent.hpp"
#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

// Counts per tag, or per (location tag, exclusion tag) pair; every stored count is at least 1.
template <class K>
using TagCountMap = Frozen<std::map<K, int64_t>>;
using TagSet = Frozen<std::set<std::string>>;

// A node's counts of its primaries' exclusion tags, with the number of conflicting primaries (the
// sum of the counts less their number) taken whenever the counts are set: every candidate move
// reads that number, and counting it there would walk the whole map each time. A bit per tag
// (of a hash of its text) tells most tags the counts lack without the map: every target a tagged
// instance tries asks for its tags, and a walk of the map costs a miss per level.
class PrimaryTagCounts {
 public:
  PrimaryTagCounts() = default;
  PrimaryTagCounts(TagCountMap<std::string> counts);  // NOLINT: implicit on purpose, like the map it holds

  const TagCountMap<std::string>& counts() const { return counts_; }
  const std::map<std::string, int64_t>& operator*() const { return *counts_; }
  const std::map<std::string, int64_t>* operator->() const { return counts_.operator->(); }
  operator const TagCountMap<std::string>&() const { return counts_; }  // NOLINT: reads like the map
  int64_t conflicts() const { return conflicts_; }
  // The count of the tag, 0 when the counts lack it.
  int64_t count(const std::string& tag) const;

  friend bool operator==(const PrimaryTagCounts& a, const PrimaryTagCounts& b) { return a.counts_ == b.counts_; }

 private:
  static uint64_t tagBit(const std::string& tag);
  TagCountMap<std::string> counts_;
  int64_t conflicts_ = 0;
  uint64_t tagBits_ = 0;  // the bits of the tags counted
};

// The numbers of a node, in one flat block: everything a move changes except the instance lists,
// the peer map and the tag counts. A candidate move copies only this block (see NodeDraft).
struct NodeNums {
  double tMem = 0.0;
  int64_t nMem = 0;
  int64_t iMem = 0;
  int64_t fMem = 0;
  int64_t fMemForth = 0;
  int64_t xMem = 0;
  double tDsk = 0.0;
  int64_t fDsk = 0;
  int64_t fDskForth = 0;
  double tCpu = 0.0;
  double tCpuSpeed = 1.0;
  int64_t nCpu = 0;
  int64_t uCpu = 0;
  int64_t uCpuForth = 0;
  int64_t tSpindles = 0;
  int64_t fSpindles = 0;
  int64_t fSpindlesForth = 0;
  int64_t idx = -1;
  int64_t rMem = 0;
  int64_t rMemForth = 0;
  double pMem = 0.0;
  double pMemForth = 0.0;
  double pDsk = 0.0;
  double pDskForth = 0.0;
  double pRem = 0.0;
  double pRemForth = 0.0;
  double pCpu = 0.0;
  double pCpuForth = 0.0;
  double mDsk = defReservedDiskRatio;
  int64_t loDsk = 0;
  int64_t hiCpu = 0;
  double hiSpindles = 0.0;
  double instSpindles = 0.0;
  double instSpindlesForth = 0.0;
  DynUtil utilPool = baseUtil;
  DynUtil utilLoad = zeroUtil;
  DynUtil utilLoadForth = zeroUtil;
  int64_t group = 0;
  int64_t locationScore = 0;
  bool failN1 = true;
  bool failN1Forth = true;
  bool offline = false;
  bool isMaster = false;
  bool exclStorage = false;

  friend bool operator==(const NodeNums&, const NodeNums&) = default;
};

// What a candidate reads of its target comes first, right after the numbers: a search reads
// these lines of every target it tries.
struct Node : NodeNums {
  PeerMap peers;
  IndexList pList;
  IndexList sList;
  PrimaryTagCounts pTags;
  Frozen<IPolicy> iPolicy;
  TagSet locationTags;
  TagCountMap<std::pair<std::string, std::string>> instanceMap;
  IndexList pListForth;
  IndexList sListForth;
  std::string name;
  std::string alias;
  Frozen<std::vector<std::string>> nTags;
  TagSet migTags;
  TagSet rmigTags;
  std::optional<Hypervisor> hypervisor;

  friend bool operator==(const Node&, const Node&) = default;
};

// An instance list as a few operations left it, on top of a node's own list: holds no cells.
class ListDraft {
 public:
  ListDraft() = default;
  explicit ListDraft(const IndexList* base) : base_(base) {}

  ListDraft cons(int64_t x) const;
  // Drops the newest occurrence of x, as IndexList::removeFirst does.
  ListDraft removeFirst(int64_t x) const;
  size_t size() const { return base_->size() + added_ - removed_; }

 private:
  static constexpr uint8_t capacity = 2;
  const IndexList* base_ = nullptr;
  std::array<int64_t, capacity> add_{};
  std::array<int64_t, capacity> del_{};
  uint8_t added_ = 0;
  uint8_t removed_ = 0;
};

// A peer map as a few operations left it, on top of a node's own map: up to two replaced keys.
// Relies on the map's order (descending memory), so its first value is its largest.
class PeersDraft {
 public:
  PeersDraft() = default;
  explicit PeersDraft(const PeerMap* base) : base_(base) {}

  PeerElem find(PeerKey k) const;
  PeerElem maxElem() const;
  // Sets k's memory; absent (0 and not present) when `present` is false.
  PeersDraft set(PeerKey k, PeerElem v, bool present) const;

 private:
  struct Over {
    PeerKey key;
    PeerElem value;
    bool present;
  };
  static constexpr uint8_t capacity = 2;
  const PeerMap* base_ = nullptr;
  std::array<Over, capacity> over_{};
  uint8_t count_ = 0;
};

PeerElem find(PeerKey k, const PeersDraft& m);
PeersDraft add(PeerKey k, PeerElem v, const PeersDraft& m);
PeersDraft remove(PeerKey k, const PeersDraft& m);
PeerElem maxElem(const PeersDraft& m);

// A node after the operations of one candidate move: the numbers are its own, lists and peers are
// drafts over the loaded node, its primary tag counts are the loaded node's with the moved
// instance's exclusion tags added `tagShift` times (taken away when negative), and everything else
// (names, tags, location exclusions, policy) is the loaded node's. Copying one allocates nothing
// and touches no reference count, so parallel searches share the loaded nodes freely.
struct NodeDraft : NodeNums {
  const Node* base = nullptr;
  ListDraft pList;
  ListDraft pListForth;
  ListDraft sList;
  ListDraft sListForth;
  PeersDraft peers;
  const std::vector<std::string>* tags = nullptr;  // the moved instance's exclusion tags
  int64_t tagShift = 0;
  int64_t conflicts = 0;  // the conflicting primaries of the counts so changed

  // Every member has its initializer: a defaulted constructor would zero the whole draft first
  // wherever one is value-initialized, as a move's kept states are, for every target.
  NodeDraft() {}  // NOLINT(modernize-use-equals-default)
  explicit NodeDraft(const Node& n)
      : NodeNums(n),
        base(&n),
        pList(&n.pList),
        pListForth(&n.pListForth),
        sList(&n.sList),
        sListForth(&n.sListForth),
        peers(&n.peers),
        conflicts(n.pTags.conflicts()) {}
};

// The loaded node behind a node or a draft: where names, tags and policy are read.
inline const Node& loadedNode(const Node& n) { return n; }
inline const Node& loadedNode(const NodeDraft& n) { return *n.base; }

// The node index of an instance without a secondary node.
inline constexpr int64_t noSecondary = -1;

Node create(std::string name, double tMem, int64_t nMem, int64_t fMem, double tDsk, int64_t fDsk, double tCpu,
            int64_t nCpu, bool offline, int64_t tSpindles, int64_t fSpindles, int64_t group, bool exclStorage);

// Element operations.
inline const std::string& nameOf(const Node& n) { return n.name; }
inline std::vector<std::string> allNames(const Node& n) { return {n.name, n.alias}; }
inline int64_t idxOf(const Node& n) { return n.idx; }
Node setAlias(const Node& n, const std::string& alias);
Node setIdx(const Node& n, int64_t idx);

// The keys under which an instance counts in the node's instanceMap.
std::vector<std::pair<std::string, std::string>> locExclTagPairs(const Node& n, const Instance& inst);

// ---- Setters; the derived limits follow the ratios they depend on.
Node setMdsk(const Node& n, double ratio);
// The same on the node itself, for the options applied to every node of a cluster.
void setMdskInPlace(NodeNums& n, double ratio);
// Nodes with equal policies share one stored policy.
Node setPolicy(const IPolicy& pol, const Node& n);
Node setPolicy(const Frozen<IPolicy>& pol, const Node& n);
// The same on the node itself, for loaders that complete thousands of nodes.
void setPolicyInPlace(const IPolicy& pol, Node& n);
void setPolicyInPlace(const Frozen<IPolicy>& pol, Node& n);
Node setMcpu(const Node& n, double ratio);
Node setCpuSpeed(const Node& n, double speed);
Node setHypervisor(const Node& n, Hypervisor h);
Node setLocationTags(const Node& n, std::set<std::string> tags);
Node setRecvMigrationTags(const Node& n, std::set<std::string> tags);
Node setMigrationTags(const Node& n, std::set<std::string> tags);
Node setNodeTags(const Node& n, std::vector<std::string> tags);
Node setMaster(const Node& n, bool isMaster);
Node setOffline(const Node& n, bool offline);
bool haveExclStorage(const Container<Node>& nodes);

// ---- Derived quantities.
int64_t availDisk(const Node& n);
int64_t availMem(const Node& n);
int64_t unallocatedMem(const Node& n);
int64_t availCpu(const Node& n);
int64_t iDsk(const Node& n);
int64_t missingMem(const Node& n);
int64_t recordedFreeMem(const Node& n);
double computePDsk(int64_t free, double total);
int64_t calcFmemOfflineOrForthcoming(const Node& n, const Container<Instance>& instances);
double pCpuEff(const NodeNums& n);
double pCpuEffForth(const NodeNums& n);
OpResult<Unit> getPolicyHealth(const Node& n);

// ---- Primary instances.
OpResult<Node> addPriEx(bool force, const Node& n, const Instance& inst);
// The same on a node the caller gives up, without copying it.
OpResult<Node> addPriEx(bool force, Node&& n, const Instance& inst);
OpResult<Node> addPri(const Node& n, const Instance& inst);
Node removePri(const Node& n, const Instance& inst);
// Records a loaded instance without any check.
Node setPri(const Node& n, const Instance& inst);

// ---- Secondary instances.
OpResult<Node> addSecExEx(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx);
OpResult<Node> addSecExEx(bool skipDisk, bool force, Node&& n, const Instance& inst, int64_t pdx);
OpResult<Node> addSecEx(bool force, const Node& n, const Instance& inst, int64_t pdx);
OpResult<Node> addSec(const Node& n, const Instance& inst, int64_t pdx);
Node removeSec(const Node& n, const Instance& inst);
Node setSec(const Node& n, const Instance& inst);

// The same operations on drafts, with the same numbers as on nodes. An instance with exclusion
// tags must meet only nodes without location tags (a draft keeps the loaded node's location
// exclusions), be the only one whose tags a draft's counts take, and be taken as primary only from
// counts that hold its tags: anything else stops the run.
OpResult<NodeDraft> addPriEx(bool force, NodeDraft&& n, const Instance& inst);
NodeDraft removePri(const NodeDraft& n, const Instance& inst);
OpResult<NodeDraft> addSecExEx(bool skipDisk, bool force, NodeDraft&& n, const Instance& inst, int64_t pdx);
NodeDraft removeSec(const NodeDraft& n, const Instance& inst);
// The same operations writing the new state into `out`, which may be the source itself, so that a
// move builds each changed node in its own slot with one copy; on failure `out` is left as it was.
// A draft may start from its loaded node.
std::optional<FailMode> addPriInto(bool force, const Node& n, const Instance& inst, Node& out);
std::optional<FailMode> addPriInto(bool force, const Node& n, const Instance& inst, NodeDraft& out);
std::optional<FailMode> addPriInto(bool force, const NodeDraft& n, const Instance& inst, NodeDraft& out);
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx,
                                   Node& out);
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx,
                                   NodeDraft& out);
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const NodeDraft& n, const Instance& inst, int64_t pdx,
                                   NodeDraft& out);
void removePriInto(const Node& n, const Instance& inst, Node& out);
void removePriInto(const Node& n, const Instance& inst, NodeDraft& out);
void removePriInto(const NodeDraft& n, const Instance& inst, NodeDraft& out);
void removeSecInto(const Node& n, const Instance& inst, Node& out);
void removeSecInto(const Node& n, const Instance& inst, NodeDraft& out);
void removeSecInto(const NodeDraft& n, const Instance& inst, NodeDraft& out);
// What the scorer reads of a loaded node with one instance added, as the draft addPriInto or
// addSecInto (skipDisk false) would leave it, taken straight from the node with the same checks in
// the same order: a candidate reads no more of its target. Only for an instance that is not
// forthcoming (takesAddedNums); `peerMem` is the memory the node records for pdx.
struct AddedNums {
  double pMem, pDsk, pRem, pCpu, instSpindles, pMemForth, pDskForth, pCpuForth, instSpindlesForth;
  DynUtil utilLoad;
  int64_t locationScore, conflicts;
  size_t pCount, sCount;
  bool failN1;
};
inline bool takesAddedNums(const Instance& inst) { return !inst.forthcoming; }
std::optional<FailMode> addedPri(bool force, const Node& n, const Instance& inst, AddedNums& out);
std::optional<FailMode> addedSec(bool force, const Node& n, const Instance& inst, int64_t peerMem, AddedNums& out);
// Recomputes peers, rMem and pRem from the secondary list.
Node buildPeers(const Node& n, const Container<Instance>& instances);
void buildPeersInPlace(Node& n, const Container<Instance>& instances);

// ---- Tag counts.
template <class K>
TagCountMap<K> addTags(const TagCountMap<K>& m, const std::vector<K>& keys) {
  if (keys.empty()) return m;
  std::map<K, int64_t> r = *m;
  for (const auto& k : keys) ++r[k];
  return TagCountMap<K>(std::move(r));
}
template <class K>
TagCountMap<K> delTags(const TagCountMap<K>& m, const std::vector<K>& keys) {
  if (keys.empty() || m->empty()) return m;
  std::map<K, int64_t> r = *m;
  for (const auto& k : keys) {
    auto it = r.find(k);
    if (it == r.end()) continue;
    if (it->second <= 1)
      r.erase(it);
    else
      --it->second;
  }
  return TagCountMap<K>(std::move(r));
}
bool rejectAddTags(const TagCountMap<std::string>& m, const std::vector<std::string>& tags);
template <class K>
int64_t sumMapValues(const TagCountMap<K>& m) {
  int64_t s = 0;
  for (const auto& kv : *m) s += kv.second;
  return s;
}
inline int64_t conflictingPrimaries(const Node& n) { return n.pTags.conflicts(); }
inline int64_t conflictingPrimaries(const NodeDraft& n) { return n.conflicts; }
// Whether the node's counts hold each of the instance's exclusion tags as often as it carries it.
bool holdsExclusionTags(const Node& n, const Instance& inst);

// ---- Migration tags: may the source's instances migrate to the target?
OpResult<Unit> checkMigration(const Node& source, const Node& target);
// Whether checkMigration lets a source of migration tags `mig` move to a target of `rmig`.
bool migrationAllowed(const std::set<std::string>& mig, const std::set<std::string>& rmig);

// True when a tag of the node marks it as a standby node.
bool hasStandbyTag(const Node& n);

// ---- Node listing.
std::string showField(const Node& n, const std::string& field);
std::pair<std::string, bool> showHeader(const std::string& field);
std::vector<std::string> list(const std::vector<std::string>& fields, const Node& n);
extern const std::vector<std::string> defaultFields;
// The field list a listing shows: the defaults, the defaults plus extras after "+", or the names.
std::vector<std::string> expandFields(const std::vector<std::string>& names);

// ---- Node graphs for reboot grouping.
std::vector<std::pair<int64_t, int64_t>> instancesToEdges(const Container<Instance>& instances);
std::optional<Graph> mkNodeGraph(const Container<Node>& nodes, const Container<Instance>& instances);
std::optional<Graph> mkRebootNodeGraph(const Container<Node>& all, const Container<Node>& nodes,
                                       const Container<Instance>& instances);

// ---- Grouping: (group index, nodes) in ascending group order, input order kept within a group.
std::vector<std::pair<int64_t, std::vector<Node>>> computeGroups(const std::vector<Node>& nodes);

}  // namespace corvel::mirdex

namespace corvel {

template <>
struct ShowTraits<mirdex::PrimaryTagCounts> {
  static void showsPrec(int prec, const mirdex::PrimaryTagCounts& x, std::string& out) {
    corvel::showsPrec(prec, x.counts(), out);
  }
};

template <>
struct ShowTraits<mirdex::Node> {
  static void showsPrec(int prec, const mirdex::Node& x, std::string& out);
};

}  // namespace corvel
