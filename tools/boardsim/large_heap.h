#pragma once

#include <filesystem>

namespace boardsim {

// Before a large board is read: grows the heap at once by what booting it will allocate, and asks
// the kernel to back that range with transparent huge pages. A full PCI segment allocates a few
// hundred MB in small pieces; touching them 4 KiB at a time costs more than the boot itself on a
// virtual machine, where every page fault is a trip to the hypervisor. Small boards and boards read
// from standard input are left alone, and where the kernel or the allocator does not go along,
// nothing changes but the speed.
void PrepareHeapForBoard(const std::filesystem::path& board_file);

}  // namespace boardsim
