#include "dimm_locator_smm.h"

static constexpr DIMM_LOCATOR_SMM_STATE mLoadTimeState = {
    .BootServices = nullptr,
    .Smst = nullptr,
    .TranslationBlockOffset = 0,
    .TranslationBlockOffsetSet = FALSE,
};

DIMM_LOCATOR_SMM_STATE gDimmLocatorSmm = mLoadTimeState;

#ifdef BOARD_HOST_BUILD
VOID DimmLocatorSmmResetState() { gDimmLocatorSmm = mLoadTimeState; }
#endif
