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

namespace {

// 0: up to maxAskThreads, one per usable core. Each thread's twin finds again, in its own room
// caches, state memos and kept search steps, much of what the others found for the same
// candidate, so a twin's ask costs about half as much again as the caller's, or more: since the
// caller keeps its search steps from ask to ask, a local-storage run of 2,000 nodes on four cores
// took 0.88 times the time of one core for 1.25 to 1.31 times its CPU, and on two threads 0.97
// times the time for 1.26 times the CPU. That does not pay, so asks are shared only where the
// threads are set by hand.
std::atomic<unsigned> askThreadsWanted{0};
constexpr unsigned maxAskThreads = 1;
// Asks are shared only once those asked in turn show they are long: in a shared-storage run a
// candidate has thousands of asks of about a microsecond each, which shared run slower than in
// turn (each thread pays its own memos for the same states, and the threads contend for the
// counts of the node states they share), while a local-storage run has hundreds of a millisecond
// each. Timing chooses only how the asks are shared, never an answer.
constexpr std::chrono::nanoseconds minSharedAsk = std::chrono::microseconds(100);
// And each of n threads gets at least n - 1 times this much of the asks left, as those asked so
// far took: a twin pays a millisecond or two to catch up with the asking checker, and each more
// thread duplicates more of the memos and contends more for the memory they share. On clusters of
// 1,000 nodes, candidates of some fifty milliseconds of asks shared by three threads took 1.3
// times the CPU of one core, by two 1.15 times, for little time; on 2,000 nodes, where many
// candidates have a quarter of a second of asks, sharing those among three threads and the rest
// among two took 0.77 times the time of one core for 1.22 times its CPU, where a fourth thread
// took 0.71 to 0.75 times the time for 1.24 to 1.30 times the CPU.
constexpr std::chrono::nanoseconds minShare = std::chrono::milliseconds(40);
// The redundancy tracker's whole evacuations are asked ahead only where threads are set by hand:
// a twin's evacuation costs half as much again as one in turn, so on 2,000 nodes asking them ahead
// by two threads saved 8 s of 66 for 10 s more CPU, which the candidates' asks (4 s of CPU a 5 s
// saved) already need of the quarter more that more cores may burn.
constexpr unsigned maxAheadThreads = 1;

// The threads, at most `threads`, that share `left` asks, where the first `asked` took `spent`:
// 1 where they are too short.
unsigned sharingThreads(unsigned threads, std::chrono::nanoseconds spent, size_t asked, size_t left) {
  if (threads <= 1 || asked == 0 || left < 2 || spent / asked < minSharedAsk) return 1;
  const auto work = spent / asked * static_cast<int64_t>(left);
  unsigned n = 1;
  while (n < threads && work >= static_cast<int64_t>((n + 1) * n) * minShare) ++n;
  return n;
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

bool GlobalN1Checker::asksAhead() {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  return set != 0 ? set > 1 : std::min(maxAheadThreads, askThreads()) > 1;
}

// In turn, timed at the 1st, 2nd, 4th, ... ask; the rest shared from where the asks so far took
// long enough each, and long enough together for each thread's share. Threads set by hand share
// all of them.
bool GlobalN1Checker::asksAccept(const std::vector<size_t>& asks, const Asked& a) const {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  const unsigned threads = askThreads();
  const auto start = std::chrono::steady_clock::now();
  size_t k = 0;
  if (threads > 1 && set != 0 && asks.size() >= 2) return asksAcceptFrom(asks, 0, a, threads);
  for (size_t timedAt = 1; k < asks.size(); ++k) {
    if (k == timedAt && threads > 1) {
      timedAt *= 2;
      const unsigned n = sharingThreads(threads, std::chrono::steady_clock::now() - start, k, asks.size() - k);
      if (n > 1) return asksAcceptFrom(asks, k, a, n);
    }
    if (!askAccepts(asks[k], a)) return false;
  }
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
                                     unsigned threads) const {
  try {
    return asksAcceptShared(asks, from, a, threads);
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
                                       unsigned threads) const {
  const size_t k = shareAsks(
      from, asks.size(), threads,
      [&](const GlobalN1Checker& ck, MarginMoves& moves, size_t j) {
        // The asking checker took the proof of every node of a changed group that it asks (see
        // markAffected), whose margins settle most of them: a twin takes it as well, the same
        // proof of the same cluster, carried along the lineage as the asking checker's is.
        if (&ck != this && !ck.onlyLocal_[asks[j]]) ck.proofOf(asks[j]);
        return ck.evacuatesAfter(asks[j], a.after, a.changed, a.holders, moves, a.keptCells);
      },
      &a.moves);
  if (k == npos) return true;
  lastRefusing = keys_[asks[k]];
  return false;
}

// Asks from..count-1, each by ask(checker, margin moves, k), on up to `threads` threads; the least
// k whose ask refused, npos where none did. The caller's asks of its own checker read `own`, the
// margin moves of the candidate they are of (none: no candidate); a twin's read its thread's own,
// restarted for this candidate: a twin's thread asked another candidate's changes last, whose
// moves of a class would stand for these under the same stamps.
template <class Ask>
size_t GlobalN1Checker::shareAsks(size_t from, size_t count, unsigned threads, Ask&& ask, MarginMoves* own) const {
  // Apart, so that the threads' loads of the refuser do not contend with their takes of the next.
  alignas(64) std::atomic<size_t> next{from};
  alignas(64) std::atomic<size_t> refuser{npos};
  const std::thread::id caller = std::this_thread::get_id();
  // With threads set by hand (tests) the caller asks its own twin too, so that every shared ask,
  // however few the workers that take part, is answered by a twin.
  const bool twinsOnly = askThreadsWanted.load(std::memory_order_relaxed) != 0;
  WorkerPool::shared().run(threads, [&] {
    const bool mine = std::this_thread::get_id() == caller && !twinsOnly;
    const GlobalN1Checker& ck = mine ? *this : twinOnThisThread();
    thread_local MarginMoves& twinMoves = perThread<MarginMoves>();
    MarginMoves& moves = mine && own ? *own : twinMoves;
    if (!mine) {
      ck.nextCandidate();
      moves.restart(ck.groupMembers_.size());
    }
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      if (k > refuser.load(std::memory_order_relaxed)) break;
      if (!ask(ck, moves, k)) lowerTo(refuser, k);
    }
  });
  // The pool returns once every thread has left the batch: their stores are seen here.
  return refuser.load(std::memory_order_relaxed);
}

// In turn as asksAccept asks, timed alike; each answer in turn is one the tracker asks next but
// where its guess proves wrong, so none is given up. What the threads answered before an
// exception stands (each is evacuates' own answer); the rest are left to the tracker, which
// meets the same exception where it asks one of them.
void GlobalN1Checker::evacuatesEach(const std::vector<int64_t>& idx, std::vector<int8_t>& answers) const {
  answers.assign(idx.size(), -1);
  const unsigned threads = askThreads();
  const bool byHand = askThreadsWanted.load(std::memory_order_relaxed) != 0;
  unsigned n = byHand && threads > 1 && idx.size() >= 2 ? threads : 1;
  const auto start = std::chrono::steady_clock::now();
  try {
    for (size_t k = 0, timedAt = 1; k < idx.size(); ++k) {
      if (n == 1 && k == timedAt && threads > 1) {
        timedAt *= 2;
        n = sharingThreads(std::min(threads, maxAheadThreads), std::chrono::steady_clock::now() - start, k,
                           idx.size() - k);
      }
      if (n > 1) {
        // Each thread writes the answers of the asks it took, no other's.
        shareAsks(
            k, idx.size(), n,
            [&](const GlobalN1Checker& ck, MarginMoves&, size_t j) {
              answers[j] = ck.evacuates(idx[j]) ? 1 : 0;
              return answers[j] == 1;
            },
            nullptr);
        return;
      }
      answers[k] = evacuates(idx[k]) ? 1 : 0;
      if (answers[k] == 0) return;
    }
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
