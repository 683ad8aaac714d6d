// What every image of the DXE adapter does alike: report its steps on the debug console, which the
// test run reads back, and install interfaces on handles of their own.
#include "debug_console.h"
#include "platform_services.h"

EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status) { return DebugReportStep("QemuPlatformAdapter", Step, Status); }

EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES *BootServices, const EFI_GUID *Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}
