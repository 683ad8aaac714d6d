// The SMBIOS table editor another module provides, as far as BoardHooksDxe calls it. Neither
// operation takes the interface pointer. A record read is a pool copy the caller frees.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

typedef EFI_STATUS(EFIAPI *SMBIOS_EDIT_DELETE_RECORD)(UINT16 Handle);
// Instance 1 is the first record of the type. Other receives a value the board does not use.
typedef EFI_STATUS(EFIAPI *SMBIOS_EDIT_READ_RECORD_BY_TYPE)(UINT8 Type, UINT8 Instance, VOID **Record, UINT64 *Other);

struct SMBIOS_EDIT_PROTOCOL {
  VOID *Operation0;
  VOID *Operation1;
  VOID *Operation2;
  VOID *Operation3;
  VOID *Operation4;
  VOID *Operation5;
  SMBIOS_EDIT_DELETE_RECORD DeleteRecord;
  VOID *Operation7;
  SMBIOS_EDIT_READ_RECORD_BY_TYPE ReadRecordByType;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(SMBIOS_EDIT_PROTOCOL, DeleteRecord) == 48);
static_assert(BOARD_OFFSET_OF(SMBIOS_EDIT_PROTOCOL, ReadRecordByType) == 64);
#endif

// SMBIOS structure fields the board reads.
constexpr UINT32 SMBIOS_LENGTH_OFFSET = 1;  // of the formatted area, header included
constexpr UINT32 SMBIOS_HANDLE_OFFSET = 2;
constexpr UINT8 SMBIOS_TYPE_SYSTEM_SLOTS = 9;
constexpr UINT8 SMBIOS_TYPE_ADDITIONAL_INFORMATION = 40;
// Type 40: the referenced handle of the first additional-information entry.
constexpr UINT32 SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET = 6;
