// The firmware's ACPI tables, found as an operating system finds them: the ACPI 2.0 entry in the
// system table's configuration table, its RSDP, the XSDT's entries.
#pragma once

#include "uefi_system_table.h"

// The first table with this four-character signature, or 0.
EFI_PHYSICAL_ADDRESS FindAcpiTable(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Signature);
