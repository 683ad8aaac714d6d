// The PCD protocol with the board's configuration tokens as PEI left them: the board's PEI adapter
// hands every board token on in a GUID HOB (as a PCD database hands PEI's values to DXE), the slot
// tokens as the board's PEI module wrote them.
//
// Every token in the board family's ranges is the board's: one the HOB does not carry reads as 0,
// as an unset token of the family does, and never reaches the firmware's database, whose tokens of
// the same numbers mean something else.
//
// The firmware has a PCD protocol of its own, under the same GUID, and LocateProtocol finds the
// first installed. On the board both are one database; here the board's interface goes in front
// only while the board's driver first looks the protocol up (it keeps the interface it found), and
// the firmware's goes back in front at once: the firmware's own drivers, which look it up when
// they are loaded, never see the board's. Tokens outside the board's ranges go on to the
// firmware's database.
#include "board_token_hob.h"
#include "board_tokens.h"
#include "debug_console.h"
#include "hardware_access.h"
#include "hob_list.h"
#include "pcd_access.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

struct BOARD_TOKEN {
  UINTN Number;
  UINT8 Size;  // bytes: 4 or 8
  UINT64 Value;
};

// The board's tokens as the HOB gives them; the numbers this adapter serves, in report order.
BOARD_TOKEN mTokens[] = {
    {TOKEN_PCIE_WINDOW_BASE, 8, 0}, {TOKEN_LAN_ROOT_PORT, 4, 0}, {TOKEN_SOCKET0_BUS, 8, 0}, {10, 8, 0},
    {11, 8, 0}, {12, 8, 0}, {TOKEN_CHIPSET_M2_SLOT, 4, 0}, {TOKEN_RISER_SLOT1, 4, 0}, {TOKEN_RISER_SLOT2, 4, 0},
    {TOKEN_IO_MODULE_SLOT, 4, 0}, {TOKEN_IO_MODULE_SECOND_LINK, 4, 0},
};
constexpr UINTN TOKEN_COUNT = sizeof(mTokens) / sizeof(mTokens[0]);

PCD_PROTOCOL mPcd;
PCD_PROTOCOL *mFirmwarePcd;
EFI_HANDLE mBoardPcdHandle;
BOOLEAN mTokensLoaded;

BOOLEAN IsBoardToken(UINTN Number) {
  for (const BOARD_TOKEN_RANGE &Range : gBoardTokenRanges) {
    if (Number >= Range.First && Number <= Range.Last) return TRUE;
  }
  return FALSE;
}

// A board token the table does not list: 0 (a null pointer for a pointer token).
BOARD_TOKEN mUnsetToken = {0, 0, 0};

// The board's token of that number, or null for a token outside the board's ranges.
BOARD_TOKEN *FindToken(UINTN Number) {
  for (UINTN Index = 0; Index < TOKEN_COUNT; Index++) {
    if (mTokens[Index].Number == Number) return &mTokens[Index];
  }
  if (!IsBoardToken(Number)) return nullptr;
  mUnsetToken = {Number, 0, 0};
  return &mUnsetToken;
}

EFI_STATUS SetToken(BOARD_TOKEN *Token, UINT64 Value, UINT8 Size) {
  if (Token == &mUnsetToken) return EFI_UNSUPPORTED;  // the board's modules set only the slot tokens
  if (Token->Size != Size) return EFI_INVALID_PARAMETER;
  Token->Value = Value;
  return EFI_SUCCESS;
}

UINT8 EFIAPI Get8(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? static_cast<UINT8>(Token->Value) : mFirmwarePcd->Get8(Number);
}
UINT16 EFIAPI Get16(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? static_cast<UINT16>(Token->Value) : mFirmwarePcd->Get16(Number);
}
UINT32 EFIAPI Get32(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? static_cast<UINT32>(Token->Value) : mFirmwarePcd->Get32(Number);
}
UINT64 EFIAPI Get64(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? Token->Value : mFirmwarePcd->Get64(Number);
}
VOID *EFIAPI GetPtr(UINTN Number) {
  BOARD_TOKEN *Token = FindToken(Number);
  if (Token == &mUnsetToken) return nullptr;
  return Token != nullptr ? &Token->Value : mFirmwarePcd->GetPtr(Number);
}
BOOLEAN EFIAPI GetBool(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? Token->Value != 0 : mFirmwarePcd->GetBool(Number);
}
UINTN EFIAPI GetSize(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? Token->Size : mFirmwarePcd->GetSize(Number);
}
EFI_STATUS EFIAPI Set8(UINTN Number, UINT8 Value) {
  BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? SetToken(Token, Value, 1) : mFirmwarePcd->Set8(Number, Value);
}
EFI_STATUS EFIAPI Set16(UINTN Number, UINT16 Value) {
  BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? SetToken(Token, Value, 2) : mFirmwarePcd->Set16(Number, Value);
}
EFI_STATUS EFIAPI Set32(UINTN Number, UINT32 Value) {
  BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? SetToken(Token, Value, 4) : mFirmwarePcd->Set32(Number, Value);
}
EFI_STATUS EFIAPI Set64(UINTN Number, UINT64 Value) {
  BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? SetToken(Token, Value, 8) : mFirmwarePcd->Set64(Number, Value);
}

enum EFI_LOCATE_SEARCH_TYPE { AllHandles, ByRegisterNotify, ByProtocol };
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);

// The handle that carries the firmware's PCD interface.
EFI_STATUS FindFirmwarePcdHandle(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Found) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = reinterpret_cast<EFI_LOCATE_HANDLE_BUFFER>(BootServices->LocateHandleBuffer)(
      ByProtocol, &gPcdProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &gPcdProtocolGuid, &Interface)) && Interface == mFirmwarePcd) {
      *Found = Handles[Index];
      Status = EFI_SUCCESS;
    }
  }
  BootServices->FreePool(Handles);
  return Status;
}

}  // namespace

EFI_STATUS LoadBoardTokens(const EFI_SYSTEM_TABLE *SystemTable) {
  if (mTokensLoaded) return EFI_SUCCESS;
  const EFI_PHYSICAL_ADDRESS Hob = FindGuidHob(HobListStart(SystemTable), &gBoardTokenHobGuid, 0);
  if (Hob == 0) return EFI_NOT_FOUND;
  const UINT16 Length = MmioRead16(Hob + 2);
  const UINTN Count = (Length - sizeof(EFI_HOB_GUID_TYPE)) / sizeof(BOARD_TOKEN_HOB_ENTRY);
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_PHYSICAL_ADDRESS Entry = Hob + sizeof(EFI_HOB_GUID_TYPE) + Index * sizeof(BOARD_TOKEN_HOB_ENTRY);
    const UINT32 Number = MmioRead32(Entry + BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, TokenNumber));
    for (BOARD_TOKEN &Token : mTokens) {
      if (Token.Number != Number) continue;
      if (MmioRead32(Entry + BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, Size)) != Token.Size) return EFI_BAD_BUFFER_SIZE;
      Token.Value = MmioRead64(Entry + BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, Value));
      Found++;
    }
  }
  // PEI hands on every token of the board's table, or the board is not the one PEI set up.
  if (Found != TOKEN_COUNT) return EFI_NOT_FOUND;
  mTokensLoaded = TRUE;
  return EFI_SUCCESS;
}

UINT64 BoardTokenValue(UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  return Token != nullptr ? Token->Value : 0;
}

EFI_STATUS PutBoardPcdInFront(EFI_BOOT_SERVICES *BootServices) {
  if (!mTokensLoaded) return EFI_NOT_READY;
  VOID *Interface = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  mFirmwarePcd = static_cast<PCD_PROTOCOL *>(Interface);
  // The operations that take no token number of the board's pass straight on.
  BootServices->CopyMem(&mPcd, mFirmwarePcd, sizeof(mPcd));
  mPcd.Get8 = Get8;
  mPcd.Get16 = Get16;
  mPcd.Get32 = Get32;
  mPcd.Get64 = Get64;
  mPcd.GetPtr = GetPtr;
  mPcd.GetBool = GetBool;
  mPcd.GetSize = GetSize;
  mPcd.Set8 = Set8;
  mPcd.Set16 = Set16;
  mPcd.Set32 = Set32;
  mPcd.Set64 = Set64;

  EFI_HANDLE FirmwareHandle = nullptr;
  Status = FindFirmwarePcdHandle(BootServices, &FirmwareHandle);
  if (EFI_ERROR(Status)) return Status;
  Status = BootServices->UninstallProtocolInterface(FirmwareHandle, &gPcdProtocolGuid, mFirmwarePcd);
  if (EFI_ERROR(Status)) return Status;
  mBoardPcdHandle = nullptr;
  const EFI_STATUS Installed =
      BootServices->InstallProtocolInterface(&mBoardPcdHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &mPcd);
  // The handle is gone when the PCD was its last protocol: the firmware's interface then goes on a
  // new one. Either way the firmware keeps its database.
  Status = BootServices->InstallProtocolInterface(&FirmwareHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, mFirmwarePcd);
  if (EFI_ERROR(Status)) Status = InstallOnNewHandle(BootServices, &gPcdProtocolGuid, mFirmwarePcd);
  if (EFI_ERROR(Installed) || EFI_ERROR(Status)) return EFI_ERROR(Installed) ? Installed : Status;
  Interface = nullptr;
  BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
  return Interface == &mPcd ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS PutFirmwarePcdBackInFront(EFI_BOOT_SERVICES *BootServices) {
  if (mBoardPcdHandle == nullptr) return EFI_NOT_READY;
  // The board's table stays where it is: whoever found it keeps calling it.
  const EFI_STATUS Status = BootServices->UninstallProtocolInterface(mBoardPcdHandle, &gPcdProtocolGuid, &mPcd);
  if (EFI_ERROR(Status)) return Status;
  mBoardPcdHandle = nullptr;
  VOID *Interface = nullptr;
  BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
  return Interface == mFirmwarePcd ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The tokens as board description members, "NUMBER": "0xVALUE", comma-separated.
VOID ReportBoardTokens() {
  for (UINTN Index = 0; Index < TOKEN_COUNT; Index++) {
    DebugWrite(Index == 0 ? "\"" : ", \"");
    DebugDecimal(mTokens[Index].Number);
    DebugWrite("\": \"0x");
    DebugHex(mTokens[Index].Value, mTokens[Index].Size * 2);
    DebugWrite("\"");
  }
}
