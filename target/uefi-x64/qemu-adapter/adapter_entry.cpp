// The platform adapter for QEMU's q35 machine: what the emulated machine's firmware lacks and the
// board's driver needs, then the dumps the test run compares. Its own image, never linked into the
// module. This first stage dumps every PCI function's configuration space and powers the machine off.
#include "debug_console.h"
#include "pci_dump.h"
#include "uefi_system_table.h"

namespace {

enum EFI_RESET_TYPE { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

}  // namespace

extern "C" EFI_STATUS EFIAPI QemuPlatformAdapterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  DebugWrite("QemuPlatformAdapter: started\n");
  if (!DumpPciConfiguration(SystemTable, "pci")) DebugWrite("QemuPlatformAdapter: no MCFG table\n");
  DebugWrite("QemuPlatformAdapter: powering off\n");
  reinterpret_cast<EFI_RESET_SYSTEM>(SystemTable->RuntimeServices->ResetSystem)(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
