// DimmLocatorSmm's image entry as the firmware's SMM core calls it, in SMRAM: first what the real
// platform's backend needs (the SMRAM ranges, while boot services are there), then the driver's
// own entry.
#include "dimm_locator_smm.h"
#include "smram_ranges.h"

extern "C" EFI_STATUS EFIAPI DimmLocatorSmmImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSmramRanges(SystemTable->BootServices);
  return DimmLocatorEntry(ImageHandle, SystemTable);
}
