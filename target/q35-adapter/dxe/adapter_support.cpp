// What every image of the DXE adapter does alike: report its steps on the debug console, which the
// test run reads back, and install interfaces on handles of their own.
#include "debug_console.h"
#include "platform_services.h"

EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status) {
  DebugWrite("QemuPlatformAdapter: ");
  DebugWrite(Step);
  if (EFI_ERROR(Status)) {
    DebugWrite(" failed, status 0x");
    DebugHex(Status, 16);
  }
  DebugWrite("\n");
  return Status;
}

EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES *BootServices, const EFI_GUID *Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}
