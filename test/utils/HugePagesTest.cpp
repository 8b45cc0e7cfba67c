// Huge pages for the heaps: the kernel's policy word, the growth step under a limit, the main
// heap's marking at start-up and as it grows, and the marking of the threads' heaps.
#include "Corvel/Utils/HugePages.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using corvel::adviseHugeHeap;
using corvel::hugePagePolicy;

namespace huge_pages_test {

TEST(HugePages, PolicyIsTheBracketedWord) {
  struct Case {
    const char* text;
    std::optional<std::string> policy;
  };
  const Case cases[] = {
      {"always [madvise] never\n", "madvise"},
      {"[always] madvise never\n", "always"},
      {"always madvise [never]\n", "never"},
      {"[never]", "never"},
      {"always madvise never\n", std::nullopt},
      {"always [madvise never\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = hugePagePolicy(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.policy) << c.text;
  }
}

// The heap's growth step: fixed without a limit, under one a sixteenth of the room the limit
// leaves, in whole huge pages, and glibc's own pad when that leaves no huge page.
TEST(HugePages, StepLeavesTheLimitToTheRun) {
  constexpr std::size_t MiB = std::size_t{1} << 20, KiB = std::size_t{1} << 10;
  struct Case {
    const char* what;
    std::optional<std::size_t> limit;
    std::size_t used, pad;
  };
  const Case cases[] = {
      {"no limit", std::nullopt, 50 * MiB, 64 * MiB},
      {"a limit far above", std::size_t{16} << 30, 50 * MiB, 64 * MiB},
      {"room for sixteen fixed steps", 50 * MiB + 16 * 64 * MiB, 50 * MiB, 64 * MiB},
      {"room for a little less", 50 * MiB + 16 * 64 * MiB - 1, 50 * MiB, 62 * MiB},
      {"a gigabyte and a bit", 1'100'000 * KiB, 60 * MiB, 62 * MiB},
      {"a tight limit", 100'000 * KiB, 40 * MiB, 2 * MiB},
      {"room for less than a huge page", 80 * MiB, 60 * MiB, 128 * KiB},
      {"the limit reached", 60 * MiB, 60 * MiB, 128 * KiB},
      {"the limit passed", 50 * MiB, 60 * MiB, 128 * KiB},
  };
  for (const auto& c : cases) EXPECT_EQ(corvel::hugeHeapPad(c.limit, c.used), c.pad) << c.what;
}

// The heaps malloc may keep: unbounded without a limit, under one a quarter of the room in heaps
// of 64 MiB besides the main one, and the main one alone when the room holds none.
TEST(HugePages, HeapsLeaveTheLimitToTheRun) {
  constexpr std::size_t MiB = std::size_t{1} << 20, KiB = std::size_t{1} << 10;
  struct Case {
    const char* what;
    std::optional<std::size_t> limit;
    std::size_t used;
    std::optional<std::size_t> heaps;
  };
  const Case cases[] = {
      {"no limit", std::nullopt, 50 * MiB, std::nullopt},
      {"a limit far above", std::size_t{64} << 30, 64 * MiB, 1 + 255},
      {"room for exactly two more", 50 * MiB + 512 * MiB, 50 * MiB, 3},
      {"room for a little less", 50 * MiB + 512 * MiB - 1, 50 * MiB, 2},
      {"a gigabyte and a bit", 1'100'000 * KiB, 60 * MiB, 4},
      {"a tight limit", 100'000 * KiB, 40 * MiB, 1},
      {"the limit passed", 50 * MiB, 60 * MiB, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(corvel::heapCount(c.limit, c.used), c.heaps) << c.what;
}

// A block's thread heap, from glibc's flags in its chunk header (1: the chunk before is in use,
// 2: mapped on its own, 4: of another arena than the main one): only a heap block of another
// arena has one, the 64 MiB-aligned reservation that holds it, even at its very ends.
TEST(HugePages, ThreadHeapOfABlock) {
  struct Case {
    const char* what;
    std::uintptr_t block, header;
    std::optional<std::uintptr_t> heap;
  };
  const Case cases[] = {
      {"the main heap", 0x5628bbccb010, 0x31, std::nullopt},
      {"the main heap, first chunk", 0x5628bbccb010, 0x30, std::nullopt},
      {"a thread's heap", 0x7f8cc4123450, 0x35, 0x7f8cc4000000},
      {"a thread's heap, chunk before free", 0x7f8cc4123450, 0x44, 0x7f8cc4000000},
      {"a thread's heap, its first block", 0x7f8cc4000040, 0x25, 0x7f8cc4000000},
      {"a thread's heap, its last bytes", 0x7f8cc7fffff0, 0x15, 0x7f8cc4000000},
      {"mapped on its own", 0x7f8cb8000010, 0x201002, std::nullopt},
      {"mapped on its own, both flags", 0x7f8cb8000010, 0x201006, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(corvel::threadHeapOf(c.block, c.header), c.heap) << c.what;
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Region {
  std::uintptr_t begin = 0, end = 0;
  bool eligible = false;
};

// The mapping of /proc/self/smaps that holds `address`, with its huge-page eligibility.
std::optional<Region> regionHolding(std::uintptr_t address) {
  std::istringstream smaps(readFile("/proc/self/smaps"));
  std::optional<Region> found;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      if (found) return found;
      if (begin <= address && address < end) found = Region{begin, end, false};
    } else if (found && line.rfind("THPeligible:", 0) == 0) {
      found->eligible = line.find('1') != std::string::npos;
    }
  }
  return found;
}

// Whether malloc is the C library's own: a sanitizer's runtime or another allocator linked or
// preloaded takes its place, and its heap does not grow at the break.
bool heapIsGlibcs() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  return false;
#else
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!libc) return false;
  const bool own = dlsym(libc, "malloc") == dlsym(RTLD_DEFAULT, "malloc");
  dlclose(libc);
  return own;
#endif
}

TEST(HugePages, HeapMarkedWhenTheKernelWaitsToBeAsked) {
  const std::string enabled = readFile("/sys/kernel/mm/transparent_hugepage/enabled");
  auto policy = hugePagePolicy(enabled);
  if (!policy || *policy != "madvise") GTEST_SKIP() << "huge pages are not given on request here";
  if (!heapIsGlibcs()) GTEST_SKIP() << "the heap is not glibc's";
  ASSERT_TRUE(adviseHugeHeap());
  // The marking must reach the break, where the heap grows next, and span the reserved room.
  auto top = reinterpret_cast<std::uintptr_t>(sbrk(0));
  auto region = regionHolding(top - 1);
  ASSERT_TRUE(region);
  EXPECT_TRUE(region->eligible);
  EXPECT_GE(region->end - region->begin, std::uintptr_t{32} << 20);
  // A heap grown by hundreds of megabytes after start-up, far past its first step, is marked up
  // to its break: each growth is marked as it comes (the kernel may keep it a mapping of its own).
  // The blocks lie below the mmap threshold, so they come from the heap, and only their headers
  // are touched.
  const std::uintptr_t marked = region->begin;
  std::vector<void*> blocks;
  for (int k = 0; k < 24; ++k) blocks.push_back(::operator new(std::size_t{16} << 20));
  const auto grownTop = reinterpret_cast<std::uintptr_t>(sbrk(0));
  ASSERT_GE(grownTop - marked, std::uintptr_t{320} << 20);
  for (std::uintptr_t at = marked; at < grownTop;) {
    auto part = regionHolding(at);
    ASSERT_TRUE(part) << "a gap in the heap at " << at;
    EXPECT_TRUE(part->eligible) << "unmarked from " << part->begin << " to " << part->end;
    at = part->end;
  }
  for (void* b : blocks) ::operator delete(b);
}

// A thread of its own gets a heap of its own from glibc, marked with the main heap's policy once
// the program's allocations reach 8 MiB into it; a thread that takes less keeps its small pages.
TEST(HugePages, ThreadHeapMarkedOnceItIsLarge) {
  const std::string enabled = readFile("/sys/kernel/mm/transparent_hugepage/enabled");
  auto policy = hugePagePolicy(enabled);
  if (!policy || *policy != "madvise") GTEST_SKIP() << "huge pages are not given on request here";
  if (!heapIsGlibcs()) GTEST_SKIP() << "the heap is not glibc's";
  // Marked here or by the test before (a second call may find the heap grown enough already).
  const auto heapBegin = reinterpret_cast<std::uintptr_t>(sbrk(0));
  (void)adviseHugeHeap();
  constexpr std::uintptr_t MiB = std::uintptr_t{1} << 20, heapSize = 64 * MiB;
  // The addresses of blocks of `size` bytes a new thread takes until one lies `reach` bytes into
  // its heap, the blocks held until then; 0 where the thread shares the main heap.
  auto threadTakes = [&](std::size_t size, std::uintptr_t reach) {
    std::uintptr_t at = 0;
    std::thread([&] {
      std::vector<void*> held;
      for (int k = 0; k < 64; ++k) {
        held.push_back(::operator new(size));
        at = reinterpret_cast<std::uintptr_t>(held.back());
        if (at < reinterpret_cast<std::uintptr_t>(sbrk(0)) && at + heapSize > heapBegin) at = 0;
        if (at == 0 || at - (at & ~(heapSize - 1)) >= reach) break;
      }
      for (void* b : held) ::operator delete(b);
    }).join();
    return at;
  };
  const std::uintptr_t small = threadTakes(64 * 1024, 2 * MiB);
  if (small == 0) GTEST_SKIP() << "the thread shared the main heap";
  auto region = regionHolding(small);
  ASSERT_TRUE(region);
  EXPECT_FALSE(region->eligible) << "a heap of 2 MiB";
  // Blocks of 1 MiB lie below the mmap threshold, so they come from the heap.
  const std::uintptr_t large = threadTakes(MiB, 9 * MiB);
  if (large == 0) GTEST_SKIP() << "the thread shared the main heap";
  region = regionHolding(large);
  ASSERT_TRUE(region);
  EXPECT_TRUE(region->eligible) << "a heap of 9 MiB";
  EXPECT_LE(region->begin, large & ~(heapSize - 1));
}

}  // namespace huge_pages_test
