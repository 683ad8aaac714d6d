// The platform configuration database as the modules see it: one table of operations, reached as
// the PCD PPI in PEI (32-bit pointers) and as the PCD protocol in DXE (64-bit pointers). Both have
// the same order of operations, so one layout serves both; only the slot width differs.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);

struct PCD_ACCESS_TABLE {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_POINTER GetPtr;
  PCD_GET_BOOLEAN GetBool;
  PCD_GET_SIZE GetSize;
  VOID *Get8Ex;
  VOID *Get16Ex;
  VOID *Get32Ex;
  VOID *Get64Ex;
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  VOID *SetPtr;
  VOID *SetBool;
};

typedef PCD_ACCESS_TABLE PCD_PPI;
typedef PCD_ACCESS_TABLE PCD_PROTOCOL;

#if defined(__x86_64__)
// DXE: the 64-bit protocol.
static_assert(BOARD_OFFSET_OF(PCD_PROTOCOL, Get32) == 0x18);
static_assert(BOARD_OFFSET_OF(PCD_PROTOCOL, Get64) == 0x20);
static_assert(BOARD_OFFSET_OF(PCD_PROTOCOL, GetPtr) == 0x28);
static_assert(BOARD_OFFSET_OF(PCD_PROTOCOL, GetSize) == 0x38);
// The same table as the PEI module would see it built for x64.
static_assert(BOARD_OFFSET_OF(PCD_PPI, Set32) == 0x88);
#elif defined(__i386__)
// PEI: the 32-bit PPI.
static_assert(BOARD_OFFSET_OF(PCD_PPI, Get64) == 0x10);
static_assert(BOARD_OFFSET_OF(PCD_PPI, GetPtr) == 0x14);
static_assert(BOARD_OFFSET_OF(PCD_PPI, Set32) == 0x44);
#endif
