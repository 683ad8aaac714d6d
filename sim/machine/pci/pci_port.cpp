#include "machine/pci/pci_port.h"

#include <memory>
#include <optional>

#include "pci_registers.h"

namespace sim {
namespace {


struct PortState {
  PciDomain& domain;
  PciAddress address;
  uint16_t pcie;
  PortLinkConfig config;
  const VirtualClock& clock;
  SimulatorErrorLog& errors;
  bool link_up = false;
  std::optional<uint64_t> command_done_at;

  uint16_t Capabilities(const PciFunction& port) const { return static_cast<uint16_t>(port.Read(pcie + PCIE_CAPABILITIES_OFFSET, 2)); }
  bool HasSlot(const PciFunction& port) const { return (Capabilities(port) & PCIE_CAPABILITIES_SLOT_IMPLEMENTED) != 0; }
  bool Downstream(const PciFunction& port) const {
    const uint8_t type = (Capabilities(port) >> 4) & 0xF;
    return type == PCIE_PORT_TYPE_ROOT_PORT || type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM;
  }
  bool ReportsCommandCompleted(const PciFunction& port) const {
    return HasSlot(port) && (port.Read(pcie + PCIE_SLOT_CAPABILITIES_OFFSET, 4) & PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED) == 0;
  }

  bool LinkCanBeUp(const PciFunction& port) const {
    if (config.stuck_down || config.trained_width == 0) return false;
    if (Downstream(port) && (port.Read(pcie + PCIE_LINK_CONTROL_OFFSET, 2) & PCIE_LINK_CONTROL_LINK_DISABLE) != 0) return false;
    if (!HasSlot(port)) return true;
    const bool power_controller = (port.Read(pcie + PCIE_SLOT_CAPABILITIES_OFFSET, 4) & PCIE_SLOT_CAPABILITIES_POWER_CONTROLLER) != 0;
    const bool powered = !power_controller || (port.Read(pcie + PCIE_SLOT_CONTROL_OFFSET, 2) & PCIE_SLOT_CONTROL_POWER_OFF) == 0;
    const bool card = (port.Read(pcie + PCIE_SLOT_STATUS_OFFSET, 2) & PCIE_SLOT_STATUS_PRESENCE) != 0;
    return powered && card;
  }

  // Link Status is read-only to software: the port itself changes it.
  void Retrain(PciFunction& port) {
    const bool up = LinkCanBeUp(port);
    if (up == link_up) return;
    link_up = up;
    const bool dll_reporting = (port.Read(pcie + PCIE_LINK_CAPABILITIES_OFFSET, 4) & PCIE_LINK_CAPABILITIES_DLL_ACTIVE_REPORTING) != 0;
    const uint16_t status = static_cast<uint16_t>(port.Read(pcie + PCIE_LINK_STATUS_OFFSET, 2));
    port.Set(pcie + PCIE_LINK_STATUS_OFFSET, 2,
             (status & ~(PCIE_LINK_STATUS_WIDTH_MASK | PCIE_LINK_STATUS_DLL_ACTIVE)) |
                 (up ? uint32_t{config.trained_width} << PCIE_LINK_STATUS_WIDTH_SHIFT : 0) |
                 (dll_reporting && up ? PCIE_LINK_STATUS_DLL_ACTIVE : 0));
    if (HasSlot(port)) {
      port.Set(pcie + PCIE_SLOT_STATUS_OFFSET, 2, port.Read(pcie + PCIE_SLOT_STATUS_OFFSET, 2) | PCIE_SLOT_STATUS_DLL_STATE_CHANGED);
    }
    domain.SetLinkUp(port, up);
  }

  void CompleteCommandIfDue(PciFunction& port) {
    if (!command_done_at || clock.NowMicroseconds() < *command_done_at) return;
    command_done_at.reset();
    port.WaitForTime(false);
    port.Set(pcie + PCIE_SLOT_STATUS_OFFSET, 2, port.Read(pcie + PCIE_SLOT_STATUS_OFFSET, 2) | PCIE_SLOT_STATUS_COMMAND_COMPLETED);
  }

  void SlotCommand(PciFunction& port) {
    if (!ReportsCommandCompleted(port)) return;
    if (command_done_at) {
      errors.Report("pci", "Slot Control of " + address.ToString() +
                               " written while its previous hot-plug command was still pending: software must "
                               "wait for Command Completed before the next command");
    }
    command_done_at = clock.NowMicroseconds() + kHotPlugCommandUs;
    port.WaitForTime(true);
  }
};

bool Touches(uint16_t offset, unsigned width, uint16_t reg) { return offset < reg + 2 && reg < offset + width; }

}  // namespace

void AttachPortBehaviour(PciDomain& domain, PciFunction& port, const PciAddress& address, uint16_t pcie_offset,
                         const PortLinkConfig& config, const VirtualClock& clock, SimulatorErrorLog& errors) {
  auto state = std::make_shared<PortState>(PortState{domain, address, pcie_offset, config, clock, errors, false, std::nullopt});
  // The power-on link is what Link Status shows, unless the board says the link is stuck down.
  state->link_up = !config.stuck_down && (port.Read(pcie_offset + PCIE_LINK_STATUS_OFFSET, 2) & PCIE_LINK_STATUS_WIDTH_MASK) != 0;
  domain.SetLinkUp(port, state->link_up);

  port.OnAccess([state](PciFunction& function) { state->CompleteCommandIfDue(function); });
  port.OnWrite([state](PciFunction& function, uint16_t offset, unsigned width) {
    const bool slot_control = state->HasSlot(function) && Touches(offset, width, state->pcie + PCIE_SLOT_CONTROL_OFFSET);
    if (slot_control) state->SlotCommand(function);
    if (slot_control || Touches(offset, width, state->pcie + PCIE_LINK_CONTROL_OFFSET)) state->Retrain(function);
  });
  port.OnReset([state](PciFunction& function) {
    state->command_done_at.reset();
    function.WaitForTime(false);
    state->link_up = !state->config.stuck_down &&
                     (function.Read(state->pcie + PCIE_LINK_STATUS_OFFSET, 2) & PCIE_LINK_STATUS_WIDTH_MASK) != 0;
    state->domain.SetLinkUp(function, state->link_up);
  });
}

}  // namespace sim
