#include "board_policy/board_hooks_dxe.h"

// Slot 4 of the hook table. The controller probe that fills both records is not built yet; until
// then the records are left as the caller passed them.
EFI_STATUS EFIAPI GetOnboardLanMacAddresses(VOID *PrimaryLanMacRecord, VOID *SecondaryLanMacList) {
  (VOID) PrimaryLanMacRecord;
  (VOID) SecondaryLanMacList;
  return EFI_SUCCESS;
}
