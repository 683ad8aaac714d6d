#include "debug_console.h"
#include "hardware_access.h"
#include "platform_services.h"

VOID DumpMemory(const CHAR8 *Title, EFI_PHYSICAL_ADDRESS Address, UINTN Length) {
  DebugWrite("=== ");
  DebugWrite(Title);
  DebugWrite(" 0x");
  DebugHex(Address, Address >> 32 == 0 ? 8 : 16);
  DebugWrite(" 0x");
  DebugHex(Length, 8);
  DebugWrite(" ===\n");
  for (UINTN Offset = 0; Offset < Length; Offset++) {
    DebugHex(MmioRead8(Address + Offset), 2);
    DebugWrite((Offset % 16 == 15 || Offset + 1 == Length) ? "\n" : " ");
  }
  DebugWrite("=== end ===\n");
}
