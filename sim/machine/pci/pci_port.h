#pragma once

#include <cstdint>

#include "machine/pci/pci_address.h"
#include "machine/pci/pci_domain.h"
#include "machine/pci/pci_function.h"
#include "machine/simulator_errors.h"
#include "machine/virtual_clock.h"

namespace sim {

struct PortLinkConfig {
  uint8_t trained_width = 4;  // what the link trains to when it can
  // The link is down whatever the slot says, while Link Status still shows the width it last had.
  bool stuck_down = false;
};

// Modelled time a hot-plug controller takes to carry out one Slot Control command.
constexpr uint64_t kHotPlugCommandUs = 1000;

// A PCI Express bridge's link to the bus below it, behind its registers: the link trains to
// `trained_width` unless Link Disable is set or, on a slot, the slot is unpowered or empty. Each
// change updates Link Status and, on a slot, Data Link Layer State Changed, and tells the domain,
// which takes the bus below away and resets it when the link returns. A slot that reports Command
// Completed finishes each Slot Control command after kHotPlugCommandUs; a command written while the
// previous one is pending breaks the hot-plug rules and is reported.
void AttachPortBehaviour(PciDomain& domain, PciFunction& port, const PciAddress& address, uint16_t pcie_offset,
                         const PortLinkConfig& config, const VirtualClock& clock, SimulatorErrorLog& errors);

}  // namespace sim
