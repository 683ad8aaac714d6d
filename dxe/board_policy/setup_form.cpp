#include "board_policy/board_hooks_dxe.h"

// Both run once, at the first installation of the form customization protocol after the entry.
VOID EFIAPI AdjustSetupForm(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  gBoardHooksDxe.BootServices->CloseEvent(Event);
}

VOID EFIAPI AdjustPlatformConfigurationForm(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  gBoardHooksDxe.BootServices->CloseEvent(Event);
}
