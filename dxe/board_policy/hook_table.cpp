#include "board_policy/board_hooks_dxe.h"
#include "dxe_board_hook_table.h"

// Callers pass their own arguments to these slots; the answers do not depend on them.
BOOLEAN EFIAPI HookReturnFalse() { return FALSE; }

UINT64 EFIAPI HookReturnZero() { return 0; }

extern const DXE_BOARD_HOOK_TABLE gDxeBoardHookTable;
const DXE_BOARD_HOOK_TABLE gDxeBoardHookTable = {
    .Slot0 = HookReturnFalse,
    .Slot1 = HookReturnZero,
    .Slot2 = HookReturnFalse,
    .Slot3 = nullptr,
    .GetOnboardLanMacAddresses = GetOnboardLanMacAddresses,
    .Slot5 = HookReturnFalse,
    .Slot6 = HookReturnZero,
    .Slot7 = HookReturnZero,
};
