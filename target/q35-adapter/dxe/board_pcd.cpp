// The PCD protocol with the board's configuration tokens as this machine has them after PEI: the
// onboard LAN's root port is the hub's port, socket 0's stack 1 is the expander's root bus, and the
// slot tokens are those the PEI module leaves on the board's default straps.
//
// Every token in the board family's ranges is the board's: one this table does not list reads as
// 0, as an unset token of the family does, and never reaches the firmware's database, whose tokens
// of the same numbers mean something else.
//
// The firmware has a PCD protocol of its own, under the same GUID, and LocateProtocol finds the
// first installed. On the board both are one database; here the board's interface goes in front:
// the firmware's is taken off its handle, the board's installed, and the firmware's put back behind
// it, which must leave the board's found first. The board's interface is the table the board's
// modules call; tokens outside the board's ranges go on to the firmware's database. Only the
// board's own images are loaded after it, and they call nothing beyond that table.
#include "board_guids.h"
#include "board_tokens.h"
#include "debug_console.h"
#include "pcd_access.h"
#include "platform_services.h"
#include "q35_layout.h"

namespace {

struct BOARD_TOKEN {
  UINTN Number;
  UINT8 Size;  // bytes: 4 or 8
  UINT64 Value;
};

BOARD_TOKEN mTokens[] = {
    {5, 8, 0},                                              // the ECAM window's base, from the MCFG table
    {7, 4, Q35_HUB_ROOT_PORT_DEVICE << 3},                  // LAN root port: bus 0, device 28, function 0
    {9, 8, static_cast<UINT64>(Q35_STACK_BUS) << 8},        // socket 0: stack 0 on bus 0, stack 1 on the expander
    {10, 8, 0}, {11, 8, 0}, {12, 8, 0},
    {122, 4, 0x88888888},                                   // no chipset M.2 slot
    {123, 4, 0x00110000}, {124, 4, 0x00210000}, {125, 4, 0x00220000},
    {126, 4, 0},                                            // the I/O module's second link is absent
};
constexpr UINTN TOKEN_COUNT = sizeof(mTokens) / sizeof(mTokens[0]);

PCD_PROTOCOL mPcd;
PCD_PROTOCOL *mFirmwarePcd;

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

EFI_STATUS InstallBoardPcd(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window) {
  FindToken(TOKEN_PCIE_WINDOW_BASE)->Value = Window->Base;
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
  const EFI_STATUS Installed = InstallOnNewHandle(BootServices, &gPcdProtocolGuid, &mPcd);
  // The handle is gone when the PCD was its last protocol: the firmware's interface then goes on a
  // new one. Either way the firmware keeps its database.
  Status = BootServices->InstallProtocolInterface(&FirmwareHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, mFirmwarePcd);
  if (EFI_ERROR(Status)) Status = InstallOnNewHandle(BootServices, &gPcdProtocolGuid, mFirmwarePcd);
  if (EFI_ERROR(Installed) || EFI_ERROR(Status)) return EFI_ERROR(Installed) ? Installed : Status;
  Interface = nullptr;
  BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
  return Interface == &mPcd ? EFI_SUCCESS : EFI_UNSUPPORTED;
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
