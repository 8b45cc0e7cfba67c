#include "Corvel/Utils/HugePages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#endif

namespace corvel {

namespace {

// The heap's growth step without a limit: large enough that few growths happen in a run, each of
// which costs a marking, and small next to what large runs take (hundreds of megabytes).
constexpr std::size_t kTopPad = std::size_t{64} << 20;
// glibc's own pad, kept when there is no room to spare and put back when the heap cannot be
// marked or an allocation failed.
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;
// Under a limit the step takes at most this share of the room left: the rest is for the run,
// whose worker threads reserve heaps of their own and stacks.
constexpr std::size_t kRoomPerPad = 16;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The address space glibc reserves for each heap it gives threads of their own (its largest heap
// size on 64-bit machines); under a limit those heaps take at most this share of the room.
constexpr std::size_t kThreadHeap = std::size_t{64} << 20;
constexpr std::size_t kRoomPerThreadHeaps = 4;

}  // namespace

std::optional<std::string_view> hugePagePolicy(std::string_view enabledText) {
  auto open = enabledText.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = enabledText.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  return enabledText.substr(open + 1, close - open - 1);
}

std::size_t hugeHeapPad(std::optional<std::size_t> addressLimit, std::size_t addressUsed) {
  if (!addressLimit) return kTopPad;
  const std::size_t room = *addressLimit > addressUsed ? *addressLimit - addressUsed : 0;
  // Whole huge pages: a part of one is marked in vain.
  const std::size_t pad = std::min(kTopPad, room / kRoomPerPad) & ~(kHugePage - 1);
  return std::max(pad, kDefaultTopPad);
}

std::optional<std::uintptr_t> threadHeapOf(std::uintptr_t block, std::uintptr_t header) {
  // glibc's flags in the low bits of a chunk's size: mapped on its own, and of another arena than
  // the main one.
  constexpr std::uintptr_t mappedAlone = 2, ofAThread = 4;
  if ((header & (mappedAlone | ofAThread)) != ofAThread) return std::nullopt;
  return block & ~(std::uintptr_t{kThreadHeap} - 1);
}

std::optional<std::size_t> heapCount(std::optional<std::size_t> addressLimit, std::size_t addressUsed) {
  if (!addressLimit) return std::nullopt;
  const std::size_t room = *addressLimit > addressUsed ? *addressLimit - addressUsed : 0;
  return 1 + room / (kRoomPerThreadHeaps * kThreadHeap);
}

namespace {

#if defined(__linux__) && defined(__GLIBC__)
std::optional<std::size_t> addressLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(lim.rlim_cur);
}

// The process's address space now (the first field of /proc/self/statm, in pages).
std::size_t addressInUse(std::size_t page) {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * page;
}
#endif

}  // namespace

void fitHeapsToAddressLimit() {
#if defined(__linux__) && defined(__GLIBC__) && defined(M_ARENA_MAX)
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (auto heaps = heapCount(addressLimit(), addressInUse(page)))
    mallopt(M_ARENA_MAX, static_cast<int>(std::min<std::size_t>(*heaps, 1u << 20)));
#endif
}

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

}  // namespace corvel

// glibc's current break, where the main heap ends; malloc moves it as the heap grows or shrinks.
extern "C" void* __curbrk;

namespace corvel {

namespace {

// Setting the pad fixes the mmap threshold, which would otherwise rise with the sizes the program
// frees, up to this ceiling: fixing it at the ceiling keeps large blocks in the marked heap.
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;
// A request above the top's spare room but below the mmap threshold, so the heap grows now.
constexpr std::size_t kGrowRequest = std::size_t{4} << 20;

// The page-aligned start of the marked heap (0 while none is), and the break when it was last
// marked. The kernel extends the break's mapping only while its flags match, and a marked one no
// longer does: each growth is a new, unmarked mapping until it is marked too (it then joins the
// marked one).
std::atomic<std::uintptr_t> heapStart{0};
std::atomic<std::uintptr_t> markedBreak{0};
std::mutex marking;

// Linux's advice to make a span huge pages at once (MADV_COLLAPSE, from 6.1), which the C
// library's headers may predate.
constexpr int kCollapse = 25;
// Set once the main heap is marked: the threads' heaps then follow.
std::atomic<bool> markThreadHeaps{false};
// A thread heap is marked once it hands out blocks this far in: a thread that takes less (most
// of a balancing run's many workers) keeps its small pages, and a larger one loses at most the
// part of a huge page above its top.
constexpr std::size_t kMarkedFrom = std::size_t{8} << 20;
// One bit per thread heap the address space can hold (user space below 2^47 bytes): whether it
// was marked. A heap given back and mapped again at the same place stays unmarked: it only loses
// the speed.
constexpr std::size_t kHeapSlots = (std::size_t{1} << 47) / kThreadHeap;
std::atomic<std::uint64_t> markedThreadHeaps[kHeapSlots / 64];

// Sets the heap's bit; whether this call set it.
bool firstToMark(std::size_t slot) {
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  std::atomic<std::uint64_t>& word = markedThreadHeaps[slot / 64];
  return (word.load(std::memory_order_relaxed) & bit) == 0 && (word.fetch_or(bit) & bit) == 0;
}

std::uintptr_t currentBreak() { return reinterpret_cast<std::uintptr_t>(__atomic_load_n(&__curbrk, __ATOMIC_RELAXED)); }

bool madviseMode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto policy = hugePagePolicy(text);
  return policy && *policy == "madvise";
}

// Marks the heap up to the break, once it moved: the whole heap, so that a span given back
// (trimmed) and grown again is marked too. Marking a marked span again changes nothing.
void markHeap() {
  std::lock_guard<std::mutex> lock(marking);
  const std::uintptr_t start = heapStart.load(std::memory_order_relaxed), end = currentBreak();
  if (start != 0 && end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  markedBreak.store(end, std::memory_order_relaxed);
}

// An allocation failed: the room kept at the top of the heap goes back, so that the heap grows
// by what is asked for only and the room untouched so far serves the run's other needs (a worker
// thread's own heap). Once only: a second failure is the run's own.
void givePadBack() {
  std::set_new_handler(nullptr);
  mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
  malloc_trim(0);
}

void noteHeapGrowth() {
  if (currentBreak() != markedBreak.load(std::memory_order_relaxed)) markHeap();
}

// Marks the whole reservation of the thread heap that holds `block`, once it reaches
// kMarkedFrom: the main heap's pad makes glibc map a thread's heap readable whole when it makes
// one, so its later growth is marked with it. A thread's blocks mostly come from the heap its
// last did, so whether that one is marked is kept.
void noteThreadHeap(void* block) {
  thread_local std::uintptr_t last = 0;
  thread_local bool lastMarked = true;
  // The header lies just before the block, in glibc's own chunk.
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::optional<std::uintptr_t> heap = threadHeapOf(at, *reinterpret_cast<const std::uintptr_t*>(at - sizeof at));
  if (!heap) return;
  if (*heap != last) {
    last = *heap;
    lastMarked = false;
  }
  if (lastMarked || at - *heap < kMarkedFrom) return;
  lastMarked = true;
  const std::size_t slot = *heap / kThreadHeap;
  if (slot >= kHeapSlots || !firstToMark(slot)) return;
  if (::madvise(reinterpret_cast<void*>(*heap), kThreadHeap, MADV_HUGEPAGE) != 0) return;
  // The span below was filled on small pages, glibc's own records and the thread's cache of free
  // blocks among them, the hottest: made huge pages now, at little cost in memory as the heap
  // fills from its start. An older kernel refuses the advice, which only costs the speed.
  (void)::madvise(reinterpret_cast<void*>(*heap), kMarkedFrom, kCollapse);
}

}  // namespace

bool adviseHugeHeap() {
  if (!madviseMode()) return false;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return false;
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return false;
  const std::size_t pad = hugeHeapPad(addressLimit(), addressInUse(page));
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold)) == 0) return false;
  if (mallopt(M_TOP_PAD, static_cast<int>(pad)) == 0) return false;
  std::set_new_handler(givePadBack);
  // The top has at most its old pad to spare; this request makes malloc take the new one.
  // Through a volatile pointer: the compiler may drop a block nobody reads, and the growth with it.
  void* volatile probe = std::malloc(kGrowRequest);
  std::free(probe);
  auto* after = static_cast<char*>(sbrk(0));
  // The heap did not grow in place (no room above the break): malloc went elsewhere.
  bool marked = after != reinterpret_cast<char*>(-1) && after > before;
  if (marked) {
    // madvise wants a page-aligned start; the page holding the old break is the heap's already.
    auto begin = reinterpret_cast<std::uintptr_t>(before) & ~(page - 1);
    auto end = reinterpret_cast<std::uintptr_t>(after);
    marked = madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
    if (marked) {
      markedBreak.store(end, std::memory_order_relaxed);
      heapStart.store(begin, std::memory_order_relaxed);
      markThreadHeaps.store(true, std::memory_order_relaxed);
    }
  }
  if (!marked) mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
  return marked;
}

}  // namespace corvel

// The program's allocations come here, so that a growth of the heap is marked before the caller
// touches the new block. Blocks that C code takes with malloc are marked at the next one.
void* operator new(std::size_t size) {
  for (;;) {
    if (void* p = std::malloc(size != 0 ? size : 1)) {
      corvel::noteHeapGrowth();
      if (corvel::markThreadHeaps.load(std::memory_order_relaxed)) corvel::noteThreadHeap(p);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

#else

bool adviseHugeHeap() { return false; }

}  // namespace corvel

#endif
