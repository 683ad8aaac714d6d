/*
 * Computes the memory address of a PCI Express configuration register as a window base plus the
 * offset of its location. PcieGetAddress adds the two, and GetPcieBase finds the base for a
 * segment, in the host record if there is one and otherwise in a segment table. CSR translation
 * ends in GetPcieBase as well. Table fields are assembled byte by byte, lowest byte first, so a
 * table needs no alignment.
 */
#include "board_hooks_pei.h"
#include "board_tokens.h"
#include "hardware_access.h"

static UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

static VOID WriteUnaligned32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

static UINT32 SegmentTableLength(const UINT8 *Table) { return ReadUnaligned32(Table + 4); }

// Checks no bounds, so a lookup by segment must ask SegmentTableHolds first.
static const UINT8 *SegmentTableEntry(const UINT8 *Table, UINT32 Segment) {
  return Table + SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_ENTRY_SIZE * Segment;
}

// A table counts its entries by its length; a segment past them has no base there.
static BOOLEAN SegmentTableHolds(const UINT8 *Table, UINT32 Segment) {
  // The length is compared with the header size before the subtraction, which would otherwise wrap
  // for a short table and let almost any segment pass.
  const UINT32 Length = SegmentTableLength(Table);
  return Length >= SEGMENT_TABLE_HEADER_SIZE &&
         Segment < (Length - SEGMENT_TABLE_HEADER_SIZE) / SEGMENT_TABLE_ENTRY_SIZE;
}

EFI_STATUS PrepareSegmentTable(UINT8 *Table, UINT32 EntryCount) {
  UINT8 *Configured = static_cast<UINT8 *>(BoardTokenGetPtr(TOKEN_PCIE_SEGMENT_TABLE));
  WriteUnaligned32(Table + 4, SEGMENT_TABLE_ENTRY_SIZE * EntryCount + SEGMENT_TABLE_HEADER_SIZE);
  const UINT8 *Entry0 = SegmentTableEntry(Table, 0);
  if (ReadUnaligned32(Entry0) == 0 && ReadUnaligned32(Entry0 + 4) == 0 && Configured != nullptr) {
    UINT8 *ConfiguredEntry0 = const_cast<UINT8 *>(SegmentTableEntry(Configured, 0));
    WriteUnaligned32(ConfiguredEntry0, static_cast<UINT32>(BoardTokenGet64(TOKEN_PCIE_WINDOW_BASE)));
    WriteUnaligned32(ConfiguredEntry0 + 4, 0);
  }
  return EFI_SUCCESS;
}

// The base comes from the first source that holds one: the host record, the configured segment
// table, the built-in table; an unconfigured base (both halves 0) falls back to token 5. Only the
// low half ever enters an address.
UINT32 GetPcieBase(const REGISTER_ADDRESS *Address) {
  const UINT32 Segment = RegisterSegment(Address->Selector);
  UINT32 Low = 0;
  UINT32 High = 0;
  // A segment beyond the record's arrays leaves both halves 0 and so ends at the token's base, not
  // at the tables.
  if (Address->Host != 0) {
    if (Segment < HOST_DATA_SOCKETS) {
      High = MmioRead32(static_cast<EFI_PHYSICAL_ADDRESS>(Address->Host) + HOST_DATA_PCIE_BASE_HIGH + 4 * Segment);
      Low = MmioRead32(static_cast<EFI_PHYSICAL_ADDRESS>(Address->Host) + HOST_DATA_PCIE_BASE_LOW + 4 * Segment);
    }
  } else {
    const UINT8 *Configured = static_cast<const UINT8 *>(BoardTokenGetPtr(TOKEN_PCIE_SEGMENT_TABLE));
    // A length of 0 counts as no table. If a configured table merely lacks the segment, the
    // built-in one is not tried.
    if (Configured != nullptr && SegmentTableLength(Configured) != 0) {
      if (SegmentTableHolds(Configured, Segment)) {
        Low = ReadUnaligned32(SegmentTableEntry(Configured, Segment));
        High = ReadUnaligned32(SegmentTableEntry(Configured, Segment) + 4);
      }
    } else {
      // Writes the built-in table's length, which SegmentTableHolds depends on just below.
      PrepareSegmentTable(gBoardHooksPei.SegmentTable, gBoardHooksPei.SegmentTableEntryCount);
      if (SegmentTableHolds(gBoardHooksPei.SegmentTable, Segment)) {
        Low = ReadUnaligned32(SegmentTableEntry(gBoardHooksPei.SegmentTable, Segment));
        High = ReadUnaligned32(SegmentTableEntry(gBoardHooksPei.SegmentTable, Segment) + 4);
      }
    }
  }
  if (Low == 0 && High == 0) {
    Low = static_cast<UINT32>(BoardTokenGet64(TOKEN_PCIE_WINDOW_BASE));
  }
  return Low;
}

EFI_STATUS PcieGetAddress(REGISTER_ADDRESS *Address, UINT32 *MemoryAddress) {
  *MemoryAddress = GetPcieBase(Address) + PcieLocationWindowOffset(Address->Location);
  return EFI_SUCCESS;
}
