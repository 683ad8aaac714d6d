#pragma once

#include <cstddef>

namespace sim {

// Grows the heap at once by `bytes` and asks the kernel to back that range with transparent huge
// pages, for a process about to build a large board. A full PCI segment allocates a few hundred MB
// in small pieces; touching them 4 KiB at a time costs more than the boot itself on a virtual
// machine, where every page fault is a trip to the hypervisor, and the pieces spread over more pages
// than the TLB holds. Freed memory then stays in the heap for the next allocation. Where the kernel
// or the allocator does not go along, nothing changes but the speed.
void ReserveLargeHeap(size_t bytes);

}  // namespace sim
