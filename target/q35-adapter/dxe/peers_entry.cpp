// QemuDxePeers: the other firmware modules whose protocols the board's DXE driver waits for, each
// installed when a board's firmware installs it: the legacy BIOS extension, the form customization
// and the SMBIOS edit service during DXE, the SMBIOS trigger once the table is complete at the end
// of DXE, and the before-boot mark when the boot manager starts a boot option. The driver registers for them at its
// entry and reacts only to installations after it, so this image is dispatched after the driver
// (its dependency is the driver's own hook table protocol).
#include "debug_console.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

// EFI_END_OF_DXE_EVENT_GROUP_GUID of the PI specification.
constexpr EFI_GUID kEndOfDxeEventGroupGuid = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};

EFI_SYSTEM_TABLE *mSystemTable;
BOOLEAN mEndOfDxeSeen;

// The SMBIOS table is complete: the table as the firmware publishes it before the board edits it,
// then the trigger the board's driver prunes on (once this notification returns, at its level).
VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  EFI_BOOT_SERVICES *BootServices = mSystemTable->BootServices;
  BootServices->CloseEvent(Event);
  if (mEndOfDxeSeen) return;
  mEndOfDxeSeen = TRUE;
  DumpSmbios(mSystemTable, "smbios-before-entry", "smbios-before-table");
  ReportStep("SMBIOS trigger installed", InstallOnNewHandle(BootServices, &gSmbiosTriggerProtocolGuid, nullptr));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI QemuDxePeersEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  mSystemTable = SystemTable;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  DebugWrite("QemuPlatformAdapter: DXE peers started\n");
  EFI_STATUS Status = ReportStep("board tokens read from PEI's HOB", LoadBoardTokens(SystemTable));
  if (!EFI_ERROR(Status)) Status = ReportStep("EBDA set up", SetUpEbda(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("legacy BIOS extension installed", InstallLegacyBiosExt(BootServices));
  // The driver's Setup callbacks are the first to read a token: the board's PCD stands in front
  // for as long as they run.
  if (!EFI_ERROR(Status)) Status = ReportStep("board PCD in front", PutBoardPcdInFront(BootServices));
  if (!EFI_ERROR(Status)) {
    const EFI_STATUS Installed = ReportStep("form customization installed", InstallFormCustomization(BootServices));
    Status = ReportStep("firmware PCD back in front", PutFirmwarePcdBackInFront(BootServices));
    if (EFI_ERROR(Installed)) Status = Installed;
  }
  if (!EFI_ERROR(Status)) Status = ReportStep("SMBIOS edit installed", InstallSmbiosEdit(BootServices));
  EFI_EVENT EndOfDxe = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = ReportStep("end of DXE armed", BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                                                       &kEndOfDxeEventGroupGuid, &EndOfDxe));
  }
  if (!EFI_ERROR(Status)) Status = ReportStep("boot manager moments armed", ArmBootManagerMoments(SystemTable));
  // A driver whose entry fails is unloaded, and with it the notification functions and interfaces
  // it has already handed out: once anything is installed the image must stay, failed or not (the
  // failure is on the debug console, where the run finds it).
  return EFI_SUCCESS;
}
