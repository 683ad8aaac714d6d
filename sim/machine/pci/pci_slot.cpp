#include "machine/pci/pci_slot.h"

#include "machine/pci/pci_registers.h"

namespace sim {

using namespace pci;

void AttachSlotBehaviour(PciFunction& port, uint16_t pcie_offset, uint8_t trained_width,
                         std::function<void(bool link_up)> on_link_change) {
  const uint16_t slot_control = pcie_offset + kSlotControl;
  port.OnWrite([=](PciFunction& function, uint16_t offset, unsigned width) {
    if (offset + width <= slot_control || offset >= slot_control + 2) return;
    const bool powered = (function.Read(slot_control, 2) & kSlotControlPowerOff) == 0;
    const bool card = (function.Read(pcie_offset + kSlotStatus, 2) & kSlotStatusPresence) != 0;
    const uint16_t width_now = powered && card ? trained_width : 0;
    const uint16_t link_status = static_cast<uint16_t>(function.Read(pcie_offset + kLinkStatus, 2));
    if (((link_status & kLinkStatusWidthMask) >> kLinkStatusWidthShift) == width_now) return;
    // Link Status is read-only to software: the port itself changes it.
    const bool dll_reporting = (function.Read(pcie_offset + kLinkCapabilities, 4) & kLinkCapDllActiveReporting) != 0;
    function.Set(pcie_offset + kLinkStatus, 2,
                 (link_status & ~(kLinkStatusWidthMask | kLinkStatusDllActive)) | width_now << kLinkStatusWidthShift |
                     (dll_reporting && width_now != 0 ? kLinkStatusDllActive : 0));
    function.Set(pcie_offset + kSlotStatus, 2, function.Read(pcie_offset + kSlotStatus, 2) | kSlotStatusDllStateChanged);
    on_link_change(width_now != 0);
  });
}

}  // namespace sim
