// The boot manager's moments as the adapter marks them. The firmware's boot manager signals ready to
// boot just before it loads and starts a boot option; every notification of the group runs then,
// the higher levels first. At TPL_NOTIFY, before the board's driver (TPL_CALLBACK): what a board's
// platform code has done by then (error reporting on, the tables in place), and the machine as it
// stands, for the run to compare with what the driver leaves. Then, when the boot manager loads the
// boot option (the first image loaded after ready to boot), the mark that a UEFI boot option starts
// now, on which the driver sets the FADT's flags. The boot option itself (the run's dump
// application) then starts. The firmware accepts only the specification's named levels for
// notifications, so "after the driver" is the image load, not a lower level.
#include "debug_console.h"
#include "pci_dump.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

// EFI_LOADED_IMAGE_PROTOCOL_GUID of the UEFI specification.
constexpr EFI_GUID kLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

EFI_SYSTEM_TABLE *mSystemTable;
BOOLEAN mPrepared;
BOOLEAN mBootStarted;
VOID *mImageLoadRegistration;

VOID EFIAPI OnBootOptionLoaded(EFI_EVENT Event, VOID *Context) {
  (VOID)Context;
  if (mBootStarted) return;
  mBootStarted = TRUE;
  mSystemTable->BootServices->CloseEvent(Event);
  // The driver sets the FADT's flags when a boot starts, not before: the tables as they stand now.
  DumpFadts("fadt-at-boot-start", "fadt-high-at-boot-start");
  ReportStep("before-boot protocol installed", InstallOnNewHandle(mSystemTable->BootServices, &gBeforeBootProtocolGuid, nullptr));
}

EFI_STATUS ArmBootOptionLoad(EFI_BOOT_SERVICES *BootServices) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnBootOptionLoaded, nullptr, &Event);
  if (EFI_ERROR(Status)) return Status;
  return BootServices->RegisterProtocolNotify(&kLoadedImageProtocolGuid, Event, &mImageLoadRegistration);
}

VOID EFIAPI BeforeDriversReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID)Event;
  (VOID)Context;
  if (mPrepared) return;
  mPrepared = TRUE;
  EFI_BOOT_SERVICES *BootServices = mSystemTable->BootServices;
  DebugWrite("QemuPlatformAdapter: ready to boot\n");
  PCI_EXPRESS_WINDOW Window;
  if (!FindPciExpressWindow(mSystemTable, &Window)) {
    ReportStep("MCFG table found", EFI_NOT_FOUND);
    return;
  }
  EnableErrorReporting(&Window);
  DebugWrite("QemuPlatformAdapter: error reporting enabled\n");
  DebugWrite("QemuPlatformAdapter: waiting for injected errors\n");
  ReportStep("injected errors recorded", WaitForInjectedErrors(BootServices, &Window) ? EFI_SUCCESS : EFI_TIMEOUT);
  ReportStep("ACPI tables prepared", PrepareAcpiTables(mSystemTable));
  ReportStep("RSDP copied to the BIOS area", CopyRsdpToBiosArea(mSystemTable));
  ReportBoardDescription(&Window);
  DumpPciConfiguration(mSystemTable, "pci-before");
  ReportStep("boot option load armed", ArmBootOptionLoad(BootServices));
}

}  // namespace

EFI_STATUS ArmBootManagerMoments(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  EFI_EVENT Event = nullptr;
  return SystemTable->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, BeforeDriversReadyToBoot, nullptr,
                                                  &gEfiEventReadyToBootGuid, &Event);
}
