#include "large_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace boardsim {
namespace {

// Boards below this size (a few hundred PCI functions) boot in milliseconds: their few MB of heap
// are not worth it.
constexpr uintmax_t kLargeBoardBytes = 256 << 10;
// A booted board holds about 64 heap bytes per byte of its description (a 5 MB full segment peaks
// near 320 MB), with room for the report on top.
constexpr uintmax_t kHeapPerBoardByte = 80;
constexpr uintmax_t kMostHeap = uintmax_t{4} << 30;
constexpr uintptr_t kHugePage = 2 << 20;
constexpr int kMostFromHeap = 32 << 20;  // glibc's ceiling for the mapping threshold on 64-bit
constexpr size_t kGrowthTrigger = 4 << 20;

}  // namespace

void PrepareHeapForBoard(const std::filesystem::path& board_file) {
  std::error_code error;
  const uintmax_t board_bytes = std::filesystem::file_size(board_file, error);
  if (error || board_bytes < kLargeBoardBytes) return;
  const uintmax_t heap_bytes = std::min(board_bytes * kHeapPerBoardByte, kMostHeap);
  // Freed memory stays in the heap for the next allocation instead of going back to the kernel,
  // which would hand it out again page by page.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<uintmax_t>(heap_bytes, INT32_MAX)));
  // Blocks up to the allocator's largest threshold come from the heap too, not from mappings of
  // their own that are faulted in page by page and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, kMostFromHeap);
  // One allocation bigger than what is left at the heap's top grows it, with the whole reservation
  // as padding; freed, it leaves all of that at the top for what follows.
  const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(std::min<uintmax_t>(heap_bytes, INT32_MAX)));
  void* volatile trigger = std::malloc(kGrowthTrigger);  // volatile: the pair must not be optimised away
  std::free(trigger);
  mallopt(M_TOP_PAD, 128 << 10);  // the allocator's default
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = end & ~(kHugePage - 1);
  if (start == static_cast<uintptr_t>(-1) || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace boardsim
