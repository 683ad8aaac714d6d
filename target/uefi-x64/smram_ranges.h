// SMRAM as the firmware's SMM access protocol reports it, learnt once when DimmLocatorSmm's image
// starts (boot services are still there then) and kept in the image, which lies in SMRAM itself.
#pragma once

#include "uefi_system_table.h"

// EFI_SUCCESS once the ranges are known; until then, and after a failure, every range counts as
// touching SMRAM.
EFI_STATUS RecordSmramRanges(EFI_BOOT_SERVICES *BootServices);
