#include "boot_sequence.h"

#include "board_guids.h"
#include "debug_console.h"
#include "pci_dump.h"
#include "platform_services.h"

namespace {

enum EFI_RESET_TYPE { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

EFI_SYSTEM_TABLE *mSystemTable;
QEMU_PLATFORM_BOOT_PROTOCOL mBootProtocol;
BOOLEAN mRan;


VOID EFIAPI IgnoreSignal(EFI_EVENT Event, VOID *Context) {
  (VOID)Event;
  (VOID)Context;
}

// What the boot manager does just before it starts a boot option: signal the group. Every event in
// it runs now, at its own level, before SignalEvent returns to this application-level caller.
EFI_STATUS SignalReadyToBoot(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr,
                                                  &gEfiEventReadyToBootGuid, &Event);
  if (EFI_ERROR(Status)) return Status;
  Status = BootServices->SignalEvent(Event);
  BootServices->CloseEvent(Event);
  return Status;
}

EFI_STATUS EFIAPI RunBoot() {
  if (mRan) return EFI_ALREADY_STARTED;
  mRan = TRUE;
  EFI_BOOT_SERVICES *BootServices = mSystemTable->BootServices;

  // The rest of DXE, in the order the board's firmware installs these.
  ReportStep("form customization installed", InstallFormCustomization(BootServices));
  ReportStep("SMBIOS edit installed", InstallSmbiosEdit(BootServices));
  ReportStep("SMBIOS trigger installed", InstallOnNewHandle(BootServices, &gSmbiosTriggerProtocolGuid, nullptr));
  ReportStep("legacy BIOS extension installed", InstallLegacyBiosExt(BootServices));

  PCI_EXPRESS_WINDOW Window;
  if (FindPciExpressWindow(mSystemTable, &Window)) ReportBoardDescription(&Window);
  DumpPciConfiguration(mSystemTable, "pci-before");
  DumpFadt(mSystemTable, "fadt-before");
  ReportStep("ready to boot signalled", SignalReadyToBoot(BootServices));
  // The boot manager's mark that a UEFI boot option starts now.
  ReportStep("before-boot protocol installed", InstallOnNewHandle(BootServices, &gBeforeBootProtocolGuid, nullptr));

  DumpPciConfiguration(mSystemTable, "pci");
  DumpEbda();
  DumpSmbios(mSystemTable);
  DumpFadt(mSystemTable, "fadt");
  DebugWrite("QemuPlatformAdapter: powering off\n");
  reinterpret_cast<EFI_RESET_SYSTEM>(mSystemTable->RuntimeServices->ResetSystem)(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallBootProtocol(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootProtocol.RunBoot = RunBoot;
  return InstallOnNewHandle(SystemTable->BootServices, &gQemuPlatformBootProtocolGuid, &mBootProtocol);
}
