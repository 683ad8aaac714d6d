#include "machine/pci/lan_controller.h"

#include "pci_registers.h"

namespace sim {

LanRegisterWindow::LanRegisterWindow(const PciFunction& function, uint64_t base, const std::array<uint8_t, 6>& mac)
    : function_(function), base_(base) {
  for (int index = 0; index < 4; ++index) registers_[kMacLow + index] = mac[index];
  registers_[kMacHigh] = mac[4];
  registers_[kMacHigh + 1] = mac[5];
}

bool LanRegisterWindow::Decodes() const {
  if ((function_.Read(PCI_COMMAND_OFFSET, 2) & PCI_COMMAND_MEMORY_SPACE) == 0) return false;
  const uint32_t low = function_.Read(PCI_BAR0_OFFSET, 4);
  if ((low & PCI_BAR_IO_SPACE) != 0) return false;
  uint64_t bar = low & PCI_BAR_MEMORY_ADDRESS_MASK;
  if ((low & PCI_BAR_MEMORY_TYPE_MASK) == PCI_BAR_MEMORY_TYPE_64) bar |= uint64_t{function_.Read(PCI_BAR1_OFFSET, 4)} << 32;
  return bar == base_;
}

uint64_t LanRegisterWindow::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned index = 0; index < width; ++index) {
    auto byte = registers_.find(offset + index);
    if (byte != registers_.end()) value |= uint64_t{byte->second} << (8 * index);
  }
  return value;
}

void LanRegisterWindow::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned index = 0; index < width; ++index) registers_[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

}  // namespace sim
