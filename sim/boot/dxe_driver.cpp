#include "boot/dxe_driver.h"

#include "board_policy/board_hooks_dxe.h"
#include "machine.h"

namespace sim {
namespace {

struct NamedNotify {
  EFI_EVENT_NOTIFY function;
  const char* name;
};

constexpr NamedNotify kNotifyFunctions[] = {
    {OnReadyToBoot, "OnReadyToBoot"},
    {AdjustSetupForm, "AdjustSetupForm"},
    {AdjustPlatformConfigurationForm, "AdjustPlatformConfigurationForm"},
    {PruneSlotRecords, "PruneSlotRecords"},
    {OnBootStarting, "OnBootStarting"},
    {ReserveLegacyAreas, "ReserveLegacyAreas"},
};


}  // namespace

EFI_STATUS DxeDriverImage::LoadAndStart(Machine& machine) {
  BoardHooksDxeResetState();
  EFI_HANDLE image = machine.Uefi().InstallProtocol(kLoadedImageProtocolGuid, machine.Markers().Next());
  const CostLedger::FirmwareCall call(machine.Costs(), reinterpret_cast<const void*>(BoardHooksDxeEntry), "entry");
  return BoardHooksDxeEntry(image, machine.Uefi().SystemTable());
}

std::string DxeDriverImage::FunctionName(const void* function) {
  if (function == reinterpret_cast<const void*>(BoardHooksDxeEntry)) return "BoardHooksDxeEntry";
  if (function == reinterpret_cast<const void*>(GetOnboardLanMacAddresses)) return "GetOnboardLanMacAddresses";
  return NotifyFunctionName(reinterpret_cast<EFI_EVENT_NOTIFY>(const_cast<void*>(function)));
}

bool DxeDriverImage::HoldsRegisterAccess() { return gBoardHooksDxe.RegisterAccess != nullptr; }

std::string DxeDriverImage::NotifyFunctionName(EFI_EVENT_NOTIFY function) {
  for (const NamedNotify& named : kNotifyFunctions) {
    if (named.function == function) return named.name;
  }
  return {};
}

}  // namespace sim
