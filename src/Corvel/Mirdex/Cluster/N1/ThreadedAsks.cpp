// A candidate's asks shared among threads. Redundancy is a conjunction over the nodes, so the
// answer is the same in any order; what must stay as if asked in turn is the node that last
// refused (it orders the next candidate's asks) and the memos every later answer reads.
//
// Why no two threads touch the same memo: the asking checker is read and written on the calling
// thread only; every other thread asks its own checker of the same cluster (its twin), built and
// kept by that thread alone, with that thread's own room caches, failover memos and buffers (all
// perThread). What the threads share is only read while the batch runs: the cluster after the
// candidate (immutable node and instance records, reached through shared pointers whose counts
// are atomic), its list of changes, the holders of the replaced record (made before the batch),
// the list of asks, and the asking checker's fields that never change after its construction
// (options, containers, lineage and history). The twin of a checker answers every ask as the
// checker itself does: a checker taken over from others answers as one built afresh, whatever it
// kept, so the twins' and the asking checker's memos may end in any state.
//
// The same holds for the redundancy tracker's whole evacuations of its checker's own cluster
// (evacuatesEach): each is a function of the cluster and the node alone, whichever twin answers.
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Corvel/Mirdex/Cluster/N1/CheckerParts.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/PerThread.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

using namespace n1;

namespace n1 {

// The asking checker's own share of a batch: how many asks it answered, in how long.
struct OwnShare {
  size_t asks = 0;
  std::chrono::nanoseconds spent{0};
};

}  // namespace n1

namespace {

// 0: up to maxAskThreads, one per usable core. A thread's checker (its twin) answers a node's ask
// for about what the caller's does only where that thread asked the node lately, in the
// placements' asks and the tracker's alike: what a thread keeps of a node (its search steps and
// first steps, by the node's position) is what makes the next ask of the node cheap, and the
// placements' asks of a node warm it for the tracker's. Each node is therefore homed on one thread
// (see Lanes), and both kinds of asks are shared from the start once they are known to be long.
// Asks taken by any thread, and the tracker's asks alone shared, a twin's ask cost two to five
// times the caller's, and four cores ran no faster than one for 1.5 times the CPU. Homed so, a
// local-storage run of 2,000 nodes took 0.72 to 0.74 times the time of one core on two threads
// for 1.17 to 1.21 times its CPU; three threads took 0.54 times the time but 1.3 times the CPU,
// as each thread more misses the room counts and try classes the others hold. Once a try class of
// a tagged instance cost no node copy, three threads took 0.52 times the time for 1.2 times the
// CPU, and two 0.63 times for 1.14 times.
std::atomic<unsigned> askThreadsWanted{0};
constexpr unsigned maxAskThreads = 3;
// Asks are shared only where those of the batches before were long: in a shared-storage run a
// candidate has thousands of asks of about a microsecond each, which shared run slower than in
// turn (each thread pays its own memos for the same states, and the threads contend for the
// counts of the node states they share), while a local-storage run has hundreds of a tenth of a
// millisecond or more each. Timing chooses only how the asks are shared, never an answer.
constexpr std::chrono::nanoseconds minSharedAsk = std::chrono::microseconds(20);
// And each of the threads gets at least this much of the asks, as those before took: a twin pays
// a few milliseconds to be taken over to the asking checker's cluster, once per cluster.
constexpr std::chrono::nanoseconds minShare = std::chrono::milliseconds(2);

// What one ask took lately, of one kind: a candidate's asks, or the tracker's whole evacuations.
// A running mean over the batches, each weighing a quarter, so that a run's sharing follows what
// its asks cost now; 0 before the first. Kept per thread that asks, so per run: two runs side by
// side each share by their own asks' cost, which the other's (a shared-storage run's of a
// microsecond beside a local-storage run's of a tenth of a millisecond) would only blur. A
// figure a little off shares differently, never answers differently.
class AskCost {
 public:
  std::chrono::nanoseconds each() const { return std::chrono::nanoseconds(ns_); }
  // `asks` answered in `spent` by the asking checker itself: what each cost it. Only the asking
  // checker's own asks are timed, never a twin's nor the wait for one: a twin pays to be taken
  // over to the asking checker's cluster, and that cost, counted as the asks', made them look long
  // enough to share, so the next batch paid it again, and so on for a whole run of short asks.
  void note(std::chrono::nanoseconds spent, size_t asks) {
    if (asks == 0) return;
    const int64_t one = spent.count() / static_cast<int64_t>(asks);
    ns_ = ns_ == 0 ? std::max<int64_t>(one, 1) : std::max<int64_t>((3 * ns_ + one) / 4, 1);
  }

 private:
  int64_t ns_ = 0;
};

struct AskCosts {
  AskCost candidate, ahead;
};

AskCosts& askCosts() {
  thread_local AskCosts& costs = perThread<AskCosts>();
  return costs;
}

// The threads, at most `threads`, that share `left` asks of `each` apiece: 1 where they are too
// short, or too few for a share each.
unsigned sharingThreads(unsigned threads, std::chrono::nanoseconds each, size_t left) {
  if (threads <= 1 || left < 2 || each < minSharedAsk) return 1;
  const int64_t shares = each * static_cast<int64_t>(left) / minShare;
  return static_cast<unsigned>(std::clamp<int64_t>(shares, 1, threads));
}

// Each thread keeps a twin for each of the lineages whose asks it shares in turn (a run's
// placements and its redundancy tracker ask two): with one, every change of lineage would build
// the next twin afresh, at the cost of the whole cluster and of every memo the twin kept.
struct Twins {
  static constexpr size_t kept = 2;
  std::array<std::unique_ptr<GlobalN1Checker>, kept> twins;
  std::array<uint64_t, kept> used{};  // the use each was last asked at
  uint64_t uses = 0;
};

// A batch's asks by the lane of the node each asks, each lane in order: the caller's lane is 0,
// a worker's the one its number gives, the same from batch to batch. A thread takes its own lane's
// asks first, then helps with the others' from their fronts, so that a node is asked on its home
// thread as far as that thread keeps up, and what that thread kept of the node serves it again.
// Which thread answers an ask never changes the answer.
struct Lanes {
  struct alignas(64) Lane {
    std::atomic<size_t> next{0};
    std::vector<size_t> asks;
  };
  std::vector<Lane> lane;
  template <class Home>
  Lanes(unsigned n, size_t from, size_t count, Home&& homeOf) : lane(n) {
    for (size_t k = from; k < count; ++k) lane[homeOf(k) % n].asks.push_back(k);
  }
};

// k becomes the least position of a refuser found so far, if it is less.
void lowerTo(std::atomic<size_t>& least, size_t k) {
  size_t was = least.load(std::memory_order_relaxed);
  while (k < was && !least.compare_exchange_weak(was, k, std::memory_order_relaxed)) {
  }
}

}  // namespace

void GlobalN1Checker::setAskThreads(unsigned threads) { askThreadsWanted.store(threads, std::memory_order_relaxed); }

unsigned GlobalN1Checker::askThreads() {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  return set != 0 ? set : std::min(maxAskThreads, usableCores());
}

// Where the tracker's whole evacuations were short lately, the list of those ahead (a walk of the
// nodes pending) is made only now and then, to time one more of them.
bool GlobalN1Checker::asksAhead() {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  if (set != 0) return set > 1;
  if (askThreads() <= 1) return false;
  const auto each = askCosts().ahead.each();
  if (each.count() == 0 || each >= minSharedAsk) return true;
  static std::atomic<uint32_t> probes{0};
  return probes.fetch_add(1, std::memory_order_relaxed) % 64 == 0;
}

// Shared from the start where the candidates' asks before were long enough; otherwise in turn,
// timed at the 1st, 2nd, 4th, ... ask, the rest shared from where those so far show they are.
// Threads set by hand share all of them.
bool GlobalN1Checker::asksAccept(const std::vector<size_t>& asks, const Asked& a) const {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  const unsigned threads = askThreads();
  if (threads > 1 && set != 0 && asks.size() >= 2) return asksAcceptFrom(asks, 0, a, threads);
  AskCost& cost = askCosts().candidate;
  OwnShare own;
  if (const unsigned n = sharingThreads(threads, cost.each(), asks.size()); n > 1) {
    const bool ok = asksAcceptFrom(asks, 0, a, n, &own);
    cost.note(own.spent, own.asks);
    return ok;
  }
  const auto start = std::chrono::steady_clock::now();
  size_t k = 0;
  for (size_t timedAt = 1; k < asks.size(); ++k) {
    if (k == timedAt && threads > 1) {
      timedAt *= 2;
      const auto spent = std::chrono::steady_clock::now() - start;
      const unsigned n = sharingThreads(threads, spent / k, asks.size() - k);
      if (n > 1) {
        cost.note(spent, k);
        return asksAcceptFrom(asks, k, a, n);
      }
    }
    if (!askAccepts(asks[k], a)) {
      cost.note(std::chrono::steady_clock::now() - start, k + 1);
      return false;
    }
  }
  cost.note(std::chrono::steady_clock::now() - start, k);
  return true;
}

bool GlobalN1Checker::askAccepts(size_t pos, const Asked& a) const {
  if (evacuatesAfter(pos, a.after, a.changed, a.holders, a.moves, a.keptCells)) return true;
  lastRefusing = keys_[pos];
  return false;
}

// The asks from `from` on, shared; where that fails, in turn again, so that a failure is that of
// the first ask in order that fails.
bool GlobalN1Checker::asksAcceptFrom(const std::vector<size_t>& asks, size_t from, const Asked& a,
                                     unsigned threads, OwnShare* own) const {
  try {
    return asksAcceptShared(asks, from, a, threads, own);
  } catch (...) {
  }
  for (size_t k = from; k < asks.size(); ++k)
    if (!askAccepts(asks[k], a)) return false;
  return true;
}

// Each thread takes the next ask in order until the asks run out or come past a refuser found.
// Every ask before the least refuser found is answered (the least only falls, so no thread skips
// one before it), and each accepted: so that refuser is the first in order, the one asking in
// turn stops at.
bool GlobalN1Checker::asksAcceptShared(const std::vector<size_t>& asks, size_t from, const Asked& a,
                                       unsigned threads, OwnShare* own) const {
  const size_t k = shareAsks(
      from, asks.size(), threads,
      [&](const GlobalN1Checker& ck, MarginMoves& moves, size_t j) {
        // The asking checker took the proof of every node of a changed group that it asks (see
        // markAffected), whose margins settle most of them: a twin takes it as well, the same
        // proof of the same cluster, carried along the lineage as the asking checker's is.
        if (&ck != this && !ck.onlyLocal_[asks[j]]) ck.proofOf(asks[j]);
        return ck.evacuatesAfter(asks[j], a.after, a.changed, a.holders, moves, a.keptCells);
      },
      [&](size_t j) { return asks[j]; }, &a.moves, own);
  if (k == npos) return true;
  lastRefusing = keys_[asks[k]];
  return false;
}

// Asks from..count-1, each by ask(checker, margin moves, k), on up to `threads` threads, the k-th
// on the thread of lane homeOf(k) (modulo the threads) where it keeps up; the least k whose ask
// refused, npos where none did. The caller's asks of its own checker read `own`, the margin moves
// of the candidate they are of (none: no candidate); a twin's read its thread's own, restarted for
// this candidate: a twin's thread asked another candidate's changes last, whose moves of a class
// would stand for these under the same stamps.
template <class Ask, class Home>
size_t GlobalN1Checker::shareAsks(size_t from, size_t count, unsigned threads, Ask&& ask, Home&& homeOf,
                                  MarginMoves* own, OwnShare* mineTimed) const {
  alignas(64) std::atomic<size_t> refuser{npos};
  const std::thread::id caller = std::this_thread::get_id();
  // With threads set by hand (tests) the caller asks its own twin too, so that every shared ask,
  // however few the workers that take part, is answered by a twin.
  const bool twinsOnly = askThreadsWanted.load(std::memory_order_relaxed) != 0;
  Lanes lanes(threads, from, count, homeOf);
  WorkerPool::shared().run(threads, [&] {
    const bool isCaller = std::this_thread::get_id() == caller;
    const bool mine = isCaller && !twinsOnly;
    const GlobalN1Checker& ck = mine ? *this : twinOnThisThread();
    thread_local MarginMoves& twinMoves = perThread<MarginMoves>();
    MarginMoves& moves = mine && own ? *own : twinMoves;
    if (!mine) {
      ck.askShare_ = threads;
      ck.nextCandidate();
      moves.restart(ck.groupMembers_.size());
    }
    // Each lane's asks are taken in order, and a thread leaves a lane only at its end or past the
    // least refuser found (which only falls): every ask before that refuser is answered, and each
    // accepted, so it is the first in order, the one asking in turn stops at.
    // Workers take lanes 1.. by their number: a run may itself sit on a worker, whose helpers then
    // keep off the caller's lane 0 as the main thread's helpers do.
    const unsigned home = isCaller ? 0 : (WorkerPool::thisWorker() + threads - 2) % (threads - 1) + 1;
    const auto start = std::chrono::steady_clock::now();
    size_t asked = 0;
    for (unsigned l = 0; l < threads; ++l) {
      Lanes::Lane& lane = lanes.lane[(home + l) % threads];
      for (size_t t; (t = lane.next.fetch_add(1, std::memory_order_relaxed)) < lane.asks.size();) {
        const size_t k = lane.asks[t];
        if (k > refuser.load(std::memory_order_relaxed)) break;
        ++asked;
        if (!ask(ck, moves, k)) lowerTo(refuser, k);
      }
    }
    if (mine && mineTimed) *mineTimed = {asked, std::chrono::steady_clock::now() - start};
  });
  // The pool returns once every thread has left the batch: their stores are seen here.
  return refuser.load(std::memory_order_relaxed);
}

// Shared from the start where the whole evacuations before were long enough for threads to pay,
// each answer in turn one the tracker asks next but where its guess proves wrong, so none is given
// up; otherwise only the first, which the tracker asks now (the others it may settle by their sums
// when their turn comes). What the threads answered before an exception stands (each is
// evacuates' own answer); the rest are left to the tracker, which meets the same exception where
// it asks one of them.
void GlobalN1Checker::evacuatesEach(const std::vector<int64_t>& idx, std::vector<int8_t>& answers) const {
  answers.assign(idx.size(), -1);
  if (idx.empty()) return;
  const unsigned threads = askThreads();
  const bool byHand = askThreadsWanted.load(std::memory_order_relaxed) != 0;
  AskCost& cost = askCosts().ahead;
  const unsigned n = byHand ? (threads > 1 && idx.size() >= 2 ? threads : 1)
                            : sharingThreads(threads, cost.each(), idx.size());
  try {
    if (n > 1) {
      // Each thread writes the answers of the asks it took, no other's.
      OwnShare own;
      shareAsks(
          0, idx.size(), n,
          [&](const GlobalN1Checker& ck, MarginMoves&, size_t j) {
            answers[j] = ck.evacuates(idx[j]) ? 1 : 0;
            return answers[j] == 1;
          },
          [&](size_t j) {
            const size_t p = posOf(idx[j]);
            return p == npos ? j : p;
          },
          nullptr, &own);
      cost.note(own.spent, own.asks);
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    answers[0] = evacuates(idx[0]) ? 1 : 0;
    cost.note(std::chrono::steady_clock::now() - start, 1);
  } catch (...) {
  }
}

// The twin is taken over through each cluster of the lineage after its own, as the asking
// checker was, so it keeps what those carries keep; where it is of no cluster of the lineage
// (another run, or too far behind), it is built afresh.
const GlobalN1Checker& GlobalN1Checker::twinOnThisThread() const {
  thread_local Twins& kept = perThread<Twins>();
  // The slot of this lineage, else the one used least lately.
  size_t slot = 0;
  for (size_t k = 0; k < Twins::kept; ++k) {
    if (kept.twins[k] && kept.twins[k]->lineage_ == lineage_) {
      slot = k;
      break;
    }
    if (kept.used[k] < kept.used[slot]) slot = k;
  }
  kept.used[slot] = ++kept.uses;
  std::unique_ptr<GlobalN1Checker>& twin = kept.twins[slot];
  if (twin && twin->lineage_ == lineage_ && twin->isFor(nodes_, instances_)) return *twin;
  size_t from = history_.size() + 1;  // the first cluster to take over: none found
  if (twin && twin->lineage_ == lineage_)
    for (size_t k = history_.size(); k-- > 0;)
      if (twin->isFor(history_[k].first, history_[k].second)) {
        from = k + 1;
        break;
      }
  if (from > history_.size()) {
    twin.reset();  // its clusters freed before the new one is built
    twin = std::make_unique<GlobalN1Checker>(opts_, nodes_, instances_);
    twin->lineage_ = lineage_;
    return *twin;
  }
  for (size_t k = from; k <= history_.size(); ++k) {
    const auto& [nodes, instances] = k < history_.size() ? history_[k] : std::pair{nodes_, instances_};
    twin = std::make_unique<GlobalN1Checker>(opts_, nodes, instances, *twin);
  }
  return *twin;
}

}  // namespace corvel::mirdex
