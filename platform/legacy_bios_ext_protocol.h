// The firmware core's legacy-BIOS extension, as far as BoardHooksDxe calls it: the fifth operation
// reserves an area in the EBDA.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

struct LEGACY_BIOS_EXT_PROTOCOL;

// Size is in the protocol's unit of reservation (1 KiB here). Address receives the new area's
// physical address at the moment of the call; Offset its offset from the start of the EBDA, which
// stays valid when the EBDA moves later.
typedef EFI_STATUS(EFIAPI *LEGACY_BIOS_EXT_RESERVE_EBDA_AREA)(LEGACY_BIOS_EXT_PROTOCOL *This, UINT8 Size,
                                                              UINT32 *Address, UINT32 *Offset);

struct LEGACY_BIOS_EXT_PROTOCOL {
  VOID *Operation0;
  VOID *Operation1;
  VOID *Operation2;
  VOID *Operation3;
  LEGACY_BIOS_EXT_RESERVE_EBDA_AREA ReserveEbdaArea;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(LEGACY_BIOS_EXT_PROTOCOL, ReserveEbdaArea) == 32);
#endif
