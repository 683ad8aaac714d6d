#include "board_policy/board_hooks_dxe.h"

// Runs at every installation of either boot-start protocol after the entry; the events stay open.
VOID EFIAPI OnBootStarting(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}
