#include "machine/pci/pci_capabilities.h"

#include "machine/pci/pci_registers.h"

namespace sim {

using namespace pci;

void DefineHeaderRegisters(PciFunction& function, bool bridge, bool pcie_port) {
  function.DefineRegister(kVendorId, 2, "vendor", 0);
  function.DefineRegister(kDeviceId, 2, "device", 0);
  function.DefineRegister(kCommand, 2, "command", kCommandWritable);
  function.DefineRegister(kStatus, 2, "status", 0, kStatusWrite1Clear);
  function.DefineRegister(kCacheLineSize, 1, "cache line size", 0xFF);
  function.DefineRegister(kInterruptLine, 1, "interrupt line", 0xFF);
  if (!bridge) return;
  function.DefineRegister(kPrimaryBus, 1, "primary bus", 0xFF);
  function.DefineRegister(kSecondaryBus, 1, "secondary bus", 0xFF);
  function.DefineRegister(kSubordinateBus, 1, "subordinate bus", 0xFF);
  function.DefineRegister(kIoBaseLimit, 2, "I/O base and limit", 0xF0F0);
  function.DefineRegister(kSecondaryStatus, 2, "secondary status", 0, kStatusWrite1Clear);
  function.DefineRegister(kMemoryBaseLimit, 4, "memory base and limit", 0xFFF0FFF0);
  function.DefineRegister(kPrefetchableBaseLimit, 4, "prefetchable base and limit", 0xFFF0FFF0);
  function.DefineRegister(kPrefetchableBaseUpper, 4, "prefetchable base upper", 0xFFFFFFFF);
  function.DefineRegister(kPrefetchableLimitUpper, 4, "prefetchable limit upper", 0xFFFFFFFF);
  function.DefineRegister(kIoBaseLimitUpper, 4, "I/O base and limit upper", 0xFFFFFFFF);
  function.DefineRegister(kBridgeControl, 2, "bridge control",
                          pcie_port ? kBridgeControlPortWritable : kBridgeControlPciWritable,
                          pcie_port ? 0 : kBridgeControlDiscardTimerStatus);
}

void DefinePciExpressRegisters(PciFunction& function, uint16_t offset) {
  const uint16_t capabilities = static_cast<uint16_t>(function.Read(offset + kPcieCapabilities, 2));
  const uint8_t port_type = (capabilities >> 4) & 0xF;
  const bool port = port_type == kPortRootPort || port_type == kPortSwitchUpstream ||
                    port_type == kPortSwitchDownstream || port_type == kPortPcieToPciBridge;
  function.DefineRegister(offset + kDeviceControl, 2, "device control", 0x7FFF);
  function.DefineRegister(offset + kDeviceStatus, 2, "device status", 0, 0x000F);
  // Link Disable and Retrain Link exist only where the port drives the link from above.
  const bool downstream = port_type == kPortRootPort || port_type == kPortSwitchDownstream;
  function.DefineRegister(offset + kLinkControl, 2, "link control", downstream ? 0x0FFB : 0x0FCB);
  function.DefineRegister(offset + kLinkStatus, 2, "link status", 0, port ? 0xC000 : 0);
  if (capabilities & kPcieCapSlotImplemented) {
    function.DefineRegister(offset + kSlotCapabilities, 4, "slot capabilities", 0);
    // Attention/power indicators, power controller, enables; bit 11 (interlock) is write-only.
    function.DefineRegister(offset + kSlotControl, 2, "slot control", 0x17FF);
    // Presence detect and MRL state are read-only; the change bits clear when written with 1.
    function.DefineRegister(offset + kSlotStatus, 2, "slot status", 0, 0x011F);
  }
  if (port_type == kPortRootPort) {
    function.DefineRegister(offset + kRootControl, 2, "root control", 0x001F);
    function.DefineRegister(offset + kRootStatus, 4, "root status", 0, 0x00010000);
  }
  function.DefineRegister(offset + kDeviceControl2, 2, "device control 2", 0xFFFF);
  function.DefineRegister(offset + kLinkControl2, 2, "link control 2", 0xFFFF);
}

uint16_t AddPciExpressCapability(PciFunction& function, const PcieConfig& config) {
  const uint16_t offset = function.AddCapability(kCapabilityIdPciExpress, kPciExpressCapabilitySize);
  const bool root_port = config.port_type == kPortRootPort;
  const bool downstream = root_port || config.port_type == kPortSwitchDownstream;
  const bool slot = downstream && config.slot.has_value();
  function.Set(offset + kPcieCapabilities, 2, 0x2 | config.port_type << 4 | (slot ? kPcieCapSlotImplemented : 0));
  function.Set(offset + kDeviceCapabilities, 4, 0x00008001);  // 256-byte payload, role-based error reporting
  function.Set(offset + kDeviceControl, 2, config.device_control);
  const uint32_t max_width = config.link_width == 0 ? 16 : config.link_width;
  function.Set(offset + kLinkCapabilities, 4, 0x3 | max_width << 4 | (downstream ? kLinkCapDllActiveReporting : 0));

  uint8_t width = config.link_width;
  if (slot) {
    const SlotConfig& slot_config = *config.slot;
    function.Set(offset + kSlotCapabilities, 4,
                 (slot_config.power_controller ? kSlotCapPowerController : 0) |
                     (slot_config.power_indicator ? kSlotCapPowerIndicator : 0) |
                     (slot_config.hotplug ? kSlotCapHotPlugCapable : 0) |
                     (slot_config.command_completed ? 0 : kSlotCapNoCommandCompleted) |
                     uint32_t{slot_config.physical_slot} << 19);
    function.Set(offset + kSlotControl, 2,
                 uint32_t{slot_config.indicator} << kSlotControlIndicatorShift |
                     (slot_config.power_on ? 0 : kSlotControlPowerOff));
    function.Set(offset + kSlotStatus, 2, slot_config.presence ? kSlotStatusPresence : 0);
    // No card, or no power: no link, whatever the port could train to.
    const bool powered = slot_config.power_on || !slot_config.power_controller;
    if (!slot_config.presence || !powered) width = 0;
  } else if (downstream) {
    // A port without a slot has its device soldered down: presence is hardwired to 1.
    function.Set(offset + kSlotStatus, 2, kSlotStatusPresence);
  }
  // A link stuck down shows the width it last trained to, whatever the slot says now, but no Data Link
  // Layer activity.
  if (config.link_stuck_down) width = config.link_width;
  const bool link_active = width != 0 && !config.link_stuck_down;
  function.Set(offset + kLinkStatus, 2,
               0x3 | width << kLinkStatusWidthShift | (downstream && link_active ? kLinkStatusDllActive : 0));
  if (root_port) function.Set(offset + kRootControl, 2, config.root_control);
  DefinePciExpressRegisters(function, offset);
  return offset;
}

void DefineAerRegisters(PciFunction& function, uint16_t offset, bool root_port) {
  function.DefineRegister(offset + kUncorrectableStatus, 4, "AER uncorrectable status", 0, kUncorrectableErrors);
  function.DefineRegister(offset + kUncorrectableMask, 4, "AER uncorrectable mask", kUncorrectableErrors);
  function.DefineRegister(offset + kUncorrectableSeverity, 4, "AER uncorrectable severity", kUncorrectableErrors);
  function.DefineRegister(offset + kCorrectableStatus, 4, "AER correctable status", 0, kCorrectableErrors);
  function.DefineRegister(offset + kCorrectableMask, 4, "AER correctable mask", kCorrectableErrors);
  function.DefineRegister(offset + kAerControl, 4, "AER capabilities and control", 0x00000140);
  if (root_port) {
    function.DefineRegister(offset + kRootErrorCommand, 4, "AER root error command", 0x7);
    function.DefineRegister(offset + kRootErrorStatus, 4, "AER root error status", 0, 0x7F);
  }
}

uint16_t AddAerCapability(PciFunction& function, bool root_port, const AerConfig& config) {
  const uint16_t offset =
      function.AddExtendedCapability(kExtendedCapabilityIdAer, 2, root_port ? kAerRootPortSize : kAerSize);
  function.Set(offset + kUncorrectableMask, 4, config.uncorrectable_mask);
  function.Set(offset + kUncorrectableSeverity, 4, 0x00462030);
  function.Set(offset + kCorrectableMask, 4, config.correctable_mask);
  if (root_port) {
    function.Set(offset + kRootErrorCommand, 4, config.root_command);
    function.Set(offset + kRootErrorStatus, 4, config.root_status);
  }
  DefineAerRegisters(function, offset, root_port);
  return offset;
}

bool CapturedBridgeUnconfigured(uint8_t own_bus, const PciFunction& bridge) {
  const auto secondary = bridge.Read(kSecondaryBus, 1);
  return secondary <= own_bus || bridge.Read(kSubordinateBus, 1) < secondary;
}

std::optional<uint16_t> FindCapability(const PciFunction& function, uint8_t id) {
  if ((function.Read(kStatus, 2) & kStatusCapabilitiesList) == 0) return std::nullopt;
  uint16_t pointer = function.Read(kCapabilitiesPointer, 1) & 0xFC;
  for (int step = 0; step < 48 && pointer >= 0x40; ++step) {
    if (function.Read(pointer, 1) == id) return pointer;
    pointer = function.Read(pointer + 1, 1) & 0xFC;
  }
  return std::nullopt;
}

std::optional<uint16_t> FindExtendedCapability(const PciFunction& function, uint16_t id) {
  uint16_t offset = kExtendedCapabilitiesStart;
  for (int step = 0; step < 960; ++step) {
    const uint32_t header = function.Read(offset, 4);
    if (header == 0 || header == 0xFFFFFFFF) return std::nullopt;
    if ((header & 0xFFFF) == id) return offset;
    offset = static_cast<uint16_t>((header >> 20) & 0xFFC);
    if (offset < kExtendedCapabilitiesStart) return std::nullopt;
  }
  return std::nullopt;
}

void DefineRegistersFromContents(PciFunction& function) {
  const bool bridge = (function.Read(kHeaderType, 1) & 0x7F) == kHeaderTypeBridge;
  const auto pcie = FindCapability(function, kCapabilityIdPciExpress);
  const uint8_t port_type = pcie ? (function.Read(*pcie + kPcieCapabilities, 2) >> 4) & 0xF : uint8_t{kPortEndpoint};
  const bool pcie_port =
      pcie && (port_type == kPortRootPort || port_type == kPortSwitchUpstream || port_type == kPortSwitchDownstream);
  DefineHeaderRegisters(function, bridge, pcie_port);
  if (pcie) DefinePciExpressRegisters(function, *pcie);
  const bool root_port = pcie && port_type == kPortRootPort;
  if (auto aer = FindExtendedCapability(function, kExtendedCapabilityIdAer)) {
    DefineAerRegisters(function, *aer, root_port);
  }
  // A captured root port whose capabilities already cover 0x18C keeps them.
  if (root_port && !function.DefinesRegisterIn(kIioErrorControl, 4)) DefineIioErrorControl(function);
}

void DefineIioErrorControl(PciFunction& function) {
  function.DefineRegister(kIioErrorControl, 4, "IIO error control", 0xFFFFFFFF);
}

}  // namespace sim
