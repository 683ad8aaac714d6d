// DimmLocatorSmm: serves software SMI 0x18, turning a system address left in the EBDA translation
// request block into the DIMM that holds it and that DIMM's board label.
#pragma once

#include "smm_system_table.h"
#include "uefi_system_table.h"

struct DIMM_LOCATOR_SMM_STATE {
  // Boot services of the system table given at entry; used only while the driver initialises.
  EFI_BOOT_SERVICES *BootServices;
  EFI_SMM_SYSTEM_TABLE2 *Smst;
  // The block's EBDA offset, copied once at initialisation: the DXE driver's copy lives in
  // boot-time memory that the operating system may reuse.
  UINT32 TranslationBlockOffset;
  BOOLEAN TranslationBlockOffsetSet;
};

extern DIMM_LOCATOR_SMM_STATE gDimmLocatorSmm;

EFI_STATUS EFIAPI DimmLocatorEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS DimmLocatorInit();

EFI_STATUS EFIAPI TranslationSmiHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                        UINTN *CommBufferSize);
EFI_STATUS EFIAPI IgnoredSmiHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                    UINTN *CommBufferSize);

#ifdef BOARD_HOST_BUILD
// Returns the module to its load-time state, so one host process can load it many times.
VOID DimmLocatorSmmResetState();
#endif
