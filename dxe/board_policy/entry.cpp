#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "dxe_board_hook_table.h"

extern const DXE_BOARD_HOOK_TABLE gDxeBoardHookTable;

static const CHAR16 mSetupVariableName[] = u"Setup";

// Creates a callback-level notify event and registers it for the protocol's installations.
// Without an event there is nothing to register, so the creation's failure is the result.
static EFI_STATUS ArmProtocolNotification(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Callback) {
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Registration = nullptr;
  return BootServices->RegisterProtocolNotify(Protocol, Event, &Registration);
}

EFI_STATUS NotifyOnProtocol(const EFI_GUID *Protocol) { return ArmProtocolNotification(Protocol, OnBootStarting); }

EFI_STATUS EFIAPI BoardHooksDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBoardHooksDxe.ImageHandle = ImageHandle;
  gBoardHooksDxe.SystemTable = SystemTable;
  gBoardHooksDxe.BootServices = SystemTable->BootServices;
  gBoardHooksDxe.RuntimeServices = SystemTable->RuntimeServices;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;

  if (gBoardHooksDxe.RegisterAccess == nullptr) {
    VOID *Interface = nullptr;
    BootServices->LocateProtocol(&gRegisterAccessProtocolGuid, nullptr, &Interface);
    gBoardHooksDxe.RegisterAccess = static_cast<REGISTER_ACCESS_PROTOCOL *>(Interface);
  }

  // A missing or oversized variable leaves SetupData zero, which is the board's default.
  gBoardHooksDxe.RuntimeServices->GetVariable(mSetupVariableName, &gSetupVariableGuid, nullptr,
                                              &gBoardHooksDxe.SetupDataSize, gBoardHooksDxe.SetupData);

  EFI_HANDLE HookTableHandle = nullptr;
  BootServices->InstallProtocolInterface(&HookTableHandle, &gDxeBoardHookTableProtocolGuid, EFI_NATIVE_INTERFACE,
                                         const_cast<DXE_BOARD_HOOK_TABLE *>(&gDxeBoardHookTable));

  EFI_EVENT ReadyToBootEvent = nullptr;
  BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &gEfiEventReadyToBootGuid,
                              &ReadyToBootEvent);

  ArmProtocolNotification(&gFormCustomizationProtocolGuid, AdjustSetupForm);
  ArmProtocolNotification(&gFormCustomizationProtocolGuid, AdjustPlatformConfigurationForm);
  ArmProtocolNotification(&gSmbiosTriggerProtocolGuid, PruneSlotRecords);
  NotifyOnProtocol(&gBeforeBootProtocolGuid);
  NotifyOnProtocol(&gLegacyBootProtocolGuid);
  return ArmProtocolNotification(&gLegacyBiosExtProtocolGuid, ReserveLegacyAreas);
}
