#pragma once

#include "board/board_description.h"
#include "machine.h"

namespace sim {

// Puts a description's hardware and firmware state into a fresh machine: the Setup variable, the
// token values, the BMC's script, the PCI Express hierarchy and the IIO topology. Which protocols
// appear when is the boot's business. Throws BoardError when the description cannot be built.
void ConfigureMachine(Machine& machine, const BoardDescription& board);

}  // namespace sim
