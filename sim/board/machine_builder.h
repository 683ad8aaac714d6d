#pragma once

#include <optional>

#include "board/board_description.h"
#include "machine.h"
#include "peers/memory_map.h"

namespace sim {

// Puts a description's hardware and firmware state into a fresh machine: the Setup variable, the
// token values, the BMC's script, the PCI Express hierarchy and the IIO topology. Which protocols
// appear when is the boot's business. Throws BoardError when the description cannot be built.
void ConfigureMachine(Machine& machine, const BoardDescription& board);

// PEI's permanent memory: the larger DRAM stretch beside SMRAM, less the ACPI tables from files at
// its bottom when they lie there.
std::optional<MemoryMap::Range> PeiPermanentMemory(const BoardDescription& board);

}  // namespace sim
