#include "util/large_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace sim {
namespace {

constexpr uintptr_t kHugePage = 2 << 20;
constexpr int kMostFromHeap = 32 << 20;  // glibc's ceiling for the mapping threshold on 64-bit
constexpr size_t kGrowthTrigger = 4 << 20;
constexpr int kDefaultTopPad = 128 << 10;

}  // namespace

void ReserveLargeHeap(size_t bytes) {
  // The allocator's settings are ints: 2 GiB less a byte at most.
  const int heap_bytes = static_cast<int>(std::min<size_t>(bytes, INT32_MAX));
  // Freed memory stays in the heap instead of going back to the kernel, which would hand it out
  // again page by page.
  mallopt(M_TRIM_THRESHOLD, heap_bytes);
  // Blocks up to the allocator's largest threshold come from the heap too, not from mappings of
  // their own that are faulted in page by page and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, kMostFromHeap);
  // One allocation bigger than what is left at the heap's top grows it, with the whole reservation
  // as padding; freed, it leaves all of that at the top for what follows.
  const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
  mallopt(M_TOP_PAD, heap_bytes);
  void* volatile trigger = std::malloc(kGrowthTrigger);  // volatile: the pair must not be optimised away
  std::free(trigger);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = end & ~(kHugePage - 1);
  if (start == static_cast<uintptr_t>(-1) || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sim
