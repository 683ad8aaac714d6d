// PCI configuration mechanism #1: before the PCI bus driver and the ECAM window's description
// exist, a PEI module reaches the chipset's registers through the address and data ports.
#include "hardware_access.h"
#include "pei_adapter.h"

namespace {

constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;
constexpr UINT32 PCI_CONFIG_ENABLE = 0x80000000;

}  // namespace

UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset) {
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE | static_cast<UINT32>(Bus) << 16 | static_cast<UINT32>(Device & 0x1F) << 11 |
                                         static_cast<UINT32>(Function & 0x7) << 8 | (Offset & 0xFC));
  return IoRead32(PCI_CONFIG_DATA_PORT);
}
