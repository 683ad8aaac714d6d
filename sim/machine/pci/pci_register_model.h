#pragma once

#include <cstdint>

#include "pci_registers.h"

// What the simulated devices implement of the registers named in the shared header: which bits
// software may write, which clear on a write of 1, and how large the capabilities they build are.
namespace sim::pci {

constexpr uint16_t kCommandWritable = 0x0547;  // I/O, memory, bus master, parity response, SERR#, INTx disable
constexpr uint16_t kStatusWrite1Clear = 0xF900;  // master data parity, target/master aborts, SERR#, parity
// Bridge Control: parity response, SERR#, ISA, VGA, VGA 16-bit decode and Secondary Bus Reset on a
// PCI Express port; a PCI Express to PCI bridge adds the conventional bus's master-abort mode, fast
// back-to-back and discard timer bits. Bits 12 to 15 are reserved everywhere.
constexpr uint16_t kBridgeControlPortWritable = 0x005F;
constexpr uint16_t kBridgeControlPciWritable = 0x0BFF;
constexpr uint32_t kClassPciBridge = uint32_t{PCI_CLASS_BRIDGE_PCI} << 8;  // with programming interface 0

constexpr uint8_t kPciExpressCapabilitySize = 0x3C;
constexpr uint16_t kAerRootPortSize = 0x38;
constexpr uint16_t kAerSize = 0x2C;
// The error bits an AER capability implements in its status, mask and severity registers.
constexpr uint32_t kUncorrectableErrors = 0x03FFF030;
constexpr uint32_t kCorrectableErrors = 0x0000F1C1;

}  // namespace sim::pci
