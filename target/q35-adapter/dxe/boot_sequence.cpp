// The boot manager's moments as the adapter marks them. The firmware's boot manager signals ready to
// boot before it starts a boot option; every notification of the group runs then, the higher levels
// first. At TPL_NOTIFY, before the board's driver (TPL_CALLBACK): what a board's platform code has
// done by then (error reporting on, the tables in place), and the machine as it stands, for the
// run to compare with what the driver leaves. Then, when the boot manager starts the boot option
// (the first StartImage after ready to boot), the mark that a UEFI boot option starts now, on which
// the driver sets the FADT's flags: a board's boot manager installs it there, and OVMF's starts
// images in two orders (a boot option is loaded after ready to boot, a kernel given to QEMU before
// it), so the start itself is the one moment both share. The firmware accepts only the UEFI
// specification's named levels for notifications, so "after the driver" cannot be a lower level.
#include "debug_console.h"
#include "pci_dump.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

EFI_SYSTEM_TABLE *mSystemTable;
BOOLEAN mPrepared;
EFI_IMAGE_START mFirmwareStartImage;

// The boot services table changed: its checksum made good again, as the UEFI specification asks.
VOID RefreshBootServicesCrc(EFI_BOOT_SERVICES *BootServices) {
  BootServices->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  reinterpret_cast<EFI_CALCULATE_CRC32>(BootServices->CalculateCrc32)(BootServices, BootServices->Hdr.HeaderSize, &Crc);
  BootServices->Hdr.CRC32 = Crc;
}

// The first image started after ready to boot is the boot option: the before-boot mark goes in,
// the firmware's StartImage goes back, and the image starts.
EFI_STATUS EFIAPI StartBootOption(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  EFI_BOOT_SERVICES *BootServices = mSystemTable->BootServices;
  BootServices->StartImage = reinterpret_cast<VOID *>(mFirmwareStartImage);
  RefreshBootServicesCrc(BootServices);
  // The driver sets the FADT's flags when a boot starts, not before: the tables as they stand now.
  DumpFadts("fadt-at-boot-start", "fadt-high-at-boot-start");
  ReportStep("before-boot protocol installed", InstallOnNewHandle(BootServices, &gBeforeBootProtocolGuid, nullptr));
  return mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
}

EFI_STATUS ArmBootOptionStart(EFI_BOOT_SERVICES *BootServices) {
  mFirmwareStartImage = reinterpret_cast<EFI_IMAGE_START>(BootServices->StartImage);
  BootServices->StartImage = reinterpret_cast<VOID *>(StartBootOption);
  RefreshBootServicesCrc(BootServices);
  return EFI_SUCCESS;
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
  ReportStep("boot option start armed", ArmBootOptionStart(BootServices));
}

}  // namespace

EFI_STATUS ArmBootManagerMoments(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  EFI_EVENT Event = nullptr;
  return SystemTable->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, BeforeDriversReadyToBoot, nullptr,
                                                  &gEfiEventReadyToBootGuid, &Event);
}
