// Every PCI function's configuration space, as `lspci -xxxx` prints it, to the debug console.
#pragma once

#include "uefi_system_table.h"

// Walks the buses the MCFG table's segment 0 window covers; FALSE when the firmware has no MCFG.
BOOLEAN DumpPciConfiguration(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Title);
