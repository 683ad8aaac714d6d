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

// The image's own handle carries the loaded-image protocol, as the DXE core installs it.
constexpr EFI_GUID kLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

}  // namespace

EFI_STATUS DxeDriverImage::LoadAndStart(Machine& machine) {
  BoardHooksDxeResetState();
  EFI_HANDLE image = machine.Uefi().InstallProtocol(kLoadedImageProtocolGuid, machine.Markers().Next());
  return BoardHooksDxeEntry(image, machine.Uefi().SystemTable());
}

bool DxeDriverImage::HoldsRegisterAccess() { return gBoardHooksDxe.RegisterAccess != nullptr; }

std::string DxeDriverImage::NotifyFunctionName(EFI_EVENT_NOTIFY function) {
  for (const NamedNotify& named : kNotifyFunctions) {
    if (named.function == function) return named.name;
  }
  return {};
}

}  // namespace sim
