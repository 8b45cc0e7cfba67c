// Transparent huge pages for the main heap. The capacity runs touch tens of megabytes once, and on
// 4 KiB pages the first touches (page faults) cost more than the planning itself; 2 MiB pages
// cut the faults about five-fold, and the heap's random reads miss the address translation caches
// far less. Kernels that give such pages only to regions that ask for them need the heap marked,
// and marked again as it grows: growth past the marked span starts a mapping of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel {

// The kernel's policy for transparent huge pages: the bracketed word of
// /sys/kernel/mm/transparent_hugepage/enabled ("always [madvise] never"); absent when none is.
std::optional<std::string_view> hugePagePolicy(std::string_view enabledText);

// The room the main heap keeps free above what it hands out (its growth step), given the limit of
// the process's address space (RLIMIT_AS, absent when there is none) and the address space it uses
// already: a fixed step without a limit, under one a small share of what the limit leaves, so
// that the room never takes what the run's threads and blocks need.
std::size_t hugeHeapPad(std::optional<std::size_t> addressLimit, std::size_t addressUsed);

// How many heaps malloc may keep, its main heap included, given the limit of the address space
// (absent when there is none) and the address space in use: no bound without a limit, under one
// as many as take a quarter of the room at most. Each heap malloc gives a thread of its own
// reserves 64 MiB, and a threaded run under a limit would otherwise fail for room that serves
// only its speed; threads beyond the count share heaps.
std::optional<std::size_t> heapCount(std::optional<std::size_t> addressLimit, std::size_t addressUsed);
// Bounds malloc's heaps by heapCount. Call once, at start-up, before any thread.
void fitHeapsToAddressLimit();

// The start of the heap glibc gave a thread of its own that holds the block at `block`, given the
// block's chunk header (the word before it); none for a block of the main heap or one mapped on
// its own. Such a heap is a reservation of 64 MiB aligned to its size, which is how glibc finds a
// block's heap too.
std::optional<std::uintptr_t> threadHeapOf(std::uintptr_t block, std::uintptr_t header);

// When the kernel gives huge pages only on request, marks the main heap for huge pages, lets it
// grow in steps of hugeHeapPad and marks each growth as the program's allocations make it;
// returns whether it did. The heaps glibc gives threads of their own are marked as well, each
// once the program's allocations reach 8 MiB into it: the threads sharing a run's N+1 asks missed
// the address translation caches on 4 KiB pages as the main heap did. Should an allocation fail, the step is
// given back first: the room only speeds a run up and must never make it fail. Does nothing
// under other policies, on failure, or where the platform lacks these calls. Call once, at
// start-up, before any thread.
bool adviseHugeHeap();

}  // namespace corvel
