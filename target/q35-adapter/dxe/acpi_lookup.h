#pragma once

#include "uefi_system_table.h"

// A table the firmware's XSDT lists, by its signature; 0 when there is none.
EFI_PHYSICAL_ADDRESS FindAcpiTable(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Signature);
