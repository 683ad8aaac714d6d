/*
 * Asks the board's DXE hook table for the onboard LAN ports' MAC addresses and keeps the answer as
 * a LanMacRecords. The hook fills two raw byte records that carry a known pattern before the call,
 * so stray writes can be seen afterwards. Such writes go to the error log, but the answer is
 * unpacked and stored all the same.
 */
#include "peers/network_stack_peer.h"

#include <cstring>

#include "board_guids.h"
#include "dxe_board_hook_table.h"

namespace sim {
namespace {

// The stack's own bytes before the count in the first record, which the hook must leave alone.
constexpr uint8_t kPrimaryHeader[3] = {0x4C, 0x41, 0x4E};
constexpr size_t kPrimarySize = 10;
constexpr size_t kSecondarySize = 19;
// Room past each record, to see the hook write beyond it.
constexpr size_t kGuard = 8;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

bool NetworkStackPeer::QueryOnboardLanMacAddresses() {
  VOID* interface = nullptr;
  if (uefi_.LocateProtocol(&gDxeBoardHookTableProtocolGuid, nullptr, &interface) != EFI_SUCCESS || interface == nullptr) {
    return false;
  }
  const auto& table = *static_cast<const DXE_BOARD_HOOK_TABLE*>(interface);
  if (table.GetOnboardLanMacAddresses == nullptr) return false;

  std::array<uint8_t, kPrimarySize + kGuard> primary;
  std::array<uint8_t, kSecondarySize + kGuard> secondary;
  // Bytes the hook does not write read back as 0xA5, inside the records as well as in the guards.
  primary.fill(kGuardByte);
  secondary.fill(kGuardByte);
  std::memcpy(primary.data(), kPrimaryHeader, sizeof kPrimaryHeader);
  LanMacRecords records;
  {
    // The enclosing block ends this object's life as soon as the hook returns, which keeps the
    // checks below outside the firmware call.
    const CostLedger::FirmwareCall call(costs_, reinterpret_cast<const void*>(table.GetOnboardLanMacAddresses), "DxeBoardHookTable slot 4");
    records.status = table.GetOnboardLanMacAddresses(primary.data(), secondary.data());
  }

  if (std::memcmp(primary.data(), kPrimaryHeader, sizeof kPrimaryHeader) != 0) {
    errors_.Report("network stack", "the LAN hook wrote the first three bytes of the primary record, which are the caller's");
  }
  for (size_t index = 0; index < kGuard; ++index) {
    if (primary[kPrimarySize + index] != kGuardByte || secondary[kSecondarySize + index] != kGuardByte) {
      errors_.Report("network stack", "the LAN hook wrote past the end of a record (10 and 19 bytes)");
      break;
    }
  }
  records.primary_count = primary[3];
  std::memcpy(records.primary_mac.data(), &primary[4], 6);
  records.secondary_count = secondary[0];
  // The secondary record is a count at byte 0 and MACs at 1, 7 and 13; the last ends at byte 18,
  // which makes 19 bytes.
  for (size_t port = 0; port < records.secondary_macs.size(); ++port) {
    std::memcpy(records.secondary_macs[port].data(), &secondary[1 + 6 * port], 6);
  }
  records_ = records;
  return true;
}

}  // namespace sim
