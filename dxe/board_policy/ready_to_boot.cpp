#include "board_policy/board_hooks_dxe.h"

// Runs once: the event is closed before anything else, so a second ready-to-boot signal finds no
// listener. The board's ready-to-boot steps are added here as they are built.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  gBoardHooksDxe.BootServices->CloseEvent(Event);
}
