#include "board_policy/board_hooks_dxe.h"

// Runs at every installation of the legacy BIOS extension after the entry; the event stays open.
VOID EFIAPI ReserveLegacyAreas(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}
