/*
 * Gives the module's other parts access to board tokens, with LocatePcdPpi turning a failed lookup
 * into null. A caller of BoardTokenGet64 cannot tell a missing PPI from a token that holds 0; only
 * the setter reports it, as EFI_NOT_FOUND.
 */
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "pcd_access.h"

static PCD_PPI *LocatePcdPpi() {
  const EFI_PEI_SERVICES **PeiServices = GetPeiServices();
  VOID *Ppi = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, &Ppi))) {
    return nullptr;
  }
  return static_cast<PCD_PPI *>(Ppi);
}

UINT64 BoardTokenGet64(UINTN TokenNumber) {
  PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd == nullptr ? 0 : Pcd->Get64(TokenNumber);
}

VOID *BoardTokenGetPtr(UINTN TokenNumber) {
  PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd == nullptr ? nullptr : Pcd->GetPtr(TokenNumber);
}

EFI_STATUS BoardTokenSet32(UINTN TokenNumber, UINT32 Value) {
  PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd == nullptr ? EFI_NOT_FOUND : Pcd->Set32(TokenNumber, Value);
}
