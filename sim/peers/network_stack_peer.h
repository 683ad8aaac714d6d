#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "firmware/uefi_core.h"
#include "machine/cost_ledger.h"
#include "machine/simulator_errors.h"

namespace sim {

// What the board's LAN hook left in the two records.
struct LanMacRecords {
  EFI_STATUS status = EFI_SUCCESS;
  uint8_t primary_count = 0;
  std::array<uint8_t, 6> primary_mac{};
  uint8_t secondary_count = 0;
  std::array<std::array<uint8_t, 6>, 3> secondary_macs{};
};

// The firmware's network stack as far as the board meets it: when it binds to the onboard LAN
// controller it asks the board's DXE hook table (slot 4) for the ports' MAC addresses.
class NetworkStackPeer {
 public:
  NetworkStackPeer(UefiCore& uefi, CostLedger& costs, SimulatorErrorLog& errors)
      : uefi_(uefi), costs_(costs), errors_(errors) {}
  NetworkStackPeer(const NetworkStackPeer&) = delete;
  NetworkStackPeer& operator=(const NetworkStackPeer&) = delete;

  // Calls the hook if the board's hook table is installed; says whether it was.
  bool QueryOnboardLanMacAddresses();
  const std::optional<LanMacRecords>& Records() const { return records_; }

 private:
  UefiCore& uefi_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  std::optional<LanMacRecords> records_;
};

}  // namespace sim
