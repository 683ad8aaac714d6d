#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"

// The BMC gets half a second between the item write and the boot mark.
constexpr UINTN READY_TO_BOOT_BMC_DELAY_US = 500000;

// The board's last step before a boot option starts: tell the BMC, quiesce PCIe error reporting,
// and leave the switch port table for the operating system. Runs once: the event is closed first,
// so a second ready-to-boot signal finds no listener.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  BootServices->CloseEvent(Event);

  // A missing transport only skips its message; the BMC's answers are not examined.
  UINT8 Response[BMC_RESPONSE_CAPACITY];
  UINT8 ResponseLength = BMC_RESPONSE_CAPACITY;
  SendBmcMessage(&gBmcItem51WriteZero, Response, &ResponseLength);
  BootServices->Stall(READY_TO_BOOT_BMC_DELAY_US);
  ResponseLength = BMC_RESPONSE_CAPACITY;
  SendBmcMessage(&gBmcPhaseMarkReadyToBoot, Response, &ResponseLength);

  QuiescePcieErrorReporting();
  WriteSwitchPortTable();
}
