// The HOB list PEI handed to DXE, as the firmware publishes it in its configuration table.
#pragma once

#include "uefi_system_table.h"

// EFI_HOB_LIST_GUID of the PI specification.
inline constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The first HOB of the list, 0 when the firmware published none.
EFI_PHYSICAL_ADDRESS HobListStart(const EFI_SYSTEM_TABLE *SystemTable);
// The bytes the list takes, its end-of-list HOB included.
UINTN HobListLength(EFI_PHYSICAL_ADDRESS Start);
// The first GUID-extension HOB with that name after `After` (0: from the start), or 0.
EFI_PHYSICAL_ADDRESS FindGuidHob(EFI_PHYSICAL_ADDRESS Start, const EFI_GUID *Name, EFI_PHYSICAL_ADDRESS After);
