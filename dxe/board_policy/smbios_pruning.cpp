#include "board_policy/board_hooks_dxe.h"

// Runs once, at the first installation of the SMBIOS trigger protocol after the entry.
VOID EFIAPI PruneSlotRecords(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  gBoardHooksDxe.BootServices->CloseEvent(Event);
}
