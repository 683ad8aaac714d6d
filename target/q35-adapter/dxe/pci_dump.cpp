#include "pci_dump.h"

#include "debug_console.h"
#include "hardware_access.h"
#include "platform_services.h"

namespace {

VOID DumpFunction(EFI_PHYSICAL_ADDRESS Base, UINT32 Bus, UINT32 Device, UINT32 Function) {
  DebugWrite("0000:");
  DebugHex(Bus, 2);
  DebugWrite(":");
  DebugHex(Device, 2);
  DebugWrite(".");
  DebugHex(Function, 1);
  DebugWrite(" Class ");
  DebugHex(MmioRead16(Base + 0x0A), 4);
  DebugWrite(": Device ");
  DebugHex(MmioRead16(Base), 4);
  DebugWrite(":");
  DebugHex(MmioRead16(Base + 2), 4);
  DebugWrite("\n");
  for (UINT32 Offset = 0; Offset < 4096; Offset += 16) {
    DebugHex(Offset, Offset < 0x100 ? 2 : 3);
    DebugWrite(":");
    for (UINT32 Index = 0; Index < 16; Index += 4) {
      // One 32-bit read a dword, as configuration space is read.
      const UINT32 Dword = MmioRead32(Base + Offset + Index);
      for (UINT32 Byte = 0; Byte < 4; Byte++) {
        DebugWrite(" ");
        DebugHex((Dword >> (8 * Byte)) & 0xFF, 2);
      }
    }
    DebugWrite("\n");
  }
  DebugWrite("\n");
}

}  // namespace

BOOLEAN DumpPciConfiguration(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Title) {
  PCI_EXPRESS_WINDOW Window;
  if (!FindPciExpressWindow(SystemTable, &Window)) return FALSE;
  DebugWrite("=== ");
  DebugWrite(Title);
  DebugWrite(" ===\n");
  ForEachPciFunction(&Window, DumpFunction);
  DebugWrite("=== end ===\n");
  return TRUE;
}

VOID ForEachPciFunction(const PCI_EXPRESS_WINDOW *Window, PCI_FUNCTION_VISITOR Visit) {
  for (UINT32 Bus = Window->StartBus; Bus <= Window->EndBus; Bus++) {
    for (UINT32 Device = 0; Device < 32; Device++) {
      for (UINT32 Function = 0; Function < 8; Function++) {
        // The window starts at its start bus.
        const EFI_PHYSICAL_ADDRESS Base =
            Window->Base + (static_cast<UINT64>(Bus - Window->StartBus) << 20 | Device << 15 | Function << 12);
        if (MmioRead16(Base) == 0xFFFF) {
          if (Function == 0) break;
          continue;
        }
        Visit(Base, Bus, Device, Function);
        const BOOLEAN MultiFunction = (MmioRead8(Base + 0x0E) & 0x80) != 0;
        if (Function == 0 && !MultiFunction) break;
      }
    }
  }
}
