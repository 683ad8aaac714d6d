#pragma once

#include "uefi_system_table.h"

namespace sim {

// Points every service the board's firmware calls at a trampoline into the running machine's core.
void FillServiceTables(EFI_BOOT_SERVICES& boot_services, EFI_RUNTIME_SERVICES& runtime_services);

}  // namespace sim
