#include "machine/pci/pci_capabilities.h"

#include "machine/pci/pci_register_model.h"

namespace sim {

using namespace pci;

void DefineHeaderRegisters(PciFunction& function, bool bridge, bool pcie_port) {
  function.DefineRegister(PCI_VENDOR_ID_OFFSET, 2, "vendor", 0);
  function.DefineRegister(PCI_DEVICE_ID_OFFSET, 2, "device", 0);
  function.DefineRegister(PCI_COMMAND_OFFSET, 2, "command", kCommandWritable);
  function.DefineRegister(PCI_STATUS_OFFSET, 2, "status", 0, kStatusWrite1Clear);
  function.DefineRegister(PCI_CACHE_LINE_SIZE_OFFSET, 1, "cache line size", 0xFF);
  function.DefineRegister(PCI_INTERRUPT_LINE_OFFSET, 1, "interrupt line", 0xFF);
  if (!bridge) return;
  function.DefineRegister(PCI_PRIMARY_BUS_OFFSET, 1, "primary bus", 0xFF);
  function.DefineRegister(PCI_SECONDARY_BUS_OFFSET, 1, "secondary bus", 0xFF);
  function.DefineRegister(PCI_SUBORDINATE_BUS_OFFSET, 1, "subordinate bus", 0xFF);
  function.DefineRegister(PCI_IO_BASE_LIMIT_OFFSET, 2, "I/O base and limit", 0xF0F0);
  function.DefineRegister(PCI_SECONDARY_STATUS_OFFSET, 2, "secondary status", 0, kStatusWrite1Clear);
  function.DefineRegister(PCI_MEMORY_BASE_LIMIT_OFFSET, 4, "memory base and limit", 0xFFF0FFF0);
  function.DefineRegister(PCI_PREFETCHABLE_BASE_LIMIT_OFFSET, 4, "prefetchable base and limit", 0xFFF0FFF0);
  function.DefineRegister(PCI_PREFETCHABLE_BASE_UPPER_OFFSET, 4, "prefetchable base upper", 0xFFFFFFFF);
  function.DefineRegister(PCI_PREFETCHABLE_LIMIT_UPPER_OFFSET, 4, "prefetchable limit upper", 0xFFFFFFFF);
  function.DefineRegister(PCI_IO_BASE_LIMIT_UPPER_OFFSET, 4, "I/O base and limit upper", 0xFFFFFFFF);
  function.DefineRegister(PCI_BRIDGE_CONTROL_OFFSET, 2, "bridge control",
                          pcie_port ? kBridgeControlPortWritable : kBridgeControlPciWritable,
                          pcie_port ? 0 : PCI_BRIDGE_CONTROL_DISCARD_TIMER_STATUS);
}

void DefinePciExpressRegisters(PciFunction& function, uint16_t offset) {
  const uint16_t capabilities = static_cast<uint16_t>(function.Read(offset + PCIE_CAPABILITIES_OFFSET, 2));
  const uint8_t port_type = (capabilities >> 4) & 0xF;
  const bool port = port_type == PCIE_PORT_TYPE_ROOT_PORT || port_type == PCIE_PORT_TYPE_SWITCH_UPSTREAM ||
                    port_type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM || port_type == PCIE_PORT_TYPE_PCIE_TO_PCI_BRIDGE;
  function.DefineRegister(offset + PCIE_DEVICE_CONTROL_OFFSET, 2, "device control", 0x7FFF);
  function.DefineRegister(offset + PCIE_DEVICE_STATUS_OFFSET, 2, "device status", 0, 0x000F);
  // Link Disable and Retrain Link exist only where the port drives the link from above.
  const bool downstream = port_type == PCIE_PORT_TYPE_ROOT_PORT || port_type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM;
  function.DefineRegister(offset + PCIE_LINK_CONTROL_OFFSET, 2, "link control", downstream ? 0x0FFB : 0x0FCB);
  function.DefineRegister(offset + PCIE_LINK_STATUS_OFFSET, 2, "link status", 0, port ? 0xC000 : 0);
  if (capabilities & PCIE_CAPABILITIES_SLOT_IMPLEMENTED) {
    function.DefineRegister(offset + PCIE_SLOT_CAPABILITIES_OFFSET, 4, "slot capabilities", 0);
    // Attention/power indicators, power controller, enables; bit 11 (interlock) is write-only.
    function.DefineRegister(offset + PCIE_SLOT_CONTROL_OFFSET, 2, "slot control", 0x17FF);
    // Presence detect and MRL state are read-only; the change bits clear when written with 1.
    function.DefineRegister(offset + PCIE_SLOT_STATUS_OFFSET, 2, "slot status", 0, 0x011F);
  }
  if (port_type == PCIE_PORT_TYPE_ROOT_PORT) {
    function.DefineRegister(offset + PCIE_ROOT_CONTROL_OFFSET, 2, "root control", 0x001F);
    function.DefineRegister(offset + PCIE_ROOT_STATUS_OFFSET, 4, "root status", 0, 0x00010000);
  }
  function.DefineRegister(offset + PCIE_DEVICE_CONTROL2_OFFSET, 2, "device control 2", 0xFFFF);
  function.DefineRegister(offset + PCIE_LINK_CONTROL2_OFFSET, 2, "link control 2", 0xFFFF);
}

uint16_t AddPciExpressCapability(PciFunction& function, const PcieConfig& config) {
  const uint16_t offset = function.AddCapability(PCI_CAPABILITY_ID_PCI_EXPRESS, kPciExpressCapabilitySize);
  const bool root_port = config.port_type == PCIE_PORT_TYPE_ROOT_PORT;
  const bool downstream = root_port || config.port_type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM;
  const bool slot = downstream && config.slot.has_value();
  function.Set(offset + PCIE_CAPABILITIES_OFFSET, 2, 0x2 | config.port_type << 4 | (slot ? PCIE_CAPABILITIES_SLOT_IMPLEMENTED : 0));
  function.Set(offset + PCIE_DEVICE_CAPABILITIES_OFFSET, 4, 0x00008001);  // 256-byte payload, role-based error reporting
  function.Set(offset + PCIE_DEVICE_CONTROL_OFFSET, 2, config.device_control);
  const uint32_t max_width = config.link_width == 0 ? 16 : config.link_width;
  function.Set(offset + PCIE_LINK_CAPABILITIES_OFFSET, 4, 0x3 | max_width << 4 | (downstream ? PCIE_LINK_CAPABILITIES_DLL_ACTIVE_REPORTING : 0));

  uint8_t width = config.link_width;
  if (slot) {
    const SlotConfig& slot_config = *config.slot;
    function.Set(offset + PCIE_SLOT_CAPABILITIES_OFFSET, 4,
                 (slot_config.power_controller ? PCIE_SLOT_CAPABILITIES_POWER_CONTROLLER : 0) |
                     (slot_config.power_indicator ? PCIE_SLOT_CAPABILITIES_POWER_INDICATOR : 0) |
                     (slot_config.hotplug ? PCIE_SLOT_CAPABILITIES_HOT_PLUG_CAPABLE : 0) |
                     (slot_config.command_completed ? 0 : PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED) |
                     uint32_t{slot_config.physical_slot} << 19);
    function.Set(offset + PCIE_SLOT_CONTROL_OFFSET, 2,
                 uint32_t{slot_config.indicator} << PCIE_SLOT_CONTROL_INDICATOR_SHIFT |
                     (slot_config.power_on ? 0 : PCIE_SLOT_CONTROL_POWER_OFF));
    function.Set(offset + PCIE_SLOT_STATUS_OFFSET, 2, slot_config.presence ? PCIE_SLOT_STATUS_PRESENCE : 0);
    // No card, or no power: no link, whatever the port could train to.
    const bool powered = slot_config.power_on || !slot_config.power_controller;
    if (!slot_config.presence || !powered) width = 0;
  } else if (downstream) {
    // A port without a slot has its device soldered down: presence is hardwired to 1.
    function.Set(offset + PCIE_SLOT_STATUS_OFFSET, 2, PCIE_SLOT_STATUS_PRESENCE);
  }
  // A link stuck down shows the width it last trained to, whatever the slot says now, but no Data Link
  // Layer activity.
  if (config.link_stuck_down) width = config.link_width;
  const bool link_active = width != 0 && !config.link_stuck_down;
  function.Set(offset + PCIE_LINK_STATUS_OFFSET, 2,
               0x3 | width << PCIE_LINK_STATUS_WIDTH_SHIFT | (downstream && link_active ? PCIE_LINK_STATUS_DLL_ACTIVE : 0));
  if (root_port) function.Set(offset + PCIE_ROOT_CONTROL_OFFSET, 2, config.root_control);
  DefinePciExpressRegisters(function, offset);
  return offset;
}

void DefineAerRegisters(PciFunction& function, uint16_t offset, bool root_port) {
  function.DefineRegister(offset + AER_UNCORRECTABLE_STATUS_OFFSET, 4, "AER uncorrectable status", 0, kUncorrectableErrors);
  function.DefineRegister(offset + AER_UNCORRECTABLE_MASK_OFFSET, 4, "AER uncorrectable mask", kUncorrectableErrors);
  function.DefineRegister(offset + AER_UNCORRECTABLE_SEVERITY_OFFSET, 4, "AER uncorrectable severity", kUncorrectableErrors);
  function.DefineRegister(offset + AER_CORRECTABLE_STATUS_OFFSET, 4, "AER correctable status", 0, kCorrectableErrors);
  function.DefineRegister(offset + AER_CORRECTABLE_MASK_OFFSET, 4, "AER correctable mask", kCorrectableErrors);
  function.DefineRegister(offset + AER_CONTROL_OFFSET, 4, "AER capabilities and control", 0x00000140);
  if (root_port) {
    function.DefineRegister(offset + AER_ROOT_ERROR_COMMAND_OFFSET, 4, "AER root error command", 0x7);
    function.DefineRegister(offset + AER_ROOT_ERROR_STATUS_OFFSET, 4, "AER root error status", 0, 0x7F);
  }
}

uint16_t AddAerCapability(PciFunction& function, bool root_port, const AerConfig& config) {
  const uint16_t offset =
      function.AddExtendedCapability(PCI_EXTENDED_CAPABILITY_ID_AER, 2, root_port ? kAerRootPortSize : kAerSize);
  function.Set(offset + AER_UNCORRECTABLE_MASK_OFFSET, 4, config.uncorrectable_mask);
  function.Set(offset + AER_UNCORRECTABLE_SEVERITY_OFFSET, 4, 0x00462030);
  function.Set(offset + AER_CORRECTABLE_MASK_OFFSET, 4, config.correctable_mask);
  if (root_port) {
    function.Set(offset + AER_ROOT_ERROR_COMMAND_OFFSET, 4, config.root_command);
    function.Set(offset + AER_ROOT_ERROR_STATUS_OFFSET, 4, config.root_status);
  }
  DefineAerRegisters(function, offset, root_port);
  return offset;
}

bool CapturedBridgeUnconfigured(uint8_t own_bus, const PciFunction& bridge) {
  const auto secondary = bridge.Read(PCI_SECONDARY_BUS_OFFSET, 1);
  return secondary <= own_bus || bridge.Read(PCI_SUBORDINATE_BUS_OFFSET, 1) < secondary;
}

std::optional<uint16_t> FindCapability(const PciFunction& function, uint8_t id) {
  if ((function.Read(PCI_STATUS_OFFSET, 2) & PCI_STATUS_CAPABILITIES_LIST) == 0) return std::nullopt;
  uint16_t pointer = function.Read(PCI_CAPABILITIES_POINTER_OFFSET, 1) & 0xFC;
  for (int step = 0; step < 48 && pointer >= 0x40; ++step) {
    if (function.Read(pointer, 1) == id) return pointer;
    pointer = function.Read(pointer + 1, 1) & 0xFC;
  }
  return std::nullopt;
}

std::optional<uint16_t> FindExtendedCapability(const PciFunction& function, uint16_t id) {
  uint16_t offset = PCI_EXTENDED_CAPABILITIES_START;
  for (int step = 0; step < 960; ++step) {
    const uint32_t header = function.Read(offset, 4);
    if (header == 0 || header == 0xFFFFFFFF) return std::nullopt;
    if ((header & 0xFFFF) == id) return offset;
    offset = static_cast<uint16_t>((header >> 20) & 0xFFC);
    if (offset < PCI_EXTENDED_CAPABILITIES_START) return std::nullopt;
  }
  return std::nullopt;
}

void DefineRegistersFromContents(PciFunction& function) {
  const bool bridge = (function.Read(PCI_HEADER_TYPE_OFFSET, 1) & 0x7F) == PCI_HEADER_TYPE_BRIDGE;
  const auto pcie = FindCapability(function, PCI_CAPABILITY_ID_PCI_EXPRESS);
  const uint8_t port_type = pcie ? (function.Read(*pcie + PCIE_CAPABILITIES_OFFSET, 2) >> 4) & 0xF : uint8_t{PCIE_PORT_TYPE_ENDPOINT};
  const bool pcie_port =
      pcie && (port_type == PCIE_PORT_TYPE_ROOT_PORT || port_type == PCIE_PORT_TYPE_SWITCH_UPSTREAM || port_type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM);
  DefineHeaderRegisters(function, bridge, pcie_port);
  if (pcie) DefinePciExpressRegisters(function, *pcie);
  const bool root_port = pcie && port_type == PCIE_PORT_TYPE_ROOT_PORT;
  if (auto aer = FindExtendedCapability(function, PCI_EXTENDED_CAPABILITY_ID_AER)) {
    DefineAerRegisters(function, *aer, root_port);
  }
  // A captured root port whose capabilities already cover 0x18C keeps them.
  if (root_port && !function.DefinesRegisterIn(IIO_ERROR_CONTROL_OFFSET, 4)) DefineIioErrorControl(function);
}

void DefineIioErrorControl(PciFunction& function) {
  function.DefineRegister(IIO_ERROR_CONTROL_OFFSET, 4, "IIO error control", 0xFFFFFFFF);
}

}  // namespace sim
