// The board's tokens handed on to DXE in a GUID HOB, and what the HOB list holds of the board's
// afterwards: every board flags HOB the module created and the token HOB, read back from the list.
#include "board_token_hob.h"
#include "pei_adapter.h"
#include "platform_guids.h"
#include "silicon_view.h"

namespace {

constexpr UINTN BOARD_TOKEN_HOB_CAPACITY = 16;

BOOLEAN NameIs(const EFI_HOB_GUID_TYPE *Hob, const EFI_GUID *Name) { return CompareGuid(&Hob->Name, Name); }

// "board flags HOB length 32 data 0x00"
VOID ReportBoardFlagsHob(const EFI_HOB_GUID_TYPE *Hob) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Hob);
  ReportStart();
  ReportText("board flags HOB length ");
  ReportDecimal(Hob->Header.HobLength);
  ReportText(" data ");
  if (Hob->Header.HobLength > BOARD_FLAGS_BYTE) {
    ReportHexPadded(Bytes[BOARD_FLAGS_BYTE], 2);
  } else {
    ReportText("-");
  }
  ReportEnd();
}

// "token HOB length 200 entries 11", then "token HOB entry 123 size 4 value 0x00110000" each.
VOID ReportTokenHob(const EFI_HOB_GUID_TYPE *Hob) {
  const UINTN Count = BoardTokenHobEntryCount(Hob->Header.HobLength);
  ReportStart();
  ReportText("token HOB length ");
  ReportDecimal(Hob->Header.HobLength);
  ReportText(" entries ");
  ReportDecimal(Count);
  ReportEnd();
  const BOARD_TOKEN_HOB_ENTRY *Entries =
      reinterpret_cast<const BOARD_TOKEN_HOB_ENTRY *>(reinterpret_cast<const UINT8 *>(Hob) + BOARD_TOKEN_HOB_ENTRIES_OFFSET);
  for (UINTN Index = 0; Index < Count; Index++) {
    ReportStart();
    ReportText("token HOB entry ");
    ReportDecimal(Entries[Index].TokenNumber);
    ReportText(" size ");
    ReportDecimal(Entries[Index].Size);
    ReportText(" value ");
    ReportHexPadded(Entries[Index].Value, Entries[Index].Size == 8 ? 16 : 8);
    ReportEnd();
  }
}

}  // namespace

EFI_STATUS CreateBoardTokenHob(const EFI_PEI_SERVICES **PeiServices) {
  BOARD_TOKEN_HOB_ENTRY Entries[BOARD_TOKEN_HOB_CAPACITY];
  const UINTN Count = CopyBoardTokens(Entries, BOARD_TOKEN_HOB_CAPACITY);
  VOID *Hob = nullptr;
  const EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, BoardTokenHobLength(Count), &Hob);
  if (EFI_ERROR(Status)) return Status;
  EFI_HOB_GUID_TYPE *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  GuidHob->Name = gBoardTokenHobGuid;
  BOARD_TOKEN_HOB_ENTRY *Data =
      reinterpret_cast<BOARD_TOKEN_HOB_ENTRY *>(static_cast<UINT8 *>(Hob) + BOARD_TOKEN_HOB_ENTRIES_OFFSET);
  for (UINTN Index = 0; Index < Count; Index++) Data[Index] = Entries[Index];
  return EFI_SUCCESS;
}

EFI_STATUS ReportHobs(const EFI_PEI_SERVICES **PeiServices) {
  VOID *List = nullptr;
  const EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &List);
  if (EFI_ERROR(Status)) return Status;
  UINTN BoardFlagsHobs = 0;
  UINTN TokenHobs = 0;
  for (const UINT8 *At = static_cast<const UINT8 *>(List);;) {
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At);
    // A length below the header's would never move on: the list is damaged there.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      const EFI_HOB_GUID_TYPE *Hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(At);
      if (NameIs(Hob, &gBoardFlagsHobGuid)) {
        ReportBoardFlagsHob(Hob);
        BoardFlagsHobs++;
      } else if (NameIs(Hob, &gBoardTokenHobGuid)) {
        ReportTokenHob(Hob);
        TokenHobs++;
      }
    }
    At += Header->HobLength;
  }
  ReportStart();
  ReportText("HOB list board flags HOBs ");
  ReportDecimal(BoardFlagsHobs);
  ReportText(" token HOBs ");
  ReportDecimal(TokenHobs);
  ReportEnd();
  return TokenHobs == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
