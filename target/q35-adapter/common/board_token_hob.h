// The board's configuration tokens as PEI left them, handed on to DXE in a GUID HOB, as a
// platform's PCD database HOB hands PEI's values on: the PEI adapter creates it after the silicon
// initialisation's stand-in has run, the DXE adapter's PCD starts from it. The layout is the same
// for the 32-bit writer and the 64-bit reader.
#pragma once

#include "pei_services.h"

inline constexpr EFI_GUID gBoardTokenHobGuid = {0x15482F4B, 0xE881, 0x46AF, {0x8F, 0x61, 0xF7, 0x1E, 0x09, 0xF6, 0x89, 0x74}};

// One token: its number, its width in bytes (4 or 8) and its value, zero-extended to 64 bits.
struct BOARD_TOKEN_HOB_ENTRY {
  UINT32 TokenNumber;
  UINT32 Size;
  UINT64 Value;
};
static_assert(sizeof(BOARD_TOKEN_HOB_ENTRY) == 16);
static_assert(BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, Size) == 4);
static_assert(BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, Value) == 8);

// The entries follow the GUID HOB's header; the HOB's length counts them.
constexpr UINT16 BOARD_TOKEN_HOB_ENTRIES_OFFSET = sizeof(EFI_HOB_GUID_TYPE);
static_assert(BOARD_TOKEN_HOB_ENTRIES_OFFSET == 24);
constexpr UINT16 BoardTokenHobLength(UINTN EntryCount) {
  return static_cast<UINT16>(BOARD_TOKEN_HOB_ENTRIES_OFFSET + EntryCount * sizeof(BOARD_TOKEN_HOB_ENTRY));
}
constexpr UINTN BoardTokenHobEntryCount(UINT16 HobLength) {
  return HobLength < BOARD_TOKEN_HOB_ENTRIES_OFFSET ? 0
                                                    : (HobLength - BOARD_TOKEN_HOB_ENTRIES_OFFSET) / sizeof(BOARD_TOKEN_HOB_ENTRY);
}
static_assert(BoardTokenHobEntryCount(BoardTokenHobLength(11)) == 11);
