/*
 * Keeps a node's resource accounts as instances are placed on it or taken off, and decides whether
 * a placement may happen. Two sets of accounts run side by side: the plain ones leave forthcoming
 * instances out, and those ending in Forth count them as well. The adds work out every new value,
 * run the checks and only then write, and the removals undo what the adds did; one set of
 * templates serves full nodes and drafts that record changes over a loaded node. Recording with
 * setPri and setSec checks nothing, and buildPeersInPlace must follow setSec, as it reads the list
 * of secondaries. Ratios and limits are stored, so a change to a base amount must refresh them in
 * the same step.
 */
#include "Corvel/Mirdex/Node.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Corvel/Mirdex/Tags/Constants.hpp"

namespace corvel::mirdex {

namespace {

double toDouble(int64_t x) { return static_cast<double>(x); }

// The small helpers of the checks that every trial of a move runs are forced in line, here and
// below: left to the compiler, each stayed a call, which cost a trial more than its arithmetic.

// The free-disk ratio from the new free amounts: spindles on an exclusive-storage node.
[[gnu::always_inline]] inline double diskRatio(const NodeNums& n, int64_t freeDisk, int64_t freeSpindles) {
  // With 3 of 12 spindles free the ratio is 0.25 on such a node, whatever its free disk.
  if (n.exclStorage) return computePDsk(freeSpindles, toDouble(n.tSpindles));
  return computePDsk(freeDisk, n.tDsk);
}

// Spindles used by instances after adding (sign 1) or removing (sign -1) one: exclusive-storage
// nodes count spindles per disk instead, and only local storage uses the node's spindles.
[[gnu::always_inline]] inline double spindleUseWith(const NodeNums& n, double used, const Instance& inst, int sign) {
  // The figure stays at zero on such a node whatever was passed in, so it never trips the spindle
  // limit there.
  if (n.exclStorage) return 0.0;
  if (!usesLocalStorage(inst)) return used;
  return sign > 0 ? used + toDouble(inst.spindleUse()) : used - toDouble(inst.spindleUse());
}

// Total memory less nMem, the given instance memory and xMem, where a negative xMem counts as
// zero: 1000 - 100 - 600 with xMem at -20 gives 300, not 320. Instance memory is a parameter so
// that a check can ask about a sum the node does not hold yet.
int64_t unallocatedWith(const NodeNums& n, int64_t iMem) {
  return truncateToInt64(n.tMem) - n.nMem - iMem - (n.xMem >= 0 ? n.xMem : 0);
}

// A check's failure in one byte: 0 for none, else the mode's value + 1. A std::optional<FailMode>
// handed from check to check was assembled on the stack in two stores and read back whole, a
// stall on every target a search tries.
using FailCode = uint8_t;
// Without the added one, a mode whose value is 0 would read as success. failOf takes the one off
// again, so the two must change together.
constexpr FailCode failed(FailMode m) { return static_cast<FailCode>(static_cast<unsigned>(m) + 1u); }
std::optional<FailMode> failOf(FailCode c) {
  if (c == 0) return std::nullopt;
  return static_cast<FailMode>(c - 1u);
}

// The instance's spindle count as the node's accounts read it (known: every disk has one). Held in
// two plain fields: an optional count, built in two stores and copied whole, stalled the checks.
struct Spindles {
  // Has a meaning only while known is true.
  int64_t count = 0;
  bool known = false;
};

// Only exclusive-storage nodes count spindles per disk, and summing the disks costs a candidate
// move more than the rest of a check.
[[gnu::always_inline]] inline Spindles diskSpindles(const NodeNums& n, const Instance& inst) {
  // On other nodes both fields keep their defaults, so known being false does not by itself say
  // that a disk lacks a count. The two readers below therefore test exclStorage first.
  Spindles r;
  if (!n.exclStorage) return r;
  if (const std::optional<int64_t> total = getTotalSpindles(inst)) {
    r.count = *total;
    r.known = true;
  }
  return r;
}

// Free spindles after taking the instance's disks: -1 when a disk has no spindle count.
[[gnu::always_inline]] inline int64_t spindlesTaken(const NodeNums& n, int64_t free, const Spindles& spindles) {
  // The -1 is what the tests for fewer than 0 free spindles catch, so an uncounted disk leads to a
  // refusal and needs no failure path of its own.
  if (!n.exclStorage) return 0;
  return spindles.known ? free - spindles.count : -1;
}

// Free spindles after giving the instance's disks back: unchanged when a count is missing.
int64_t spindlesGiven(const NodeNums& n, int64_t free, const Spindles& spindles) {
  if (!n.exclStorage) return 0;
  return spindles.known ? free + spindles.count : free;
}

// Counts the desired location tags that the node does not carry: tags a and b wanted on a node
// tagged only b give 1. Adding a primary raises the location score by this number and removing it
// subtracts it again, so both must see the same node tags or the score drifts.
int64_t missingDesiredLocations(const Node& n, const Instance& inst) {
  int64_t missing = 0;
  for (const auto& t : inst.dsrdLocTags())
    if (!n.locationTags->count(t)) ++missing;
  return missing;
}

// Nodes of one group carry equal policies: hand out one stored copy per distinct policy, so a
// cluster of thousands of nodes holds a handful of policies. A few recent policies suffice, as
// loaders set the policies group by group.
Frozen<IPolicy> sharedPolicy(const IPolicy& pol) {
  // The ring is shared by all callers and threads, hence the lock. A policy that has been pushed
  // out is stored afresh when it is next asked for, so two nodes with equal policies may hold
  // different copies: compare policies by value.
  static std::mutex mu;
  static std::array<Frozen<IPolicy>, 8> recent;
  static size_t next = 0;
  // Runs once, on the first call, and the language makes other threads wait for it, so it may
  // write the ring before the lock is taken. The default policy gets slot 0 and keeps it until the
  // eighth new policy comes round to that slot.
  static const bool seeded = [] {
    recent[0] = Frozen<IPolicy>(defIPolicy);
    next = 1;
    return true;
  }();
  (void)seeded;
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& f : recent)
    if (*f == pol) return f;
  Frozen<IPolicy> f(pol);
  recent[next] = f;
  next = (next + 1) % recent.size();
  return f;
}

}  // namespace

// Builds a node that holds no instances yet, so both sets of accounts start from the same figures.
// The disk reserve and the policy limits come from the defaults; setMdsk and setPolicy replace
// them together with the values derived from them.
Node create(std::string name, double tMem, int64_t nMem, int64_t fMem, double tDsk, int64_t fDsk, double tCpu,
            int64_t nCpu, bool offline, int64_t tSpindles, int64_t fSpindles, int64_t group, bool exclStorage) {
  Node n;
  // The alias must be copied first, since the next line moves the name away.
  n.alias = name;
  n.name = std::move(name);
  n.tMem = tMem;
  n.nMem = nMem;
  n.fMem = fMem;
  n.fMemForth = fMem;
  n.tDsk = tDsk;
  n.fDsk = fDsk;
  n.fDskForth = fDsk;
  n.tCpu = tCpu;
  n.nCpu = nCpu;
  // CPU use starts at nCpu and not at zero, so that amount already counts against the limit before
  // the first instance arrives.
  n.uCpu = nCpu;
  n.uCpuForth = nCpu;
  n.tSpindles = tSpindles;
  n.fSpindles = fSpindles;
  n.fSpindlesForth = fSpindles;
  n.offline = offline;
  n.group = group;
  n.exclStorage = exclStorage;
  // The free amount and the total must be of the same kind, both spindles or both disk, as in
  // diskRatio.
  n.pDsk = exclStorage ? computePDsk(fSpindles, toDouble(tSpindles)) : computePDsk(fDsk, tDsk);
  n.pDskForth = n.pDsk;
  n.pCpu = toDouble(nCpu) / tCpu;
  n.pCpuForth = n.pCpu;
  n.pMemForth = toDouble(fMem) / tMem;
  n.mDsk = defReservedDiskRatio;
  n.loDsk = floorToInt64(tDsk * defReservedDiskRatio);
  n.iPolicy = sharedPolicy(defIPolicy);
  n.hiCpu = floorToInt64(tCpu * defIPolicy.iPolicyVcpuRatio);
  n.hiSpindles = toDouble(tSpindles) * defIPolicy.iPolicySpindleRatio;
  return n;
}

// This and the setters like it leave their argument alone and return a changed copy, so a caller
// that drops the result has changed nothing.
Node setAlias(const Node& n, const std::string& alias) {
  Node r = n;
  r.alias = alias;
  return r;
}

// Changes only the node's own number. Instances that name the node as primary or secondary are not
// touched, so the numbering has to be settled before they refer to it.
Node setIdx(const Node& n, int64_t idx) {
  Node r = n;
  r.idx = idx;
  return r;
}

// Pairs each location tag with each exclusion tag, so 2 location tags and 3 exclusion tags give 6
// pairs, and an empty side gives none. The instance map counts these pairs, and adding and
// removing an instance must produce the same ones.
std::vector<std::pair<std::string, std::string>> locExclTagPairs(const Node& n, const Instance& inst) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : *n.locationTags)
    for (const auto& e : inst.exclTags()) out.emplace_back(l, e);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Drafts

ListDraft ListDraft::cons(int64_t x) const {
  // Additions sit in a fixed array inside the draft; going past its end is a mistake in the
  // calling code, so it throws and does not report a refused move.
  if (added_ == capacity) throw ProgrammingError("ListDraft: too many additions");
  ListDraft r = *this;
  r.add_[r.added_++] = x;
  return r;
}

// Takes away one occurrence of x and leaves the base list alone: an addition is dropped outright,
// while an entry of the base is only noted in del_. When x is not in the list, the draft comes
// back unchanged.
ListDraft ListDraft::removeFirst(int64_t x) const {
  ListDraft r = *this;
  // The additions are the newest entries, the last one first.
  for (size_t i = added_; i-- > 0;) {
    if (add_[i] != x) continue;
    // Closes the gap so that the remaining additions keep their order.
    for (size_t j = i + 1; j < added_; ++j) r.add_[j - 1] = add_[j];
    --r.added_;
    return r;
  }
  // x is left when the base holds it more often than it was removed: the scan stops there.
  size_t dropped = 0;
  // With a base of 5, 7, 5 and one 5 already removed, dropped is 1 and the scan stops at seen 2,
  // so a 5 is left to remove. A third removal has dropped at 2, seen gets no further than 2, and
  // nothing changes.
  for (size_t i = 0; i < removed_; ++i) dropped += del_[i] == x ? 1 : 0;
  size_t seen = 0;
  for (auto it = base_->begin(); it != base_->end() && seen <= dropped; ++it) seen += *it == x ? 1 : 0;
  if (seen <= dropped) return r;
  // Tested only once x is known to be present, so asking for an absent entry never trips it.
  if (removed_ == capacity) throw ProgrammingError("ListDraft: too many removals");
  r.del_[r.removed_++] = x;
  return r;
}

// A change recorded in the draft wins over the base map. One marked as not present reads as 0,
// which is how a removal hides an entry that the base still holds.
PeerElem PeersDraft::find(PeerKey k) const {
  for (size_t i = 0; i < count_; ++i)
    if (over_[i].key == k) return over_[i].present ? over_[i].value : 0;
  return mirdex::find(k, *base_);
}

// Takes the largest of the draft's own values and the first base pair that the draft does not
// replace, or 0 when nothing is left. With a base of 50 for node 1 and 30 for node 2, and node 1
// changed to 20, the candidates are 20 and 30 and the result is 30. This relies on the base
// keeping its pairs in falling order of value.
PeerElem PeersDraft::maxElem() const {
  // Lets the first value seen replace the starting 0 whatever it is, so the 0 never competes with
  // real entries.
  bool any = false;
  PeerElem mx = 0;
  auto take = [&](PeerElem v) {
    mx = any ? std::max(mx, v) : v;
    any = true;
  };
  for (size_t i = 0; i < count_; ++i)
    if (over_[i].present) take(over_[i].value);
  for (const auto& [k, v] : base_->pairs()) {
    bool replaced = false;
    for (size_t i = 0; i < count_; ++i) replaced = replaced || over_[i].key == k;
    if (!replaced) {
      // The first pair left is the largest.
      take(v);
      break;
    }
  }
  return mx;
}

// Each key has at most one change on record: setting it again overwrites that slot, so only
// distinct keys use up the capacity. Removal goes through here too, with present set to false.
PeersDraft PeersDraft::set(PeerKey k, PeerElem v, bool present) const {
  PeersDraft r = *this;
  for (size_t i = 0; i < count_; ++i)
    if (over_[i].key == k) {
      r.over_[i] = {k, v, present};
      return r;
    }
  if (count_ == capacity) throw ProgrammingError("PeersDraft: too many changes");
  r.over_[r.count_++] = {k, v, present};
  return r;
}

// These four mirror the names and argument order used with a full node's peer map, so that the
// templates for secondaries compile for nodes and drafts alike.
PeerElem find(PeerKey k, const PeersDraft& m) { return m.find(k); }
PeersDraft add(PeerKey k, PeerElem v, const PeersDraft& m) { return m.set(k, v, true); }
PeersDraft remove(PeerKey k, const PeersDraft& m) { return m.set(k, 0, false); }
PeerElem maxElem(const PeersDraft& m) { return m.maxElem(); }

// ---------------------------------------------------------------------------------------------
// Setters

Node setMdsk(const Node& n, double ratio) {
  Node r = n;
  setMdskInPlace(r, ratio);
  return r;
}

// The disk checks read loDsk and not the ratio, so both must be set together. The limit is rounded
// down: a ratio of 0.25 on a disk of 1002 gives 250.5, stored as 250.
void setMdskInPlace(NodeNums& n, double ratio) {
  n.mDsk = ratio;
  n.loDsk = floorToInt64(n.tDsk * ratio);
}

Node setPolicy(const IPolicy& pol, const Node& n) {
  return setPolicy(sharedPolicy(pol), n);
}

Node setPolicy(const Frozen<IPolicy>& pol, const Node& n) {
  Node r = n;
  setPolicyInPlace(pol, r);
  return r;
}

void setPolicyInPlace(const IPolicy& pol, Node& n) { setPolicyInPlace(sharedPolicy(pol), n); }

// Both limits are derived from the policy and must change with it. A vCPU ratio of 4 on 8 CPUs
// gives a hiCpu of 32, which availCpu reads, while the placement checks compare the ratio in the
// policy itself.
void setPolicyInPlace(const Frozen<IPolicy>& pol, Node& n) {
  n.iPolicy = pol;
  n.hiCpu = floorToInt64(pol->iPolicyVcpuRatio * n.tCpu);
  n.hiSpindles = pol->iPolicySpindleRatio * toDouble(n.tSpindles);
}

Node setMcpu(const Node& n, double ratio) {
  // The stored policy may be shared with other nodes, so the ratio is changed in a private copy
  // that then goes through sharedPolicy. The spindle limit does not depend on this ratio and can
  // stay as it is.
  IPolicy pol = *n.iPolicy;
  pol.iPolicyVcpuRatio = ratio;
  Node r = n;
  r.iPolicy = sharedPolicy(pol);
  r.hiCpu = floorToInt64(ratio * n.tCpu);
  return r;
}

// The stored CPU ratio needs no refresh, because the speed is applied only when pCpuEff or
// pCpuEffForth is asked.
Node setCpuSpeed(const Node& n, double speed) {
  Node r = n;
  r.tCpuSpeed = speed;
  return r;
}

Node setHypervisor(const Node& n, Hypervisor h) {
  Node r = n;
  r.hypervisor = h;
  return r;
}

// The instance map and the location score depend on these tags and are not redone here, so set the
// tags before primaries are recorded on the node.
Node setLocationTags(const Node& n, std::set<std::string> tags) {
  Node r = n;
  r.locationTags = std::move(tags);
  return r;
}

Node setRecvMigrationTags(const Node& n, std::set<std::string> tags) {
  Node r = n;
  r.rmigTags = std::move(tags);
  return r;
}

Node setMigrationTags(const Node& n, std::set<std::string> tags) {
  Node r = n;
  r.migTags = std::move(tags);
  return r;
}

Node setNodeTags(const Node& n, std::vector<std::string> tags) {
  Node r = n;
  r.nTags = std::move(tags);
  return r;
}

Node setMaster(const Node& n, bool isMaster) {
  Node r = n;
  r.isMaster = isMaster;
  return r;
}

Node setOffline(const Node& n, bool offline) {
  Node r = n;
  r.offline = offline;
  return r;
}

// One such node is enough for true; a container without nodes gives false.
bool haveExclStorage(const Container<Node>& nodes) {
  bool found = false;
  nodes.forEach([&](int64_t, const Node& n) { found = found || n.exclStorage; });
  return found;
}

// ---------------------------------------------------------------------------------------------
// Derived quantities

int64_t availDisk(const Node& n) { return n.fDsk >= n.loDsk ? n.fDsk - n.loDsk : 0; }

int64_t unallocatedMem(const Node& n) { return unallocatedWith(n, n.iMem); }

// What is left once the reserve for the secondaries' memory is kept back, never below zero: 300
// unallocated with an rMem of 120 leaves 180, and with an rMem of 400 leaves 0.
int64_t availMem(const Node& n) { return std::max<int64_t>(unallocatedMem(n) - n.rMem, 0); }

// Use can exceed the limit, for instance after a forced add or a lowered ratio; the answer is then
// 0 and not a negative count.
int64_t availCpu(const Node& n) { return n.hiCpu >= n.uCpu ? n.hiCpu - n.uCpu : 0; }

// Counts everything that is not free, whether or not a known instance holds it.
int64_t iDsk(const Node& n) { return truncateToInt64(n.tDsk) - n.fDsk; }

// The part of memory that the accounts cannot explain. With 1000 in total, nMem 100, iMem 600 and
// 250 reported free, 50 is missing. It goes negative when more is free than the accounts expect,
// and is not clamped.
int64_t missingMem(const Node& n) { return truncateToInt64(n.tMem) - n.nMem - n.iMem - n.fMem; }

// The free memory the accounts lead one to expect, 300 in the same example; missingMem is this
// figure less the reported fMem.
int64_t recordedFreeMem(const Node& n) { return truncateToInt64(n.tMem) - n.nMem - n.iMem; }

double computePDsk(int64_t free, double total) {
  // A node with no disk or no spindles counts as wholly free, which also avoids dividing by zero.
  if (total == 0.0) return 1.0;
  return toDouble(free) / total;
}

// Adds up the memory of those primaries in pList for which usesMemory is false. The list must be
// filled first, as an empty one gives 0.
int64_t calcFmemOfflineOrForthcoming(const Node& n, const Container<Instance>& instances) {
  int64_t sum = 0;
  for (int64_t i : n.pList) {
    const Instance& inst = find(i, instances);
    if (!usesMemory(inst)) sum += inst.mem;
  }
  return sum;
}

// Makes nodes of different speed comparable: a ratio of 2.0 at speed 2.0 weighs the same as 1.0 at
// speed 1.0.
double pCpuEff(const NodeNums& n) { return n.pCpu / n.tCpuSpeed; }

double pCpuEffForth(const NodeNums& n) { return n.pCpuForth / n.tCpuSpeed; }

// Judges the node as it stands, from the plain accounts, where the checks of an add judge the
// state it would lead to. Both comparisons are strict, so a node exactly at a limit passes, and
// spindles are reported ahead of CPUs when both are over.
OpResult<Unit> getPolicyHealth(const Node& n) {
  if (n.instSpindles > n.hiSpindles) return OpResult<Unit>::bad(FailMode::FailDisk);
  if (n.pCpu > n.iPolicy->iPolicyVcpuRatio) return OpResult<Unit>::bad(FailMode::FailCPU);
  return OpResult<Unit>::ok(Unit{});
}

// ---------------------------------------------------------------------------------------------
// Primary instances

namespace {

// The forthcoming accounts after adding an instance as primary.
struct PriForth {
  // Worked out in full before anything is written, so that a refused add leaves the node as it
  // was.
  int64_t fMem, fDsk, uCpu, fSpindles;
  double instSpindles, pCpu, pDsk;
};

// Memory is taken whatever state the instance is in, unlike the plain iMem, which grows only for a
// state that uses memory. Disk is taken only for local storage, and vCPUs only when the instance
// is not offline.
[[gnu::always_inline]] inline PriForth priForth(const NodeNums& n, const Instance& inst, bool local, const Spindles& spindles) {
  PriForth f;
  f.fMem = n.fMemForth - inst.mem;
  f.fDsk = local ? n.fDskForth - inst.dsk : n.fDskForth;
  f.uCpu = isOffline(inst) ? n.uCpuForth : n.uCpuForth + inst.vcpus;
  f.fSpindles = spindlesTaken(n, n.fSpindlesForth, spindles);
  f.instSpindles = spindleUseWith(n, n.instSpindlesForth, inst, 1);
  f.pCpu = toDouble(f.uCpu) / n.tCpu;
  f.pDsk = diskRatio(n, f.fDsk, f.fSpindles);
  return f;
}

// The first failure found is the one reported, so the order of the tests decides which reason a
// caller sees. Memory and disk must stay above zero: 512 free for an instance of 512 leaves 0 and
// fails. Spindles may reach exactly 0, and a negative CPU limit switches the last test off.
template <class N>
[[gnu::always_inline]] inline FailCode priForthChecks(const N& n, const PriForth& f, bool local) {
  double limit = loadedNode(n).iPolicy->iPolicyVcpuRatio;
  if (f.fMem <= 0) return failed(FailMode::FailMem);
  if (local && f.fDsk <= 0) return failed(FailMode::FailDisk);
  if (local && f.fDsk < n.loDsk) return failed(FailMode::FailDisk);
  if (local && n.exclStorage && f.fSpindles < 0) return failed(FailMode::FailSpindles);
  if (local && f.instSpindles > n.hiSpindles) return failed(FailMode::FailDisk);
  if (limit >= 0.0 && f.pCpu > limit) return failed(FailMode::FailCPU);
  return 0;
}

// The tag counts a primary instance adds to or takes from a node. Untagged instances leave the
// counts as they are, without recounting their conflicts.
void addPrimaryTags(Node& r, const Instance& inst) {
  if (!inst.exclTags().empty()) r.pTags = addTags(r.pTags.counts(), inst.exclTags().get());
}
void delPrimaryTags(Node& r, const Instance& inst) {
  if (!inst.exclTags().empty()) r.pTags = delTags(r.pTags.counts(), inst.exclTags().get());
}

int64_t occurrences(const std::vector<std::string>& tags, const std::string& t) {
  return static_cast<int64_t>(std::count(tags.begin(), tags.end(), t));
}

// The draft's count of a tag: the loaded node's, shifted by the moved instance's tags.
int64_t draftTagCount(const NodeDraft& d, const std::string& t) {
  // With 3 in the loaded node, a shift of -1 and a tag that the moved instance carries twice, the
  // draft's count is 1. While the shift is 0 the tag list is not read at all.
  const int64_t c = d.base->pTags.count(t);
  return d.tagShift == 0 ? c : c + d.tagShift * occurrences(*d.tags, t);
}

// Adds (sign 1) or takes away (sign -1) the instance's tags, as addTags and delTags would on the
// counts, with the conflicts they leave: a count of c holds max(c - 1, 0) of them. Taking a tag
// more often than the counts hold it would leave counts that no shift describes.
void shiftPrimaryTags(NodeDraft& r, const Instance& inst, int64_t sign) {
  const std::vector<std::string>& x = inst.exclTags();
  if (x.empty()) return;
  // One shift and one tag list can describe a single instance's tags only. An equal list held
  // elsewhere is accepted, hence the comparison by value after the one by address, and once the
  // shift is back at 0 another instance's list may take over.
  if (r.tagShift != 0 && r.tags != &x && *r.tags != x)
    throw ProgrammingError("node draft: the exclusion tags of two instances");
  // Summed in a local so that the error thrown in the loop leaves the draft unchanged.
  int64_t conflicts = r.conflicts;
  for (auto k = x.begin(); k != x.end(); ++k) {
    if (std::find(x.begin(), k, *k) != k) continue;  // each tag once, with all its occurrences
    // Adding a tag that the instance carries twice to a count of 1 moves it from 1 to 3, and the
    // conflicts rise from 0 to 2.
    const int64_t was = draftTagCount(r, *k), now = was + sign * occurrences(x, *k);
    if (now < 0) throw ProgrammingError("node draft: a primary's tags taken from counts without them");
    conflicts += std::max<int64_t>(now - 1, 0) - std::max<int64_t>(was - 1, 0);
  }
  r.conflicts = conflicts;
  // Only the address is kept, so the tag list must stay alive and in place for as long as the
  // draft's counts are read.
  r.tags = &x;
  r.tagShift += sign;
}
void addPrimaryTags(NodeDraft& r, const Instance& inst) { shiftPrimaryTags(r, inst, 1); }
void delPrimaryTags(NodeDraft& r, const Instance& inst) { shiftPrimaryTags(r, inst, -1); }

// One exclusion tag shared with a primary already counted on the node is enough; an instance
// without such tags is never rejected.
bool rejectsTags(const Node& n, const Instance& inst) {
  for (const auto& t : inst.exclTags())
    if (n.pTags.count(t) > 0) return true;
  return false;
}
// Reads the shifted counts, so once an instance has been removed from the draft, its own tags no
// longer stand in the way of putting it back.
bool rejectsTags(const NodeDraft& n, const Instance& inst) {
  for (const auto& t : inst.exclTags())
    if (draftTagCount(n, t) > 0) return true;
  return false;
}

void addLocationExclusions(Node& r, const Instance& inst) {
  r.instanceMap = addTags(r.instanceMap, locExclTagPairs(r, inst));
}
void delLocationExclusions(Node& r, const Instance& inst) {
  r.instanceMap = delTags(r.instanceMap, locExclTagPairs(r, inst));
}
// A draft's location exclusions are the loaded node's: they stay right unless a tagged instance
// meets a node with location tags.
void keepLocationExclusions(const NodeDraft& r, const Instance& inst) {
  if (!inst.exclTags().empty() && !loadedNode(r).locationTags->empty())
    throw ProgrammingError("node draft: an instance with exclusion tags on a node with location tags");
}
void addLocationExclusions(NodeDraft& r, const Instance& inst) { keepLocationExclusions(r, inst); }
void delLocationExclusions(NodeDraft& r, const Instance& inst) { keepLocationExclusions(r, inst); }

// Stores what priForth worked out, so the values must come from the same node before any change to
// it.
template <class N>
void applyPriForth(N& r, const Instance& inst, const PriForth& f) {
  r.fMemForth = f.fMem;
  r.fDskForth = f.fDsk;
  r.uCpuForth = f.uCpu;
  r.fSpindlesForth = f.fSpindles;
  r.pListForth = r.pListForth.cons(inst.idx);
  r.pMemForth = toDouble(f.fMem) / r.tMem;
  r.pDskForth = f.pDsk;
  r.pCpuForth = f.pCpu;
  r.instSpindlesForth = f.instSpindles;
  r.utilLoadForth = addUtil(r.utilLoadForth, inst.util());
  // Done here, on the path shared by forthcoming and other instances, so that each add counts the
  // tags exactly once.
  addPrimaryTags(r, inst);
}

// Makes `out` a copy of `n` (nothing to do when it is `n`); a draft over a loaded node starts
// from that node.
void become(Node& out, const Node& n) {
  if (&out != &n) out = n;
}
void become(NodeDraft& out, const NodeDraft& n) {
  if (&out != &n) out = n;
}
// Built in place: assigning a fresh draft would copy its numbers twice.
void become(NodeDraft& out, const Node& n) {
  // Constructing over an existing draft runs no destructor for the old one. That is fine only
  // while there is nothing to destroy, which the assertion holds fast.
  static_assert(std::is_trivially_destructible_v<NodeDraft>);
  std::construct_at(&out, n);
}

// What adding a primary that is not forthcoming makes of the node's values, the checks it must
// pass taken in order: the draft's add and the candidate rows taken straight from a node both
// stand on it.
struct PriAdded {
  int64_t newIMem, newUnalloc, newFDsk, newFSpindles, newUCpu;
  double newInstSpindles, newPCpu;
  // True when the unallocated memory no longer exceeds the reserve: 200 left against an rMem of
  // 250 sets it.
  bool newFailN1;
  // Filled only after the plain checks have passed, so it must not be read when the add was
  // refused by one of them.
  PriForth f;
};

// With force the limits of policy, disk reserve, memory reserve and tags are waived, but not the
// physical ones: memory or local disk used up to the last unit and spindles below zero still
// refuse the instance.
template <class S>
FailCode priAdded(bool force, const S& n, const Instance& inst, PriAdded& a) {
  bool local = usesLocalStorage(inst);
  auto spindles = diskSpindles(n, inst);
  a.newIMem = memoryUsingState(inst.runSt) ? n.iMem + inst.mem : n.iMem;
  a.newUnalloc = unallocatedWith(n, a.newIMem);
  a.newFDsk = local ? n.fDsk - inst.dsk : n.fDsk;
  a.newFSpindles = spindlesTaken(n, n.fSpindles, spindles);
  a.newInstSpindles = spindleUseWith(n, n.instSpindles, inst, 1);
  a.newUCpu = isOffline(inst) ? n.uCpu : n.uCpu + inst.vcpus;
  a.newPCpu = toDouble(a.newUCpu) / n.tCpu;
  a.newFailN1 = a.newUnalloc <= n.rMem;
  double limit = loadedNode(n).iPolicy->iPolicyVcpuRatio;

  if (a.newUnalloc <= 0) return failed(FailMode::FailMem);
  if (local && a.newFDsk <= 0) return failed(FailMode::FailDisk);
  if (!force && local && a.newFDsk < n.loDsk) return failed(FailMode::FailDisk);
  if (local && n.exclStorage && a.newFSpindles < 0) return failed(FailMode::FailSpindles);
  if (!force && local && a.newInstSpindles > n.hiSpindles) return failed(FailMode::FailDisk);
  // Refuses only the step from passing to failing. A node that already lacks its memory reserve
  // may take further instances, or a cluster in that state could hardly be rearranged.
  if (!force && a.newFailN1 && !n.failN1) return failed(FailMode::FailMem);
  if (!force && limit >= 0.0 && a.newPCpu > limit) return failed(FailMode::FailCPU);
  if (!force && rejectsTags(n, inst)) return failed(FailMode::FailTags);
  // Made only here: the checks above never read it, and most trials on a full cluster fail them.
  a.f = priForth(n, inst, local, spindles);
  // With force the forthcoming values are still worked out, because the caller stores them, but
  // they are not judged.
  if (!force) return priForthChecks(n, a.f, local);
  return 0;
}

// Every check reads `n` before `out` is written, and `out` may be `n` itself; on failure `out` is
// left as it was.
template <class N, class S>
std::optional<FailMode> addPriIntoT(bool force, const S& n, const Instance& inst, N& out) {
  bool local = usesLocalStorage(inst);
  auto spindles = diskSpindles(n, inst);

  // A forthcoming instance changes only the Forth accounts and the tag counts. The plain figures,
  // pList and the location score stay as they are, and removePriIntoT skips the same ones.
  if (inst.forthcoming) {
    PriForth f = priForth(n, inst, local, spindles);
    if (!force) {
      if (FailCode fail = priForthChecks(n, f, local)) return failOf(fail);
    }
    become(out, n);
    applyPriForth(out, inst, f);
    return std::nullopt;
  }

  PriAdded a;
  if (FailCode fail = priAdded(force, n, inst, a)) return failOf(fail);
  become(out, n);
  N& r = out;
  r.iMem = a.newIMem;
  r.fDsk = a.newFDsk;
  r.uCpu = a.newUCpu;
  r.fSpindles = a.newFSpindles;
  r.pList = r.pList.cons(inst.idx);
  r.failN1 = a.newFailN1;
  // The stored ratio is of unallocated memory and not of the reported fMem, which adding an
  // instance leaves alone.
  r.pMem = toDouble(a.newUnalloc) / r.tMem;
  r.pDsk = diskRatio(r, a.newFDsk, a.newFSpindles);
  r.pCpu = a.newPCpu;
  r.instSpindles = a.newInstSpindles;
  r.utilLoad = addUtil(r.utilLoad, inst.util());
  r.locationScore = r.locationScore + inst.locationScore + missingDesiredLocations(loadedNode(r), inst);
  addLocationExclusions(r, inst);
  applyPriForth(r, inst, a.f);
  return std::nullopt;
}

// Source and target are the same object, so no second node is made; on a refusal only the reason
// is returned.
template <class N>
OpResult<N> addPriExT(bool force, N&& n, const Instance& inst) {
  if (auto fail = addPriIntoT(force, n, inst, n)) return OpResult<N>::bad(*fail);
  return OpResult<N>::ok(std::move(n));
}

// `r` may be `n` itself: every statement reads of `n` only the field it writes, or fields that
// no statement writes.
template <class N, class S>
void removePriIntoT(const S& n, const Instance& inst, N& r) {
  bool local = usesLocalStorage(inst);
  bool offline = isOffline(inst);
  auto spindles = diskSpindles(n, inst);
  become(r, n);
  // Mirrors the add: a forthcoming instance never entered these accounts, so taking it out of them
  // would make them wrong.
  if (!inst.forthcoming) {
    int64_t newIMem = usesMemory(inst) ? n.iMem - inst.mem : n.iMem;
    int64_t u = unallocatedWith(n, newIMem);
    r.pList = r.pList.removeFirst(inst.idx);
    r.iMem = newIMem;
    r.fDsk = local ? n.fDsk + inst.dsk : n.fDsk;
    r.uCpu = offline ? n.uCpu : n.uCpu - inst.vcpus;
    r.fSpindles = spindlesGiven(n, n.fSpindles, spindles);
    r.instSpindles = spindleUseWith(n, n.instSpindles, inst, -1);
    r.pMem = toDouble(u) / n.tMem;
    // Worked out afresh and not carried over, so removing a primary can clear the flag again.
    r.failN1 = u <= n.rMem;
    r.pDsk = diskRatio(n, r.fDsk, r.fSpindles);
    r.pCpu = toDouble(r.uCpu) / n.tCpu;
    r.utilLoad = subUtil(n.utilLoad, inst.util());
    delLocationExclusions(r, inst);
    // Takes off exactly what the add put on, provided the instance's score and desired tags and
    // the node's location tags are the same as then.
    r.locationScore = n.locationScore - inst.locationScore - missingDesiredLocations(loadedNode(n), inst);
  }
  r.pListForth = r.pListForth.removeFirst(inst.idx);
  // Given back whatever the instance's state, as priForth takes it whatever the state.
  r.fMemForth = n.fMemForth + inst.mem;
  r.fDskForth = local ? n.fDskForth + inst.dsk : n.fDskForth;
  r.uCpuForth = offline ? n.uCpuForth : n.uCpuForth - inst.vcpus;
  r.fSpindlesForth = spindlesGiven(n, n.fSpindlesForth, spindles);
  r.instSpindlesForth =
      spindleUseWith(n, n.instSpindlesForth, inst, -1);
  r.pMemForth = toDouble(r.fMemForth) / n.tMem;
  r.pDskForth = diskRatio(n, r.fDskForth, r.fSpindlesForth);
  r.pCpuForth = toDouble(r.uCpuForth) / n.tCpu;
  r.utilLoadForth = subUtil(n.utilLoadForth, inst.util());
  // Outside the branch above because the tags of forthcoming instances are counted as well.
  delPrimaryTags(r, inst);
}

template <class N>
N removePriT(const N& n, const Instance& inst) {
  N r;
  removePriIntoT(n, inst, r);
  return r;
}

}  // namespace

OpResult<Node> addPriEx(bool force, Node&& n, const Instance& inst) { return addPriExT(force, std::move(n), inst); }

OpResult<NodeDraft> addPriEx(bool force, NodeDraft&& n, const Instance& inst) {
  return addPriExT(force, std::move(n), inst);
}

// Copies the whole node before the checks run, so the caller's node stays as it was. addPriInto
// copies only after they have passed, which is cheaper when many targets are refused.
OpResult<Node> addPriEx(bool force, const Node& n, const Instance& inst) { return addPriEx(force, Node(n), inst); }

OpResult<Node> addPri(const Node& n, const Instance& inst) { return addPriEx(false, n, inst); }


Node removePri(const Node& n, const Instance& inst) { return removePriT(n, inst); }

NodeDraft removePri(const NodeDraft& n, const Instance& inst) {
  return removePriT(n, inst);
}

// Records a primary without any check. The plain iMem, free disk, free spindles and failN1 are
// left alone for an instance that is not forthcoming, so they have to cover it already or be set
// separately; use addPri to try a placement.
Node setPri(const Node& n, const Instance& inst) {
  bool local = usesLocalStorage(inst);
  bool offline = isOffline(inst);
  Node r = n;
  if (!inst.forthcoming) {
    r.pList = n.pList.cons(inst.idx);
    r.uCpu = offline ? n.uCpu : n.uCpu + inst.vcpus;
    r.pCpu = toDouble(r.uCpu) / n.tCpu;
    r.instSpindles = spindleUseWith(n, n.instSpindles, inst, 1);
    r.utilLoad = addUtil(n.utilLoad, inst.util());
    r.instanceMap = addTags(n.instanceMap, locExclTagPairs(n, inst));
    r.locationScore = n.locationScore + inst.locationScore + missingDesiredLocations(n, inst);
  }
  r.pListForth = n.pListForth.cons(inst.idx);
  // Memory is taken off only for an instance that does not use any at present; one that does is
  // treated as already missing from the free figure.
  r.fMemForth = usesMemory(inst) ? n.fMemForth : n.fMemForth - inst.mem;
  r.uCpuForth = offline ? n.uCpuForth : n.uCpuForth + inst.vcpus;
  r.pCpuForth = toDouble(r.uCpuForth) / n.tCpu;
  r.pMemForth = toDouble(r.fMemForth) / n.tMem;
  r.instSpindlesForth =
      spindleUseWith(n, n.instSpindlesForth, inst, 1);
  r.utilLoadForth = addUtil(n.utilLoadForth, inst.util());
  addPrimaryTags(r, inst);
  // Only a forthcoming instance's disks still have to come off the forthcoming free amounts. The
  // others are treated as already taken from the figures the node started with.
  if (inst.forthcoming) {
    r.fDskForth = local ? n.fDskForth - inst.dsk : n.fDskForth;
    r.fSpindlesForth = spindlesTaken(n, n.fSpindlesForth, diskSpindles(n, inst));
    r.pDskForth = diskRatio(n, r.fDskForth, r.fSpindlesForth);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Secondary instances

namespace {

// Of an instance's load only the disk weight reaches its secondary node, and the other parts stay
// untouched. A negative delta takes it off again.
DynUtil withDiskLoad(DynUtil u, double delta) {
  u.dskWeight += delta;
  return u;
}

}  // namespace

namespace {

// What adding a secondary makes of the node's values, the checks it must pass taken in order
// (those of the forthcoming values alone for a forthcoming instance): the draft's add and the
// candidate rows taken straight from a node both stand on it.
struct SecAdded {
  Spindles spindles;
  // secMem is the memory the node must keep ready for this instance, 0 when usesSecMem says it
  // needs none.
  int64_t secMem, fDskForth, fSpindlesForth;
  double instSpindlesForth;
  // Set by secAdded alone; for a forthcoming instance, where only secForth runs, these and the
  // members after them hold nothing to read.
  int64_t newFDsk, newFSpindles, newPeerMem, newReserve;
  double newInstSpindles;
  bool newFailN1;
};

// Works out only the forthcoming values and judges none of them, so that a forced add can still
// store them.
template <class S>
[[gnu::always_inline]] inline void secForth(const S& n, const Instance& inst, SecAdded& a) {
  a.spindles = diskSpindles(n, inst);
  a.secMem = usesSecMem(inst) ? inst.mem : 0;
  a.fDskForth = n.fDskForth - inst.dsk;
  a.fSpindlesForth = spindlesTaken(n, n.fSpindlesForth, a.spindles);
  a.instSpindlesForth = spindleUseWith(n, n.instSpindlesForth, inst, 1);
}

// Secondary memory is compared but never subtracted, as it is only held in reserve. It must be
// strictly below the free figure: 512 needed with 512 free fails.
template <class S>
[[gnu::always_inline]] inline FailCode secForthChecks(const S& n, const SecAdded& a) {
  if (a.fDskForth <= 0) return failed(FailMode::FailDisk);
  if (a.fDskForth < n.loDsk) return failed(FailMode::FailDisk);
  if (n.exclStorage && a.fSpindlesForth < 0) return failed(FailMode::FailSpindles);
  if (a.instSpindlesForth > n.hiSpindles) return failed(FailMode::FailDisk);
  if (a.secMem >= n.fMemForth) return failed(FailMode::FailMem);
  return 0;
}

// For an instance that is not forthcoming; `peerMem` is the memory the node records for its primary.
template <class S>
FailCode secAdded(bool skipDisk, bool force, const S& n, const Instance& inst, int64_t peerMem, SecAdded& a) {
  bool mirrored = inst.diskTemplate == DiskTemplate::DTDrbd8;
  secForth(n, inst, a);
  a.newFDsk = n.fDsk - inst.dsk;
  a.newFSpindles = spindlesTaken(n, n.fSpindles, a.spindles);
  a.newInstSpindles = n.exclStorage ? 0.0 : n.instSpindles + toDouble(inst.spindleUse());
  int64_t unalloc = unallocatedWith(n, n.iMem);
  // Secondaries that share a primary add up, and the reserve is the largest such sum. With 300
  // recorded for node 1 and an rMem of 500, another 128 for node 1 makes 428 and the reserve stays
  // at 500, while another 256 makes 556 and raises it. An add can only raise one sum, so comparing
  // with the old maximum is enough.
  a.newPeerMem = peerMem + a.secMem;
  a.newReserve = std::max(n.rMem, a.newPeerMem);
  a.newFailN1 = unalloc <= a.newReserve;

  // Not even force lifts this one: a secondary that is not forthcoming must belong to a DRBD
  // instance.
  if (!mirrored) return failed(FailMode::FailDisk);
  // skipDisk drops this test alone. The reserve test on the next line depends on force, so
  // skipDisk without force still refuses a node whose free disk would fall below loDsk.
  if (!skipDisk && a.newFDsk <= 0) return failed(FailMode::FailDisk);
  if (!force && a.newFDsk < n.loDsk) return failed(FailMode::FailDisk);
  if (n.exclStorage && a.newFSpindles < 0) return failed(FailMode::FailSpindles);
  if (!force && a.newInstSpindles > n.hiSpindles) return failed(FailMode::FailDisk);
  if (!force && a.secMem >= unalloc) return failed(FailMode::FailMem);
  if (!force && a.newFailN1 && !n.failN1) return failed(FailMode::FailMem);
  if (!force) return secForthChecks(n, a);
  return 0;
}

// As addPriIntoT: `out` may be `n`, and is left as it was on failure.
template <class N, class S>
std::optional<FailMode> addSecIntoT(bool skipDisk, bool force, const S& n, const Instance& inst, int64_t pdx,
                                    N& out) {
  SecAdded a;
  // Shared by both branches so that the forthcoming accounts change in the same way for either
  // kind of instance. It reads the values in a, so secForth must have run before.
  auto applyForth = [&](N& r) {
    r.fDskForth = a.fDskForth;
    r.fSpindlesForth = a.fSpindlesForth;
    r.sListForth = r.sListForth.cons(inst.idx);
    r.pDskForth = diskRatio(r, a.fDskForth, a.fSpindlesForth);
    r.instSpindlesForth = a.instSpindlesForth;
    r.utilLoadForth = withDiskLoad(r.utilLoadForth, inst.util().get().dskWeight);
  };

  // Peers, reserve and failN1 describe only instances that are not forthcoming, so this branch
  // leaves them alone, as does removeSecIntoT.
  if (inst.forthcoming) {
    secForth(n, inst, a);
    if (!force) {
      if (inst.diskTemplate != DiskTemplate::DTDrbd8) return FailMode::FailDisk;
      if (FailCode fail = secForthChecks(n, a)) return failOf(fail);
    }
    become(out, n);
    applyForth(out);
    return std::nullopt;
  }

  // The peer memory is kept under pdx, whereas removeSecIntoT looks under the instance's own
  // pNode. The instance must therefore carry pdx as its primary by the time it is removed again.
  if (FailCode fail = secAdded(skipDisk, force, n, inst, find(pdx, n.peers), a)) return failOf(fail);
  become(out, n);
  N& r = out;
  r.fDsk = a.newFDsk;
  r.fSpindles = a.newFSpindles;
  r.sList = r.sList.cons(inst.idx);
  r.peers = add(pdx, a.newPeerMem, r.peers);
  r.rMem = a.newReserve;
  r.failN1 = a.newFailN1;
  r.pRem = toDouble(a.newReserve) / r.tMem;
  r.pDsk = diskRatio(r, a.newFDsk, a.newFSpindles);
  r.instSpindles = a.newInstSpindles;
  r.utilLoad = withDiskLoad(r.utilLoad, inst.util().get().dskWeight);
  applyForth(r);
  return std::nullopt;
}

template <class N>
OpResult<N> addSecExExT(bool skipDisk, bool force, N&& n, const Instance& inst, int64_t pdx) {
  if (auto fail = addSecIntoT(skipDisk, force, n, inst, pdx, n)) return OpResult<N>::bad(*fail);
  return OpResult<N>::ok(std::move(n));
}

// As removePriIntoT: `r` may be `n`.
template <class N, class S>
void removeSecIntoT(const S& n, const Instance& inst, N& r) {
  bool local = usesLocalStorage(inst);
  auto spindles = diskSpindles(n, inst);
  become(r, n);
  if (!inst.forthcoming) {
    int64_t p = find(inst.pNode, n.peers);
    // An entry of 500 less an instance of 200 stays at 300. An entry of 200 falls to 0 and is
    // dropped from the map on the next line.
    int64_t p2 = usesSecMem(inst) ? p - inst.mem : p;
    r.peers = p2 > 0 ? add(inst.pNode, p2, r.peers) : remove(inst.pNode, r.peers);
    // A peer below the reserve did not set it, so the reserve stands. Otherwise the maximum is
    // searched again in the peers just updated, which is why they are written first: sums of 500
    // and 300, with 400 taken from the first, leave 100 and 300 and a reserve of 300.
    r.rMem = p < n.rMem ? n.rMem : maxElem(r.peers);
    r.pRem = toDouble(r.rMem) / n.tMem;
    // Needs the new reserve from above; a smaller one can clear the flag although the instance
    // memory on the node has not changed.
    r.failN1 = unallocatedWith(n, n.iMem) <= r.rMem;
    r.sList = r.sList.removeFirst(inst.idx);
    r.fDsk = local ? n.fDsk + inst.dsk : n.fDsk;
    r.fSpindles = spindlesGiven(n, n.fSpindles, spindles);
    r.instSpindles = spindleUseWith(n, n.instSpindles, inst, -1);
    r.pDsk = diskRatio(n, r.fDsk, r.fSpindles);
    r.utilLoad = withDiskLoad(n.utilLoad, -inst.util().get().dskWeight);
  }
  r.sListForth = r.sListForth.removeFirst(inst.idx);
  r.fDskForth = local ? n.fDskForth + inst.dsk : n.fDskForth;
  r.fSpindlesForth = spindlesGiven(n, n.fSpindlesForth, spindles);
  r.instSpindlesForth =
      spindleUseWith(n, n.instSpindlesForth, inst, -1);
  r.pDskForth = diskRatio(n, r.fDskForth, r.fSpindlesForth);
  r.utilLoadForth = withDiskLoad(n.utilLoadForth, -inst.util().get().dskWeight);
}

template <class N>
N removeSecT(const N& n, const Instance& inst) {
  N r;
  removeSecIntoT(n, inst, r);
  return r;
}

}  // namespace

OpResult<Node> addSecExEx(bool skipDisk, bool force, Node&& n, const Instance& inst, int64_t pdx) {
  return addSecExExT(skipDisk, force, std::move(n), inst, pdx);
}

OpResult<NodeDraft> addSecExEx(bool skipDisk, bool force, NodeDraft&& n, const Instance& inst, int64_t pdx) {
  return addSecExExT(skipDisk, force, std::move(n), inst, pdx);
}

OpResult<Node> addSecExEx(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx) {
  return addSecExEx(skipDisk, force, Node(n), inst, pdx);
}

OpResult<Node> addSecEx(bool force, const Node& n, const Instance& inst, int64_t pdx) {
  return addSecExEx(false, force, n, inst, pdx);
}

OpResult<Node> addSec(const Node& n, const Instance& inst, int64_t pdx) {
  return addSecExEx(false, false, n, inst, pdx);
}

Node removeSec(const Node& n, const Instance& inst) { return removeSecT(n, inst); }

NodeDraft removeSec(const NodeDraft& n, const Instance& inst) {
  return removeSecT(n, inst);
}

// Records a secondary without any check and leaves free disk, peers, rMem and failN1 alone for an
// instance that is not forthcoming. Call buildPeers once all secondaries are recorded, since it
// reads sList.
Node setSec(const Node& n, const Instance& inst) {
  bool local = usesLocalStorage(inst);
  Node r = n;
  if (!inst.forthcoming) {
    r.sList = n.sList.cons(inst.idx);
    r.instSpindles = spindleUseWith(n, n.instSpindles, inst, 1);
    r.utilLoad = withDiskLoad(n.utilLoad, inst.util().get().dskWeight);
  }
  r.sListForth = n.sListForth.cons(inst.idx);
  r.instSpindlesForth =
      spindleUseWith(n, n.instSpindlesForth, inst, 1);
  r.utilLoadForth = withDiskLoad(n.utilLoadForth, inst.util().get().dskWeight);
  if (inst.forthcoming) {
    r.fDskForth = local ? n.fDskForth - inst.dsk : n.fDskForth;
    r.fSpindlesForth = spindlesTaken(n, n.fSpindlesForth, diskSpindles(n, inst));
    r.pDskForth = diskRatio(n, r.fDskForth, r.fSpindlesForth);
  }
  return r;
}

// The overloads from here on give the templates their permitted pairings: node to node, node to
// draft and draft to draft. There is none from a draft to a full node, and become has no such case
// either.
std::optional<FailMode> addPriInto(bool force, const Node& n, const Instance& inst, Node& out) {
  return addPriIntoT(force, n, inst, out);
}
std::optional<FailMode> addPriInto(bool force, const Node& n, const Instance& inst, NodeDraft& out) {
  return addPriIntoT(force, n, inst, out);
}
std::optional<FailMode> addPriInto(bool force, const NodeDraft& n, const Instance& inst, NodeDraft& out) {
  return addPriIntoT(force, n, inst, out);
}
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx,
                                   Node& out) {
  return addSecIntoT(skipDisk, force, n, inst, pdx, out);
}
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const Node& n, const Instance& inst, int64_t pdx,
                                   NodeDraft& out) {
  return addSecIntoT(skipDisk, force, n, inst, pdx, out);
}
std::optional<FailMode> addSecInto(bool skipDisk, bool force, const NodeDraft& n, const Instance& inst, int64_t pdx,
                                   NodeDraft& out) {
  return addSecIntoT(skipDisk, force, n, inst, pdx, out);
}
void removePriInto(const Node& n, const Instance& inst, Node& out) { removePriIntoT(n, inst, out); }
void removePriInto(const Node& n, const Instance& inst, NodeDraft& out) {
  removePriIntoT(n, inst, out);
}
void removePriInto(const NodeDraft& n, const Instance& inst, NodeDraft& out) {
  removePriIntoT(n, inst, out);
}
void removeSecInto(const Node& n, const Instance& inst, Node& out) { removeSecIntoT(n, inst, out); }
void removeSecInto(const Node& n, const Instance& inst, NodeDraft& out) {
  removeSecIntoT(n, inst, out);
}
void removeSecInto(const NodeDraft& n, const Instance& inst, NodeDraft& out) {
  removeSecIntoT(n, inst, out);
}

// Each value as addPriIntoT computes it for the draft, in the same operations: the checks read only
// the node, and the draft's unchanged fields are the node's.
std::optional<FailMode> addedPri(bool force, const Node& n, const Instance& inst, AddedNums& out) {
  // A forthcoming instance here is a mistake of the caller and not a refused placement, so it
  // throws and returns no failure mode.
  if (!takesAddedNums(inst)) throw ProgrammingError("addedPri: a forthcoming instance");
  PriAdded a;
  if (FailCode fail = priAdded(force, n, inst, a)) return failOf(fail);
  // Where a draft would stop the run (see keepLocationExclusions).
  if (!inst.exclTags().empty() && !n.locationTags->empty())
    throw ProgrammingError("node draft: an instance with exclusion tags on a node with location tags");

  out.pMem = toDouble(a.newUnalloc) / n.tMem;
  out.pDsk = diskRatio(n, a.newFDsk, a.newFSpindles);
  // Depends on the reserve alone, which a primary does not change.
  out.pRem = n.pRem;
  out.pCpu = a.newPCpu;
  out.instSpindles = a.newInstSpindles;
  out.pMemForth = toDouble(a.f.fMem) / n.tMem;
  out.pDskForth = a.f.pDsk;
  out.pCpuForth = a.f.pCpu;
  out.instSpindlesForth = a.f.instSpindles;
  out.utilLoad = addUtil(n.utilLoad, inst.util());
  out.locationScore = n.locationScore + inst.locationScore + missingDesiredLocations(n, inst);
  // The conflicts of the node's counts with the instance's tags added, as a fresh draft counts them.
  out.conflicts = n.pTags.conflicts();
  const auto& x = inst.exclTags();
  for (auto k = x.begin(); k != x.end(); ++k) {
    if (std::find(x.begin(), k, *k) != k) continue;
    // The same rule as in shiftPrimaryTags; if one changes, the other must follow, or a node
    // judged directly and one judged through a draft would score differently.
    const int64_t was = n.pTags.count(*k), now = was + occurrences(x, *k);
    out.conflicts += std::max<int64_t>(now - 1, 0) - std::max<int64_t>(was - 1, 0);
  }
  out.pCount = n.pList.size() + 1;
  out.sCount = n.sList.size();
  out.failN1 = a.newFailN1;
  return std::nullopt;
}

// The same for addSecIntoT, with the peer's memory looked up by the caller.
std::optional<FailMode> addedSec(bool force, const Node& n, const Instance& inst, int64_t peerMem, AddedNums& out) {
  if (!takesAddedNums(inst)) throw ProgrammingError("addedSec: a forthcoming instance");
  SecAdded a;
  // Takes the disk test as always wanted, so the outcome matches addSecInto with skipDisk false.
  // peerMem must be the node's entry for the instance's primary, as it goes straight into the new
  // reserve.
  if (FailCode fail = secAdded(false, force, n, inst, peerMem, a)) return failOf(fail);

  // A secondary changes neither the memory nor the CPU in use, so those ratios are the node's own;
  // its memory shows only in pRem.
  out.pMem = n.pMem;
  out.pDsk = diskRatio(n, a.newFDsk, a.newFSpindles);
  out.pRem = toDouble(a.newReserve) / n.tMem;
  out.pCpu = n.pCpu;
  out.instSpindles = a.newInstSpindles;
  out.pMemForth = n.pMemForth;
  out.pDskForth = diskRatio(n, a.fDskForth, a.fSpindlesForth);
  out.pCpuForth = n.pCpuForth;
  out.instSpindlesForth = a.instSpindlesForth;
  out.utilLoad = withDiskLoad(n.utilLoad, inst.util().get().dskWeight);
  out.locationScore = n.locationScore;
  out.conflicts = n.pTags.conflicts();
  out.pCount = n.pList.size();
  out.sCount = n.sList.size() + 1;
  out.failN1 = a.newFailN1;
  return std::nullopt;
}

Node buildPeers(const Node& n, const Container<Instance>& instances) {
  Node r = n;
  buildPeersInPlace(r, instances);
  return r;
}

// Replaces the peers with sums made afresh from sList. Secondaries of 100 and 200 with primary 4
// and one of 50 with primary 7 give 300 and 50, and an rMem of 300. The failN1 flag is left as it
// was, so it has to be worked out afterwards.
void buildPeersInPlace(Node& n, const Container<Instance>& instances) {
  std::vector<PeerMap::Pair> pairs;
  pairs.reserve(n.sList.size());
  for (int64_t i : n.sList) {
    const Instance& inst = find(i, instances);
    int64_t mem = usesSecMem(inst) && !inst.forthcoming ? inst.mem : 0;
    pairs.emplace_back(inst.pNode, mem);
  }
  n.peers = accumArray([](PeerElem a, PeerElem b) { return a + b; }, pairs);
  n.rMem = maxElem(n.peers);
  n.pRem = toDouble(n.rMem) / n.tMem;
}

// ---------------------------------------------------------------------------------------------
// Tags

bool holdsExclusionTags(const Node& n, const Instance& inst) {
  // A tag the instance lists twice needs a count of at least 2. Where this gives false, taking the
  // tags off a fresh draft of the node would push a count below zero, which shiftPrimaryTags
  // answers with an error.
  for (const auto& t : inst.exclTags())
    if (n.pTags.count(t) < occurrences(inst.exclTags(), t)) return false;
  return true;
}

// A single tag already in the map is enough, and an empty list is never rejected.
bool rejectAddTags(const TagCountMap<std::string>& m, const std::vector<std::string>& tags) {
  for (const auto& t : tags)
    if (m->count(t)) return true;
  return false;
}

// The sum of the counts less the number of distinct tags is the number of conflicts: a held 3
// times and b once give 4 - 2 = 2. This needs every stored count to be at least 1. The sum reads
// the member, since the argument has been moved from, so counts_ must stay declared ahead of
// conflicts_.
PrimaryTagCounts::PrimaryTagCounts(TagCountMap<std::string> counts)
    : counts_(std::move(counts)), conflicts_(sumMapValues(counts_) - static_cast<int64_t>(counts_->size())) {
  for (const auto& kv : *counts_) tagBits_ |= tagBit(kv.first);
}

// Maps a tag to one of 64 bits, so different tags can share a bit.
uint64_t PrimaryTagCounts::tagBit(const std::string& tag) {
  return uint64_t{1} << (std::hash<std::string>{}(tag) % 64);
}

int64_t PrimaryTagCounts::count(const std::string& tag) const {
  // A clear bit proves that the tag is absent and saves the search. A set bit proves nothing, as
  // another tag may have set it, so the map still decides.
  if ((tagBits_ & tagBit(tag)) == 0) return 0;
  const auto it = counts_->find(tag);
  return it == counts_->end() ? 0 : it->second;
}

// True when the target receives every one of the source's tags: a fits into a and b, while a and c
// do not. The size comparison is a quick no, and std::includes relies on the sorted order of both
// sets.
bool migrationAllowed(const std::set<std::string>& mig, const std::set<std::string>& rmig) {
  return mig.size() <= rmig.size() && std::includes(rmig.begin(), rmig.end(), mig.begin(), mig.end());
}

OpResult<Unit> checkMigration(const Node& source, const Node& target) {
  // Every target takes a source without migration tags: its tags go unread.
  if (source.migTags->empty()) return OpResult<Unit>::ok(Unit{});
  // The test has a direction, from the source's migration tags to the target's receiving tags, so
  // a move may be allowed one way and refused the other.
  if (!migrationAllowed(*source.migTags, *target.rmigTags)) return OpResult<Unit>::bad(FailMode::FailMig);
  return OpResult<Unit>::ok(Unit{});
}

// Only the start of a tag is compared, so whatever follows the prefix makes no difference.
bool hasStandbyTag(const Node& n) {
  for (const auto& t : *n.nTags)
    if (std::string_view(t).starts_with(standbyPrefix)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Node graphs

std::vector<std::pair<int64_t, int64_t>> instancesToEdges(const Container<Instance>& instances) {
  std::vector<std::pair<int64_t, int64_t>> edges;
  instances.forEach([&](int64_t, const Instance& i) {
    if (!hasSecondary(i)) return;
    // Both directions are added, so the relation can be followed from either node. Two instances
    // on the same pair of nodes give the pair twice.
    edges.emplace_back(i.pNode, i.sNode);
    edges.emplace_back(i.sNode, i.pNode);
  });
  return edges;
}

namespace {

// The successor lists cover every number from the lowest index to the highest: nodes 3 and 7 make
// five slots, with node 7 in slot 4 and the gaps empty. The container must hold a node; both
// callers return early when it does not.
Graph buildGraph(const Container<Node>& c, const std::vector<std::pair<int64_t, int64_t>>& edges) {
  Graph g;
  g.lo = c.minIndex();
  g.hi = c.maxIndex();
  g.adj.assign(static_cast<size_t>(g.hi - g.lo + 1), {});
  for (const auto& [a, b] : edges) {
    // Allows a subset of the nodes to be passed with the edges of all instances. Without this
    // test, an end outside the subset could index past the array.
    if (!c.member(a) || !c.member(b)) continue;
    auto& succ = g.adj[static_cast<size_t>(a - g.lo)];
    // Inserting at the front leaves the successors in reverse order of the edges: 1 to 2 followed
    // by 1 to 3 gives 3, 2.
    succ.insert(succ.begin(), b);
  }
  return g;
}

}  // namespace

std::optional<Graph> mkNodeGraph(const Container<Node>& nodes, const Container<Instance>& instances) {
  // No nodes gives no graph at all, which differs from a graph of nodes without edges.
  if (nodes.empty()) return std::nullopt;
  return buildGraph(nodes, instancesToEdges(instances));
}

// Besides joining the two nodes of each instance, joins primaries that have secondaries on the
// same node. Those shared nodes are looked for among all nodes, so a node left out of the graph
// still ties its primaries together.
std::optional<Graph> mkRebootNodeGraph(const Container<Node>& all, const Container<Node>& nodes,
                                       const Container<Instance>& instances) {
  if (nodes.empty()) return std::nullopt;
  auto x = instancesToEdges(instances);
  // A set only for the membership test below; the edges themselves stay in a vector, whose order
  // decides the order of successors.
  std::set<std::pair<int64_t, int64_t>> inX(x.begin(), x.end());
  std::set<std::pair<int64_t, int64_t>> seen;
  std::vector<std::pair<int64_t, int64_t>> edges = x;
  all.forEach([&](int64_t, const Node& n) {
    std::vector<int64_t> prims;
    for (int64_t i : n.sList) {
      // A secondary that names no loaded instance cannot join any edge.
      const Instance* inst = instances.lookup(i);
      if (inst) prims.push_back(inst->pNode);
    }
    for (int64_t a : prims)
      for (int64_t b : prims) {
        std::pair<int64_t, int64_t> e{a, b};
        // Several nodes may produce the same pair, and it is taken only once; the next test drops
        // those already present as an instance's own two nodes.
        if (!seen.insert(e).second) continue;
        if (!inX.count(e)) edges.push_back(e);
      }
  });
  return buildGraph(nodes, edges);
}

// ---------------------------------------------------------------------------------------------
// Grouping

std::vector<std::pair<int64_t, std::vector<Node>>> computeGroups(const std::vector<Node>& nodes) {
  // Sorting pointers means that each node is copied only once, into its group. The stable sort
  // keeps the input order within a group: nodes of groups 2, 1, 2 come out as group 1 with the
  // second node, then group 2 with the first and the third.
  std::vector<const Node*> sorted;
  sorted.reserve(nodes.size());
  for (const auto& n : nodes) sorted.push_back(&n);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return a->group < b->group; });
  std::vector<std::pair<int64_t, std::vector<Node>>> out;
  for (const Node* n : sorted) {
    // Looking at the last group alone is enough because sorting has brought equal groups together.
    if (out.empty() || out.back().first != n->group) out.emplace_back(n->group, std::vector<Node>{});
    out.back().second.push_back(*n);
  }
  return out;
}

}  // namespace corvel::mirdex
