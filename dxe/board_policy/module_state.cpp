#include "board_policy/board_hooks_dxe.h"

static constexpr BOARD_HOOKS_DXE_STATE mLoadTimeState = {
    .ImageHandle = nullptr,
    .SystemTable = nullptr,
    .BootServices = nullptr,
    .RuntimeServices = nullptr,
    .RegisterAccess = nullptr,
    .Pcd = nullptr,
    .SetupDataSize = SETUP_DATA_SIZE,
    .SetupData = {},
    .QuiesceVisitedBuses = {},
    .SwitchPortTableOffset = EBDA_OFFSET_UNSET,
    .TranslationBlockOffset = EBDA_OFFSET_UNSET,
    .SetupFormCustomization = nullptr,
    .PlatformFormCustomization = nullptr,
};

BOARD_HOOKS_DXE_STATE gBoardHooksDxe = mLoadTimeState;

#ifdef BOARD_HOST_BUILD
VOID BoardHooksDxeResetState() { gBoardHooksDxe = mLoadTimeState; }
#endif
