// A small application that starts the adapter's boot sequence, as the boot manager would start
// booting once every driver is in: the shell runs it after loading the adapter and the driver.
#include "boot_sequence.h"

extern "C" EFI_STATUS EFIAPI QemuBootTriggerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  VOID *Interface = nullptr;
  const EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&gQemuPlatformBootProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  return static_cast<QEMU_PLATFORM_BOOT_PROTOCOL *>(Interface)->RunBoot();
}
