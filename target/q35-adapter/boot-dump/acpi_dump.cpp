/*
 * Walks from the RSDP to the RSDT and then the XSDT, dumping each root table followed by the
 * tables it lists. Both walks share one list of visited addresses, so a table reachable through
 * both roots is written once.
 */
#include "acpi_dump.h"

#include "debug_console.h"
#include "hardware_access.h"
#include "platform_services.h"

namespace {

constexpr UINTN RSDP_RSDT_ADDRESS = 16;
constexpr UINTN RSDP_LENGTH = 20;
constexpr UINTN RSDP_XSDT_ADDRESS = 24;
constexpr UINTN TABLE_LENGTH = 4;
constexpr UINTN TABLE_HEADER_SIZE = 36;
// Far more than QEMU's dozen tables; a longer list is damaged.
constexpr UINTN MAX_TABLES = 64;
// No ACPI table of this machine comes near this; a larger length is damaged.
constexpr UINT32 MAX_TABLE_LENGTH = 1024 * 1024;

EFI_PHYSICAL_ADDRESS mDumped[MAX_TABLES];
UINTN mDumpedCount;

VOID DumpTable(EFI_PHYSICAL_ADDRESS Table) {
  if (Table == 0) return;
  for (UINTN Index = 0; Index < mDumpedCount; Index++) {
    if (mDumped[Index] == Table) return;
  }
  // The root tables take slots as well; once the list is full, further tables are left out without
  // a message.
  if (mDumpedCount == MAX_TABLES) return;
  // Recorded before the length check, so a table with a damaged length is also reported only once.
  mDumped[mDumpedCount++] = Table;
  CHAR8 Title[] = "acpi-XXXX";
  for (UINTN Index = 0; Index < 4; Index++) {
    const UINT8 Character = MmioRead8(Table + Index);
    Title[5 + Index] = Character > 0x20 && Character < 0x7F ? static_cast<CHAR8>(Character) : '_';
  }
  const UINT32 Length = MmioRead32(Table + TABLE_LENGTH);
  if (Length < TABLE_HEADER_SIZE || Length > MAX_TABLE_LENGTH) {
    DebugWrite("BoardBootDump: table at 0x");
    DebugHex(Table, 16);
    DebugWrite(" has a length out of range\n");
    return;
  }
  DumpMemory(Title, Table, Length);
}

// Every table a root table lists, with entries of EntrySize bytes.
VOID DumpListed(EFI_PHYSICAL_ADDRESS Root, UINTN EntrySize) {
  if (Root == 0) return;
  DumpTable(Root);
  const UINT32 Length = MmioRead32(Root + TABLE_LENGTH);
  // A root of 52 bytes with 8-byte entries is read at offsets 36 and 44; a trailing partial entry
  // is ignored, and an oversized length yields no entries.
  for (UINTN Offset = TABLE_HEADER_SIZE; Offset + EntrySize <= Length && Length <= MAX_TABLE_LENGTH; Offset += EntrySize) {
    DumpTable(EntrySize == 8 ? MmioRead64(Root + Offset) : MmioRead32(Root + Offset));
  }
}

}  // namespace

VOID DumpAcpiTables(const EFI_SYSTEM_TABLE *SystemTable) {
  // The length and XSDT fields read below lie beyond the 20 bytes of an ACPI 1.0 RSDP, hence the
  // 2.0 GUID.
  const EFI_PHYSICAL_ADDRESS Rsdp = FindConfigurationTable(SystemTable, &gAcpi20TableGuid);
  if (Rsdp == 0) {
    DebugWrite("BoardBootDump: no ACPI tables\n");
    return;
  }
  DumpMemory("acpi-rsdp", Rsdp, MmioRead32(Rsdp + RSDP_LENGTH));
  DumpListed(MmioRead32(Rsdp + RSDP_RSDT_ADDRESS), 4);
  DumpListed(MmioRead64(Rsdp + RSDP_XSDT_ADDRESS), 8);
}
