// The DXE board hook table: eight 64-bit function pointers, the interface of the protocol
// gDxeBoardHookTableProtocolGuid. Callers outside the board's modules call through it.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

typedef BOOLEAN(EFIAPI *DXE_BOARD_HOOK_BOOLEAN)();
typedef UINT64(EFIAPI *DXE_BOARD_HOOK_ZERO)();
typedef EFI_STATUS(EFIAPI *DXE_BOARD_HOOK_LAN_MAC)(VOID *PrimaryLanMacRecord, VOID *SecondaryLanMacList);

struct DXE_BOARD_HOOK_TABLE {
  DXE_BOARD_HOOK_BOOLEAN Slot0;
  DXE_BOARD_HOOK_ZERO Slot1;
  DXE_BOARD_HOOK_BOOLEAN Slot2;
  VOID *Slot3;  // always null
  DXE_BOARD_HOOK_LAN_MAC GetOnboardLanMacAddresses;
  DXE_BOARD_HOOK_BOOLEAN Slot5;
  DXE_BOARD_HOOK_ZERO Slot6;
  DXE_BOARD_HOOK_ZERO Slot7;
};

#if defined(__x86_64__)
static_assert(sizeof(DXE_BOARD_HOOK_TABLE) == 8 * 8);
static_assert(BOARD_OFFSET_OF(DXE_BOARD_HOOK_TABLE, GetOnboardLanMacAddresses) == 0x20);
#endif
