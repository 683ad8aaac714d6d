#include "board_guids.h"
#include "dimm_locator_smm.h"

EFI_STATUS EFIAPI DimmLocatorEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  gDimmLocatorSmm.BootServices = SystemTable->BootServices;

  VOID *Interface = nullptr;
  EFI_STATUS Status = gDimmLocatorSmm.BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SMM_BASE2_PROTOCOL *SmmBase = static_cast<EFI_SMM_BASE2_PROTOCOL *>(Interface);

  // The same image is also started outside SMRAM; there it has nothing to serve.
  BOOLEAN InSmram = FALSE;
  SmmBase->InSmm(SmmBase, &InSmram);
  if (!InSmram) {
    return EFI_SUCCESS;
  }

  Status = SmmBase->GetSmstLocation(SmmBase, &gDimmLocatorSmm.Smst);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return DimmLocatorInit();
}
