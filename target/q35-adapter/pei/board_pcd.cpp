// The PCD PPI with the board's configuration tokens as this machine has them in PEI: the ECAM
// window's base as the q35 host bridge decodes it (token 5, and segment 0 of the segment table
// token 6 points at), the onboard LAN's root port at the hub's port,
// socket 0's stack 1 on the expander's root bus, and the slot tokens as the board's module writes
// them.
//
// Every token in the board family's ranges is the board's: one this table does not list reads as
// 0, as an unset token of the family does. Tokens outside the ranges go on to the firmware's PCD.
//
// The firmware's own PEI has a PCD PPI under the same GUID, and LocatePpi finds it first; its token
// numbers mean other things, and its PEIMs find it by that same lookup. So the board's PPI goes in
// front (ReInstallPpi in place of the firmware's descriptor) only for the length of the silicon
// initialisation's call into the board's IIO hook, the only time the board's module touches
// tokens, and the firmware's goes back the same way after it: no firmware PEIM dispatched later
// can be answered from the board's table, and no board token can reach the firmware's database.
#include "board_tokens.h"
#include "pcd_access.h"
#include "pei_adapter.h"
#include "platform_guids.h"
#include "q35_layout.h"

namespace {

struct BOARD_TOKEN {
  UINTN Number;
  UINT8 Size;  // bytes: 4 or 8
  UINT64 Value;
};

BOARD_TOKEN mTokens[] = {
    {TOKEN_PCIE_WINDOW_BASE, 8, 0},                          // the ECAM window's base, from PCIEXBAR
    {TOKEN_LAN_ROOT_PORT, 4, Q35_HUB_ROOT_PORT_DEVICE << 3},  // LAN root port: bus 0, device 28, function 0
    {TOKEN_SOCKET0_BUS, 8, static_cast<UINT64>(Q35_STACK_BUS) << 8},  // socket 0: stack 1 on the expander
    {TOKEN_SOCKET0_BUS + 1, 8, 0},
    {TOKEN_SOCKET0_BUS + 2, 8, 0},
    {TOKEN_SOCKET0_BUS + 3, 8, 0},
    {TOKEN_CHIPSET_M2_SLOT, 4, DEVICE_LOCATION_NOT_FITTED},
    // The slot tokens the board's module writes in its IIO hook; unset until then.
    {TOKEN_RISER_SLOT1, 4, 0},
    {TOKEN_RISER_SLOT2, 4, 0},
    {TOKEN_IO_MODULE_SLOT, 4, 0},
    {TOKEN_IO_MODULE_SECOND_LINK, 4, 0},
};
constexpr UINTN TOKEN_COUNT = sizeof(mTokens) / sizeof(mTokens[0]);

// q35 host bridge (00:00.0): PCIEXBAR, the ECAM window's 64-bit base register (Intel Q35/ICH9).
constexpr UINT8 HOST_BRIDGE_PCIEXBAR = 0x60;
constexpr UINT32 PCIEXBAR_ENABLE = 0x1;
constexpr UINT32 PCIEXBAR_LENGTH_SHIFT = 1;
constexpr UINT32 PCIEXBAR_LENGTH_MASK = 0x3;

// Token 6: the configured segment table, where the board's register-access service finds each PCI
// segment's configuration window (a 16-byte header, then entries laid out as the MCFG table's
// allocations). q35 has one segment, decoded by the host bridge's PCIEXBAR.
struct SEGMENT_TABLE {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Reserved0[8];
  UINT64 Base;
  UINT16 Segment;
  UINT8 StartBus;
  UINT8 EndBus;
  UINT32 Reserved1;
};
static_assert(sizeof(SEGMENT_TABLE) == 32);
static_assert(BOARD_OFFSET_OF(SEGMENT_TABLE, Base) == 16);
constexpr UINT32 SEGMENT_TABLE_SIGNATURE = 0x4746434D;  // "MCFG"
SEGMENT_TABLE mSegmentTable;

PCD_PPI mBoardPcd;
PCD_PPI *mFirmwarePcd;
EFI_PEI_PPI_DESCRIPTOR *mFirmwareDescriptor;
const EFI_PEI_PPI_DESCRIPTOR mBoardDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &gPcdPpiGuid, &mBoardPcd};

// Every call the board's PPI answered, in order.
enum TOKEN_CALL_KIND : UINT8 { TokenGet8, TokenGet16, TokenGet32, TokenGet64, TokenGetPtr, TokenGetBool, TokenGetSize,
                               TokenSet8, TokenSet16, TokenSet32, TokenSet64 };
struct TOKEN_CALL {
  TOKEN_CALL_KIND Kind;
  BOOLEAN Forwarded;  // outside the board's ranges: answered by the firmware's PCD
  UINTN Number;
  UINT64 Value;  // the value read or written
  EFI_STATUS Status;  // of a write
};
constexpr UINTN TOKEN_CALL_CAPACITY = 64;
TOKEN_CALL mCalls[TOKEN_CALL_CAPACITY];
UINTN mCallCount;

VOID Record(TOKEN_CALL_KIND Kind, BOOLEAN Forwarded, UINTN Number, UINT64 Value, EFI_STATUS Status) {
  if (mCallCount < TOKEN_CALL_CAPACITY) mCalls[mCallCount] = {Kind, Forwarded, Number, Value, Status};
  mCallCount++;
}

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

UINT64 Get(TOKEN_CALL_KIND Kind, UINTN Number) {
  const BOARD_TOKEN *Token = FindToken(Number);
  UINT64 Value = 0;
  if (Token != nullptr) {
    Value = Kind == TokenGetSize ? Token->Size : Token->Value;
  } else if (Kind == TokenGet8) {
    Value = mFirmwarePcd->Get8(Number);
  } else if (Kind == TokenGet16) {
    Value = mFirmwarePcd->Get16(Number);
  } else if (Kind == TokenGet32) {
    Value = mFirmwarePcd->Get32(Number);
  } else if (Kind == TokenGet64) {
    Value = mFirmwarePcd->Get64(Number);
  } else if (Kind == TokenGetBool) {
    Value = mFirmwarePcd->GetBool(Number);
  } else if (Kind == TokenGetSize) {
    Value = mFirmwarePcd->GetSize(Number);
  }
  Record(Kind, Token == nullptr, Number, Value, EFI_SUCCESS);
  return Value;
}

EFI_STATUS Set(TOKEN_CALL_KIND Kind, UINTN Number, UINT64 Value, UINT8 Size) {
  BOARD_TOKEN *Token = FindToken(Number);
  EFI_STATUS Status;
  if (Token != nullptr) {
    Status = SetToken(Token, Value, Size);
  } else if (Kind == TokenSet8) {
    Status = mFirmwarePcd->Set8(Number, static_cast<UINT8>(Value));
  } else if (Kind == TokenSet16) {
    Status = mFirmwarePcd->Set16(Number, static_cast<UINT16>(Value));
  } else if (Kind == TokenSet32) {
    Status = mFirmwarePcd->Set32(Number, static_cast<UINT32>(Value));
  } else {
    Status = mFirmwarePcd->Set64(Number, Value);
  }
  Record(Kind, Token == nullptr, Number, Value, Status);
  return Status;
}

UINT8 EFIAPI Get8(UINTN Number) { return static_cast<UINT8>(Get(TokenGet8, Number)); }
UINT16 EFIAPI Get16(UINTN Number) { return static_cast<UINT16>(Get(TokenGet16, Number)); }
UINT32 EFIAPI Get32(UINTN Number) { return static_cast<UINT32>(Get(TokenGet32, Number)); }
UINT64 EFIAPI Get64(UINTN Number) { return Get(TokenGet64, Number); }
BOOLEAN EFIAPI GetBool(UINTN Number) { return Get(TokenGetBool, Number) != 0; }
UINTN EFIAPI GetSize(UINTN Number) { return static_cast<UINTN>(Get(TokenGetSize, Number)); }
EFI_STATUS EFIAPI Set8(UINTN Number, UINT8 Value) { return Set(TokenSet8, Number, Value, 1); }
EFI_STATUS EFIAPI Set16(UINTN Number, UINT16 Value) { return Set(TokenSet16, Number, Value, 2); }
EFI_STATUS EFIAPI Set32(UINTN Number, UINT32 Value) { return Set(TokenSet32, Number, Value, 4); }
EFI_STATUS EFIAPI Set64(UINTN Number, UINT64 Value) { return Set(TokenSet64, Number, Value, 8); }

// A pointer token's value is where it is held; an unset board token is a null pointer.
VOID *EFIAPI GetPtr(UINTN Number) {
  if (Number == TOKEN_PCIE_SEGMENT_TABLE) {
    Record(TokenGetPtr, FALSE, Number, reinterpret_cast<UINTN>(&mSegmentTable), EFI_SUCCESS);
    return &mSegmentTable;
  }
  BOARD_TOKEN *Token = FindToken(Number);
  VOID *Pointer = Token == &mUnsetToken ? nullptr : Token != nullptr ? &Token->Value : mFirmwarePcd->GetPtr(Number);
  Record(TokenGetPtr, Token == nullptr, Number, reinterpret_cast<UINTN>(Pointer), EFI_SUCCESS);
  return Pointer;
}

// The ECAM base the host bridge decodes: PCIEXBAR's base bits above the window's length (256, 128
// or 64 MiB), or 0 while the window is off.
UINT64 ReadPciExpressBase() {
  const UINT32 Low = PciConfigRead32(0, 0, 0, HOST_BRIDGE_PCIEXBAR);
  const UINT32 High = PciConfigRead32(0, 0, 0, HOST_BRIDGE_PCIEXBAR + 4);
  if ((Low & PCIEXBAR_ENABLE) == 0) return 0;
  const UINT32 Length = (Low >> PCIEXBAR_LENGTH_SHIFT) & PCIEXBAR_LENGTH_MASK;
  const UINT32 BaseMask = Length == 1 ? 0xF8000000 : Length == 2 ? 0xFC000000 : 0xF0000000;
  return static_cast<UINT64>(High) << 32 | (Low & BaseMask);
}

const CHAR8 *KindName(TOKEN_CALL_KIND Kind) {
  // The 32-bit write, the only one the board's module makes, is plain "set".
  static const CHAR8 *const Names[] = {"get8", "get16", "get32", "get64", "getptr", "getbool", "getsize",
                                       "set8", "set16", "set", "set64"};
  return Names[Kind];
}

}  // namespace

EFI_STATUS PrepareBoardPcd() {
  FindToken(TOKEN_PCIE_WINDOW_BASE)->Value = ReadPciExpressBase();
  ReportStart();
  ReportText("token 5 from PCIEXBAR ");
  ReportHexPadded(mTokens[0].Value, 16);
  ReportEnd();
  mSegmentTable = {};
  mSegmentTable.Signature = SEGMENT_TABLE_SIGNATURE;
  mSegmentTable.Length = sizeof(mSegmentTable);
  mSegmentTable.Base = mTokens[0].Value;
  mSegmentTable.StartBus = 0;
  mSegmentTable.EndBus = Q35_ECAM_LAST_BUS;
  ReportStart();
  ReportText("token 6 segment table base ");
  ReportHexPadded(mSegmentTable.Base, 16);
  ReportEnd();
  return mTokens[0].Value == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

EFI_STATUS PutBoardPcdInFront(const EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, &Descriptor, &Ppi);
  if (EFI_ERROR(Status)) return Status;
  mFirmwareDescriptor = Descriptor;
  mFirmwarePcd = static_cast<PCD_PPI *>(Ppi);
  // The operations that take no token number of the board's pass straight on.
  mBoardPcd = *mFirmwarePcd;
  mBoardPcd.Get8 = Get8;
  mBoardPcd.Get16 = Get16;
  mBoardPcd.Get32 = Get32;
  mBoardPcd.Get64 = Get64;
  mBoardPcd.GetPtr = GetPtr;
  mBoardPcd.GetBool = GetBool;
  mBoardPcd.GetSize = GetSize;
  mBoardPcd.Set8 = Set8;
  mBoardPcd.Set16 = Set16;
  mBoardPcd.Set32 = Set32;
  mBoardPcd.Set64 = Set64;
  Status = (*PeiServices)->ReInstallPpi(PeiServices, mFirmwareDescriptor, &mBoardDescriptor);
  if (EFI_ERROR(Status)) return Status;
  Ppi = nullptr;
  (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, &Ppi);
  return Ppi == &mBoardPcd ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PutFirmwarePcdBack(const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->ReInstallPpi(PeiServices, &mBoardDescriptor, mFirmwareDescriptor);
  if (EFI_ERROR(Status)) return Status;
  VOID *Ppi = nullptr;
  (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, &Ppi);
  return Ppi == mFirmwarePcd ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// "token set 123 = 0x00110000", one line per call in the order they came; "firmware" marks a
// token the firmware's PCD answered, a status a refused write.
VOID ReportTokenCalls() {
  for (UINTN Index = 0; Index < mCallCount && Index < TOKEN_CALL_CAPACITY; Index++) {
    const TOKEN_CALL &Call = mCalls[Index];
    ReportStart();
    ReportText("token ");
    ReportText(KindName(Call.Kind));
    ReportText(" ");
    ReportDecimal(Call.Number);
    ReportText(" = ");
    const BOARD_TOKEN *Token = FindToken(Call.Number);
    ReportHexPadded(Call.Value, Token != nullptr && Token->Size == 8 ? 16 : 8);
    if (Call.Forwarded) ReportText(" firmware");
    if (EFI_ERROR(Call.Status)) {
      ReportText(" status ");
      ReportHex(Call.Status);
    }
    ReportEnd();
  }
  if (mCallCount > TOKEN_CALL_CAPACITY) {
    ReportStart();
    ReportText("token calls not recorded ");
    ReportDecimal(mCallCount - TOKEN_CALL_CAPACITY);
    ReportEnd();
  }
}

UINTN CopyBoardTokens(BOARD_TOKEN_HOB_ENTRY *Entries, UINTN Capacity) {
  UINTN Count = 0;
  for (; Count < TOKEN_COUNT && Count < Capacity; Count++) {
    Entries[Count].TokenNumber = static_cast<UINT32>(mTokens[Count].Number);
    Entries[Count].Size = mTokens[Count].Size;
    Entries[Count].Value = mTokens[Count].Value;
  }
  return Count;
}
