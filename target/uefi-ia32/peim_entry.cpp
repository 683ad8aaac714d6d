// The PEIM image's entry point, as the PEI dispatcher calls it (PI EFI_PEIM_ENTRY_POINT2): it hands
// over to the module's own entry.
#include "board_hooks_pei.h"

extern "C" EFI_STATUS EFIAPI BoardHooksPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return BoardHooksPeiEntry(FileHandle, PeiServices);
}
