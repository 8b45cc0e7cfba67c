#include "Corvel/Utils/HugePages.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace corvel {

std::optional<std::string_view> hugePagePolicy(std::string_view enabledText) {
  auto open = enabledText.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = enabledText.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  return enabledText.substr(open + 1, close - open - 1);
}

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD) && \
    !defined(__SANITIZE_ADDRESS__)

namespace {

// Room kept free at the top of the heap, reserved and marked at start-up. The kernel extends the
// marked mapping only while the break stays inside it: past it the heap grows into a mapping of its
// own, unmarked. So the room holds the heap of a capacity run on thousands of nodes (some hundreds
// of megabytes, read at random, where 4 KiB pages cost a tenth of the run in address
// translation). Untouched room costs address space only.
constexpr std::size_t kTopPad = std::size_t{1024} << 20;
// glibc's own pad, put back when the heap cannot be marked: unmarked room would only cost memory.
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;
// Setting the pad fixes the mmap threshold, which would otherwise rise with the sizes the program
// frees, up to this ceiling: fixing it at the ceiling keeps large blocks in the marked heap.
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;
// A request above the top's spare room but below the mmap threshold, so the heap grows now.
constexpr std::size_t kGrowRequest = std::size_t{4} << 20;

bool madviseMode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto policy = hugePagePolicy(text);
  return policy && *policy == "madvise";
}

}  // namespace

bool adviseHugeHeap() {
  if (!madviseMode()) return false;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return false;
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return false;
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold)) == 0) return false;
  if (mallopt(M_TOP_PAD, static_cast<int>(kTopPad)) == 0) return false;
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
  }
  if (!marked) mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
  return marked;
}

#else

bool adviseHugeHeap() { return false; }

#endif

}  // namespace corvel
