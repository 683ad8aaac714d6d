#pragma once

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

// Checks that every described or captured PCI function can be reached as the hierarchy routes
// configuration requests: it sits on a root bus or on the secondary bus of a bridge; each bridge's
// bus numbers lie above its own bus, inside the range of the bridge above it and apart from every
// other bridge's; and directly below a root or downstream port there is only device 0. A bridge
// marked `misprogrammed` is exempt and routes nothing.
void CheckPciRouting(const JsonReader& reader, const BoardDescription& board);

}  // namespace sim
