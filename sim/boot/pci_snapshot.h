#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/pci/config_image.h"
#include "machine/pci/pci_domain.h"

namespace sim {

// Every function's configuration bytes at one moment, whether or not it is reachable then.
struct PciFunctionState {
  PciAddress address;
  const PciFunction* function;
  ConfigImage bytes;
  // A configuration request for its address reaches it then: a link that is down, a slot that is
  // off or a bus no bridge leads to hides it from software.
  bool answers = true;
};
using PciSnapshot = std::vector<PciFunctionState>;

// Routing a request changes no register; it only remembers the route.
PciSnapshot TakePciSnapshot(PciExpress& pci);

struct PciRegisterChange {
  PciAddress address;
  uint16_t offset;
  unsigned width_bits;
  uint32_t before;
  uint32_t after;
  std::string name;  // empty for bytes outside the registers the model names
};

// One change per register that ends different from how it began: the registers the function's
// model names, and 32-bit dwords for any other bytes that changed.
std::vector<PciRegisterChange> DiffPciSnapshots(const PciSnapshot& before, const PciSnapshot& after);

// The snapshot in the text `lspci -xxxx` prints, all 4096 bytes of every function that answered:
// what lspci shows of the machine at that moment.
std::string FormatLspci(const PciSnapshot& snapshot);
// The same text, written to `out` as it is made.
void WriteLspci(std::ostream& out, const PciSnapshot& snapshot);

}  // namespace sim
