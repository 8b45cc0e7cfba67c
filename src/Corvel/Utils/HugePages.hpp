// Transparent huge pages for the main heap. The capacity runs touch tens of megabytes once, and on
// 4 KiB pages the first touches (page faults) cost more than the planning itself; 2 MiB pages
// cut the faults about five-fold, and the heap's random reads miss the address translation caches
// far less. Kernels that give such pages only to regions that ask for them need the heap marked,
// and its growth kept inside the marked span.
#pragma once

#include <optional>
#include <string_view>

namespace corvel {

// The kernel's policy for transparent huge pages: the bracketed word of
// /sys/kernel/mm/transparent_hugepage/enabled ("always [madvise] never"); absent when none is.
std::optional<std::string_view> hugePagePolicy(std::string_view enabledText);

// When the kernel gives huge pages only on request, reserves room at the top of the main heap and
// marks the heap for huge pages; returns whether it did. Does nothing under other policies, on
// failure, or where the platform lacks these calls. Call once, at start-up, before any thread.
bool adviseHugeHeap();

}  // namespace corvel
