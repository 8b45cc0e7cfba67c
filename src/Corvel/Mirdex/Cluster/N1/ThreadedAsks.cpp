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
#include "Corvel/Mirdex/Cluster/GlobalN1.hpp"

#include <algorithm>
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
// caches and state memos, much of what the others found for the same candidate, so a thread's
// ask costs about half as much again as the caller's: with a fourth thread a local-storage run
// took about a third more CPU than on one core, with three a fifth more, in about the same time.
std::atomic<unsigned> askThreadsWanted{0};
constexpr unsigned maxAskThreads = 3;
// Asks are shared only once those asked in turn show they are long: in a shared-storage run a
// candidate has thousands of asks of about a microsecond each, which shared run slower than in
// turn (each thread pays its own memos for the same states, and the threads contend for the
// counts of the node states they share), while a local-storage run has hundreds of a millisecond
// each. Timing chooses only how the asks are shared, never an answer.
constexpr std::chrono::nanoseconds minSharedAsk = std::chrono::microseconds(100);

// k becomes the least position of a refuser found so far, if it is less.
void lowerTo(std::atomic<size_t>& least, size_t k) {
  size_t was = least.load(std::memory_order_relaxed);
  while (k < was && !least.compare_exchange_weak(was, k, std::memory_order_relaxed)) {
  }
}

}  // namespace

void GlobalN1Checker::setAskThreads(unsigned threads) { askThreadsWanted.store(threads, std::memory_order_relaxed); }

// In turn, timed at the 1st, 2nd, 4th, ... ask; the rest shared from where the asks so far took
// long enough each. Threads set by hand share all of them.
bool GlobalN1Checker::asksAccept(const std::vector<size_t>& asks, const Asked& a) const {
  const unsigned set = askThreadsWanted.load(std::memory_order_relaxed);
  const unsigned threads = set != 0 ? set : std::min(maxAskThreads, usableCores());
  const auto start = std::chrono::steady_clock::now();
  size_t k = 0;
  if (threads > 1 && set != 0 && asks.size() >= 2) return asksAcceptFrom(asks, 0, a, threads);
  for (size_t timedAt = 1; k < asks.size(); ++k) {
    if (k == timedAt && threads > 1 && asks.size() - k >= 2) {
      timedAt *= 2;
      if ((std::chrono::steady_clock::now() - start) / k >= minSharedAsk) return asksAcceptFrom(asks, k, a, threads);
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
  // Apart, so that the threads' loads of the refuser do not contend with their takes of the next.
  alignas(64) std::atomic<size_t> next{from};
  alignas(64) std::atomic<size_t> refuser{npos};
  const std::thread::id caller = std::this_thread::get_id();
  // With threads set by hand (tests) the caller asks its own twin too, so that every shared ask,
  // however few the workers that take part, is answered by a twin.
  const bool twinsOnly = askThreadsWanted.load(std::memory_order_relaxed) != 0;
  WorkerPool::shared().run(threads, [&] {
    const bool own = std::this_thread::get_id() == caller && !twinsOnly;
    const GlobalN1Checker& ck = own ? *this : twinOnThisThread();
    thread_local MarginMoves& twinMoves = perThread<MarginMoves>();
    MarginMoves& moves = own ? a.moves : twinMoves;
    if (!own) {
      ck.nextCandidate();
      moves.restart(ck.groupMembers_.size());
    }
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < asks.size();) {
      if (k > refuser.load(std::memory_order_relaxed)) break;
      if (!ck.evacuatesAfter(asks[k], a.after, a.changed, a.holders, moves, a.keptCells)) lowerTo(refuser, k);
    }
  });
  // The pool returns once every thread has left the batch: their stores are seen here.
  const size_t k = refuser.load(std::memory_order_relaxed);
  if (k == npos) return true;
  lastRefusing = keys_[asks[k]];
  return false;
}

// The twin is taken over through each cluster of the lineage after its own, as the asking
// checker was, so it keeps what those carries keep; where it is of no cluster of the lineage
// (another run, or too far behind), it is built afresh.
const GlobalN1Checker& GlobalN1Checker::twinOnThisThread() const {
  thread_local std::unique_ptr<GlobalN1Checker>& twin = perThread<std::unique_ptr<GlobalN1Checker>>();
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
