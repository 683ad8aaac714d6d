// The ACPI tables as an operating system finds them: the RSDP the firmware publishes, the RSDT and
// the XSDT it names, and every table either lists, each once, with its address.
#pragma once

#include "uefi_system_table.h"

VOID DumpAcpiTables(const EFI_SYSTEM_TABLE *SystemTable);
