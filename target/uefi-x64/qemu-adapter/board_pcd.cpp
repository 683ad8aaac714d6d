// The PCD protocol with the board's configuration tokens as this machine has them after PEI: the
// onboard LAN's root port is the hub's port, socket 0's stack 1 is the expander's root bus, and the
// slot tokens are those the PEI module leaves on the board's default straps.
//
// The firmware has a PCD protocol of its own, under the same GUID, and LocateProtocol finds the
// first installed. On the board both are one database; here the board's tokens go in front: the
// firmware's interface is taken off its handle, the board's installed, and the firmware's put back
// behind it. Every token the board does not define, and every operation the board does not use,
// goes on to the firmware's database.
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

// The firmware's PCD protocol has ten operations after those the board calls (the Ex setters,
// set callbacks and token enumeration); they are passed on as they are.
constexpr UINTN FIRMWARE_PCD_EXTRA_OPERATIONS = 10;
struct FIRMWARE_PCD_PROTOCOL {
  PCD_PROTOCOL Board;
  VOID *Extra[FIRMWARE_PCD_EXTRA_OPERATIONS];
};

FIRMWARE_PCD_PROTOCOL mPcd;
PCD_PROTOCOL *mFirmwarePcd;

BOARD_TOKEN *FindToken(UINTN Number) {
  for (UINTN Index = 0; Index < TOKEN_COUNT; Index++) {
    if (mTokens[Index].Number == Number) return &mTokens[Index];
  }
  return nullptr;
}

EFI_STATUS SetToken(BOARD_TOKEN *Token, UINT64 Value, UINT8 Size) {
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
  BootServices->CopyMem(&mPcd, mFirmwarePcd, sizeof(mPcd));
  mPcd.Board.Get8 = Get8;
  mPcd.Board.Get16 = Get16;
  mPcd.Board.Get32 = Get32;
  mPcd.Board.Get64 = Get64;
  mPcd.Board.GetPtr = GetPtr;
  mPcd.Board.GetBool = GetBool;
  mPcd.Board.GetSize = GetSize;
  mPcd.Board.Set8 = Set8;
  mPcd.Board.Set16 = Set16;
  mPcd.Board.Set32 = Set32;
  mPcd.Board.Set64 = Set64;

  EFI_HANDLE FirmwareHandle = nullptr;
  Status = FindFirmwarePcdHandle(BootServices, &FirmwareHandle);
  if (EFI_ERROR(Status)) return Status;
  Status = BootServices->UninstallProtocolInterface(FirmwareHandle, &gPcdProtocolGuid, mFirmwarePcd);
  if (EFI_ERROR(Status)) return Status;
  const EFI_STATUS Installed = InstallOnNewHandle(BootServices, &gPcdProtocolGuid, &mPcd);
  Status = BootServices->InstallProtocolInterface(&FirmwareHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE, mFirmwarePcd);
  return EFI_ERROR(Installed) ? Installed : Status;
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
