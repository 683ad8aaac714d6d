#pragma once

#include "board/board_description.h"
#include "machine/machine.h"

namespace sim {

// Puts a description's hardware and firmware state into a fresh machine: the Setup variable, the
// token values and the BMC's script. Which protocols appear when is the boot's business.
void ConfigureMachine(Machine& machine, const BoardDescription& board);

}  // namespace sim
