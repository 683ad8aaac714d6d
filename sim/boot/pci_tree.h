#pragma once

#include <nlohmann/json.hpp>

#include "boot/pci_ids.h"

#include "boot/pci_snapshot.h"

namespace sim {

// The PCI Express hierarchy after the boot, as `lspci -t` sees it: per domain, the functions on root
// buses, each bridge with the functions on its secondary bus below it. Every function says what the
// firmware did to it, from the registers that changed: "quiesced" (error reporting turned off),
// "slot powered off", "indicator on", "decode enabled", "changed" (anything else), or "left alone".
//   [{"domain": "0000", "bus": "00", "functions": [{"bdf", "id": "8086:a190", "firmware": [...],
//     "below": [...]}]}]
nlohmann::json PciTree(const PciSnapshot& before, const PciSnapshot& after, const PciIdDatabase& ids);

// The tree drawn as `lspci -tv` draws it, one function per line with what the firmware did.
std::string DrawPciTree(const nlohmann::json& tree);

}  // namespace sim
