// The image's entry point as the firmware's loader calls it: an unmangled name for the linker's
// entry option, handing over to the driver's own entry.
#include "board_policy/board_hooks_dxe.h"

extern "C" EFI_STATUS EFIAPI BoardHooksDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BoardHooksDxeEntry(ImageHandle, SystemTable);
}
