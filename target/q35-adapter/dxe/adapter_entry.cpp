// QemuDxeAdapter: the services QEMU's q35 machine and its firmware lack that the board's DXE driver
// finds at its entry or uses as it runs, as the board's silicon and platform drivers would provide
// them during DXE: register access over the ECAM window the board's tokens name, the IIO topology,
// the IPMI transport over the BMC's KCS interface, and the board's own SMBIOS slot records.
// Dispatched from DXEFV before the board's driver, which depends on the register access protocol.
#include "debug_console.h"
#include "platform_services.h"
#include "q35_layout.h"

VOID BoardPciExpressWindow(PCI_EXPRESS_WINDOW *Window) {
  Window->Base = BoardTokenValue(5);
  Window->StartBus = 0;
  Window->EndBus = Q35_ECAM_LAST_BUS;
}

extern "C" EFI_STATUS EFIAPI QemuDxeAdapterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  DebugWrite("QemuPlatformAdapter: DXE services started\n");
  EFI_STATUS Status = ReportStep("board tokens read from PEI's HOB", LoadBoardTokens(SystemTable));
  if (EFI_ERROR(Status)) return Status;  // nothing installed yet: the image may go
  PCI_EXPRESS_WINDOW Window;
  BoardPciExpressWindow(&Window);
  Status = ReportStep("register access installed", InstallRegisterAccess(BootServices, &Window));
  if (!EFI_ERROR(Status)) Status = ReportStep("IIO topology installed", InstallIioTopology(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("IPMI transport over KCS installed", InstallKcsTransport(BootServices));
  if (!EFI_ERROR(Status)) Status = ReportStep("board slot records added", AddBoardSlotRecords(BootServices));
  // A driver whose entry fails is unloaded, interfaces it has installed and all: once anything is
  // installed the image must stay (the failure is on the debug console, where the run finds it).
  (VOID)Status;
  return EFI_SUCCESS;
}
