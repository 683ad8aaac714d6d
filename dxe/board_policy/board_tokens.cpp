#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"

// The protocol is kept once found; until then every read tries again.
static PCD_PROTOCOL *BoardPcd() {
  if (gBoardHooksDxe.Pcd == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBoardHooksDxe.BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface))) {
      gBoardHooksDxe.Pcd = static_cast<PCD_PROTOCOL *>(Interface);
    }
  }
  return gBoardHooksDxe.Pcd;
}

UINT32 GetBoardToken32(UINTN TokenNumber) {
  PCD_PROTOCOL *Pcd = BoardPcd();
  return Pcd == nullptr ? 0 : Pcd->Get32(TokenNumber);
}

UINT64 GetBoardToken64(UINTN TokenNumber) {
  PCD_PROTOCOL *Pcd = BoardPcd();
  return Pcd == nullptr ? 0 : Pcd->Get64(TokenNumber);
}

VOID *GetBoardTokenPointer(UINTN TokenNumber) {
  PCD_PROTOCOL *Pcd = BoardPcd();
  return Pcd == nullptr ? nullptr : Pcd->GetPtr(TokenNumber);
}

UINTN GetBoardTokenSize(UINTN TokenNumber) {
  PCD_PROTOCOL *Pcd = BoardPcd();
  return Pcd == nullptr ? 0 : Pcd->GetSize(TokenNumber);
}
