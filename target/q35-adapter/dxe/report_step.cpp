// The adapter's progress lines on the debug console, which the test run reads back.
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
