#pragma once

#include <cstdint>
#include <functional>

#include "machine/pci/pci_function.h"

namespace sim {

// A hot-plug slot's electrical behaviour behind a port's Slot Control: the link trains to
// `trained_width` while the slot is powered and holds a card, and drops when power goes off. Each
// change of link state sets Data Link Layer State Changed and tells `on_link_change`, so the bus
// below can disappear with the link.
void AttachSlotBehaviour(PciFunction& port, uint16_t pcie_offset, uint8_t trained_width,
                         std::function<void(bool link_up)> on_link_change);

}  // namespace sim
