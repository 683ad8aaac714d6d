// BoardHooksPei: the board's PEI module. Its state, gathered in one place, and the functions its
// parts share.
#pragma once

#include "pei_services.h"
#include "register_address.h"

// The built-in segment table: a 16-byte header and eight 16-byte entries in the layout of the
// ACPI MCFG table's allocation structures.
constexpr UINT32 SEGMENT_TABLE_HEADER_SIZE = 16;
constexpr UINT32 SEGMENT_TABLE_ENTRY_SIZE = 16;
constexpr UINT32 SEGMENT_TABLE_BUILT_IN_ENTRIES = 8;
constexpr UINT32 SEGMENT_TABLE_BUILT_IN_SIZE =
    SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_ENTRY_SIZE * SEGMENT_TABLE_BUILT_IN_ENTRIES;

// Where the window bases lie in the silicon's host data record.
constexpr UINT32 HOST_DATA_PCIE_BASE_HIGH = 0x35894;
constexpr UINT32 HOST_DATA_PCIE_BASE_LOW = 0x358A4;
constexpr UINT32 HOST_DATA_SOCKETS = 4;

struct BOARD_HOOKS_PEI_STATE {
  UINT8 SegmentTable[SEGMENT_TABLE_BUILT_IN_SIZE];
  UINT32 SegmentTableEntryCount;
};

extern BOARD_HOOKS_PEI_STATE gBoardHooksPei;

// PEI services for code that is not handed the table: the word just below the IDT's base.
const EFI_PEI_SERVICES **GetPeiServices();

// Board configuration tokens through the PCD PPI, looked up afresh at every access. A missing PPI
// reads as 0 (a null pointer) and drops a write.
UINT64 BoardTokenGet64(UINTN TokenNumber);
VOID *BoardTokenGetPtr(UINTN TokenNumber);
EFI_STATUS BoardTokenSet32(UINTN TokenNumber, UINT32 Value);

// PCI Express configuration addresses.
EFI_STATUS PcieGetAddress(REGISTER_ADDRESS *Address, UINT32 *MemoryAddress);
UINT32 GetPcieBase(const REGISTER_ADDRESS *Address);
EFI_STATUS PrepareSegmentTable(UINT8 *Table, UINT32 EntryCount);

#ifdef BOARD_HOST_BUILD
// Returns the module to its load-time state, so one host process can load it many times.
VOID BoardHooksPeiResetState();
#endif
