// The platform adapter for QEMU's q35 machine: what the emulated machine's firmware lacks and the
// board's driver needs. Its own image, never linked into the module. Loaded before the driver, it
// installs the services the driver looks up at its entry or when it runs; the rest waits for
// RunBoot (boot_sequence.cpp), once the driver has armed its notifications.
#include "boot_sequence.h"
#include "debug_console.h"
#include "platform_services.h"

namespace {


}  // namespace

EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES *BootServices, const EFI_GUID *Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}

extern "C" EFI_STATUS EFIAPI QemuPlatformAdapterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  DebugWrite("QemuPlatformAdapter: started\n");
  PCI_EXPRESS_WINDOW Window;
  if (!FindPciExpressWindow(SystemTable, &Window)) return ReportStep("no MCFG table: no ECAM window", EFI_NOT_FOUND);

  EnableErrorReporting(&Window);
  DebugWrite("QemuPlatformAdapter: error reporting enabled\n");
  EFI_STATUS Status = ReportStep("register access installed", InstallRegisterAccess(BootServices, &Window));
  if (!EFI_ERROR(Status)) Status = ReportStep("IIO topology installed", InstallIioTopology(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("PCD installed", InstallBoardPcd(BootServices, &Window));
  if (!EFI_ERROR(Status)) Status = ReportStep("IPMI transport over KCS installed", InstallKcsTransport(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("EBDA set up", SetUpEbda(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("RSDP copied to the BIOS area", CopyRsdpToBiosArea(SystemTable));
  if (!EFI_ERROR(Status)) Status = ReportStep("board slot records added", AddBoardSlotRecords(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("boot protocol installed", InstallBootProtocol(SystemTable));
  return Status;
}
