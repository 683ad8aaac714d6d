#pragma once

#include <cstdint>
#include <optional>

#include "machine/pci/pci_function.h"

namespace sim {

struct SlotConfig {
  bool hotplug = true;
  bool power_controller = true;
  bool power_indicator = true;
  bool presence = false;
  bool power_on = true;
  uint8_t indicator = 3;  // Slot Control field value: 1 on, 2 blink, 3 off
  bool command_completed = false;  // reports Command Completed (No Command Completed Support clear)
  uint16_t physical_slot = 0;
};

struct PcieConfig {
  uint8_t port_type = 0;
  uint8_t link_width = 4;  // trained width when the link is up; 0: no link
  bool link_stuck_down = false;  // Link Status shows link_width, yet the link is down
  uint16_t device_control = 0x000F;
  uint16_t root_control = 0x0007;
  std::optional<SlotConfig> slot;
};

struct AerConfig {
  uint32_t uncorrectable_mask = 0;
  uint32_t correctable_mask = 0;
  uint32_t root_command = 0x7;
  uint32_t root_status = 0;
};

// The type 0 or type 1 header's registers with their masks. `pcie_port`: a PCI Express port's Bridge
// Control, which lacks the conventional bus's bits.
void DefineHeaderRegisters(PciFunction& function, bool bridge, bool pcie_port);
// Adds the capability with its values and register masks; returns its offset.
uint16_t AddPciExpressCapability(PciFunction& function, const PcieConfig& config);
uint16_t AddAerCapability(PciFunction& function, bool root_port, const AerConfig& config);
// Masks of a capability already in the bytes (port type and slot from its own registers).
void DefinePciExpressRegisters(PciFunction& function, uint16_t offset);
void DefineAerRegisters(PciFunction& function, uint16_t offset, bool root_port);

// The IIO root port's vendor-specific error control at 0x18C, past the standard capabilities.
void DefineIioErrorControl(PciFunction& function);

// For functions whose bytes came from elsewhere (an lspci dump): finds the header type and the
// capabilities in the bytes and gives every register the model knows its masks.
void DefineRegistersFromContents(PciFunction& function);

// A captured bridge whose bus numbers cannot route (left unconfigured, as an unused port often is):
// it is taken as misprogrammed and forwards nothing.
bool CapturedBridgeUnconfigured(uint8_t own_bus, const PciFunction& bridge);

// Bounded walks of the two capability lists; a looping chain ends without a find.
std::optional<uint16_t> FindCapability(const PciFunction& function, uint8_t id);
std::optional<uint16_t> FindExtendedCapability(const PciFunction& function, uint16_t id);

}  // namespace sim
