#pragma once

#include <cstdint>

#include "machine/physical_address_space.h"

namespace sim {

// The BIOS data area at 0x400 as a legacy BIOS leaves it after POST on this board: two serial ports,
// one parallel port, the EBDA's segment at 0x40E, the equipment word at 0x410, the base memory size
// at 0x413, the keyboard buffer, the video mode and the timer count. Firmware that reads one of its
// words wider than it is picks up its neighbours, as on the real board.
void LayBiosDataArea(PhysicalAddressSpace& memory, uint16_t ebda_segment, uint16_t base_memory_kib);

}  // namespace sim
