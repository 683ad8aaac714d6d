#pragma once

#include "board/board_description.h"
#include "machine.h"

namespace sim {

// Builds the board's PCI Express hierarchy in the machine: the ECAM windows, the LPC bridge, the
// functions of an lspci dump and the described devices with their register behaviour. A description
// that cannot be built (overlapping windows, for one) throws BoardError naming the field.
void BuildPciHierarchy(Machine& machine, const BoardDescription& board);

}  // namespace sim
