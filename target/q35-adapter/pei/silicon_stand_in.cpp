// The silicon initialisation's part on this machine: it finds the board's hook table and calls the
// hooks the silicon code calls, as it would, with buffers and an IIO configuration record of its
// own. Every buffer starts as a pattern, so the report shows exactly which bytes a hook wrote.
#include "pei_adapter.h"
#include "platform_guids.h"
#include "silicon_view.h"

UINT8 *gStandInIioConfigRecord;

namespace {

constexpr UINT8 BUFFER_PATTERN = 0xA5;
constexpr UINTN SLOT_BUFFER_BYTES = 8;
// The record reaches past the last split code (0x4B7); its own size is the silicon code's business.
constexpr UINTN IIO_CONFIG_RECORD_BYTES = 0x500;
static_assert(IIO_CONFIG_RECORD_BYTES >= 0x4B8);
constexpr UINT32 POLICY_SOCKETS = 2;  // the board sets sockets 0 and 1 only

UINT8 mRecord[IIO_CONFIG_RECORD_BYTES];
UINT8 mRecordBefore[IIO_CONFIG_RECORD_BYTES];

VOID Fill(UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) Bytes[Index] = BUFFER_PATTERN;
}

BOOLEAN IsPolicySplitCode(UINTN Offset) {
  for (UINT32 Group = 0; Group < RECORD_PORT_GROUPS; Group++) {
    for (UINT32 Socket = 0; Socket < POLICY_SOCKETS; Socket++) {
      if (Offset == RecordSplitCode(Group, Socket)) return TRUE;
    }
  }
  return FALSE;
}

// Each byte holds its offset's low seven bits with the top bit set: never a split code (3, 4 or
// 0xFF) near the split codes, and a byte written anywhere else shows as out of place.
VOID PrepareRecord() {
  for (UINTN Offset = 0; Offset < IIO_CONFIG_RECORD_BYTES; Offset++) {
    mRecord[Offset] = IsPolicySplitCode(Offset) ? SPLIT_CODE_UNSET : static_cast<UINT8>(0x80 | (Offset & 0x7F));
    mRecordBefore[Offset] = mRecord[Offset];
  }
}

// "split codes before socket0=ff,ff,ff,ff,ff socket1=... socket2=... socket3=...", groups 0 to 4.
VOID ReportSplitCodes(const CHAR8 *When, const UINT8 *Record) {
  ReportStart();
  ReportText("split codes ");
  ReportText(When);
  for (UINT32 Socket = 0; Socket < RECORD_SOCKETS; Socket++) {
    UINT8 Codes[RECORD_PORT_GROUPS];
    for (UINT32 Group = 0; Group < RECORD_PORT_GROUPS; Group++) Codes[Group] = Record[RecordSplitCode(Group, Socket)];
    ReportText(" socket");
    ReportDecimal(Socket);
    ReportText("=");
    ReportBytes(Codes, RECORD_PORT_GROUPS);
  }
  ReportEnd();
}

// "record outside the split codes unchanged", or how many bytes changed and the first of them.
VOID ReportStrayWrites() {
  UINTN Changed = 0;
  UINTN First = 0;
  for (UINTN Offset = 0; Offset < IIO_CONFIG_RECORD_BYTES; Offset++) {
    if (IsPolicySplitCode(Offset) || mRecord[Offset] == mRecordBefore[Offset]) continue;
    if (Changed++ == 0) First = Offset;
  }
  ReportStart();
  if (Changed == 0) {
    ReportText("record outside the split codes unchanged");
  } else {
    ReportText("record outside the split codes changed ");
    ReportDecimal(Changed);
    ReportText(" bytes, first at ");
    ReportHex(First);
  }
  ReportEnd();
}

VOID ReportAnswer(UINT32 Slot, UINT64 Answer) {
  ReportStart();
  ReportText("slot ");
  ReportDecimal(Slot);
  ReportText(" returned ");
  ReportHex(Answer);
}

// "hook table slots 0,3,4,5,6,7": the slots that hold a hook.
VOID ReportPresentSlots(VOID *const *Table) {
  ReportStart();
  ReportText("hook table slots");
  BOOLEAN Any = FALSE;
  for (UINT32 Slot = 0; Slot < HOOK_TABLE_SLOTS; Slot++) {
    if (Table[Slot] == nullptr) continue;
    ReportText(Any ? "," : " ");
    ReportDecimal(Slot);
    Any = TRUE;
  }
  if (!Any) ReportText(" -");
  ReportEnd();
}

VOID CallAnswerHooks(VOID *const *Table) {
  // The silicon code's own first two arguments; the hooks ignore them.
  UINT8 First[SLOT_BUFFER_BYTES];
  UINT8 Second[SLOT_BUFFER_BYTES];
  Fill(First, sizeof(First));
  Fill(Second, sizeof(Second));

  if (Table[HOOK_SLOT_FALSE] != nullptr) {
    ReportAnswer(HOOK_SLOT_FALSE, reinterpret_cast<HOOK_ANSWER>(Table[HOOK_SLOT_FALSE])());
    ReportEnd();
  }
  if (Table[HOOK_SLOT_SETTINGS] != nullptr) {
    UINT8 Settings[SLOT_BUFFER_BYTES];
    UINT8 Enable[4];
    Fill(Settings, sizeof(Settings));
    Fill(Enable, sizeof(Enable));
    ReportAnswer(HOOK_SLOT_SETTINGS, reinterpret_cast<HOOK_SETTINGS>(Table[HOOK_SLOT_SETTINGS])(First, Second, Settings, Enable));
    ReportText(" settings ");
    ReportBytes(Settings, sizeof(Settings));
    ReportText(" enable ");
    ReportBytes(Enable, sizeof(Enable));
    ReportEnd();
  }
  if (Table[HOOK_SLOT_TRUE] != nullptr) {
    ReportAnswer(HOOK_SLOT_TRUE, reinterpret_cast<HOOK_ANSWER>(Table[HOOK_SLOT_TRUE])());
    ReportEnd();
  }
  if (Table[HOOK_SLOT_SOCKET_LINKS] != nullptr) {
    UINT32 Count = 0xA5A5A5A5;
    VOID *const Unset = reinterpret_cast<VOID *>(static_cast<UINTN>(0xA5A5A5A5));
    VOID *Links = Unset;
    ReportAnswer(HOOK_SLOT_SOCKET_LINKS,
                 reinterpret_cast<HOOK_SOCKET_LINKS>(Table[HOOK_SLOT_SOCKET_LINKS])(First, Second, &Count, &Links));
    ReportText(" count ");
    ReportDecimal(Count);
    ReportText(" table ");
    // The table's 66 bytes, as far as the hook pointed anywhere.
    const BOOLEAN Pointed = Links != Unset && Links != nullptr;
    ReportBytes(static_cast<const UINT8 *>(Links), Pointed ? SOCKET_LINK_TABLE_BYTES : 0);
    ReportEnd();
  }
  if (Table[HOOK_SLOT_LINK_SETTINGS] != nullptr) {
    UINT8 Settings[SLOT_BUFFER_BYTES];
    Fill(Settings, sizeof(Settings));
    ReportAnswer(HOOK_SLOT_LINK_SETTINGS, reinterpret_cast<HOOK_LINK_SETTINGS>(Table[HOOK_SLOT_LINK_SETTINGS])(First, Second, Settings));
    ReportText(" settings ");
    ReportBytes(Settings, sizeof(Settings));
    ReportEnd();
  }
  ReportStart();
  ReportText("slot arguments ");
  ReportText("first ");
  ReportBytes(First, sizeof(First));
  ReportText(" second ");
  ReportBytes(Second, sizeof(Second));
  ReportEnd();
}

// Slot 7 with the board's PCD in front for exactly the length of the call. Without the board's
// PCD in front the call does not happen: the module would write its tokens into the firmware's
// database, where those numbers are other settings.
EFI_STATUS CallIioConfigHook(const EFI_PEI_SERVICES **PeiServices, VOID *const *Table) {
  if (Table[HOOK_SLOT_IIO_CONFIG] == nullptr) return ReportStep("slot 7 lookup", EFI_NOT_FOUND);
  PrepareRecord();
  gStandInIioConfigRecord = mRecord;
  ReportSplitCodes("before", mRecord);

  EFI_STATUS Status = ReportStep("board PCD in front", PutBoardPcdInFront(PeiServices));
  if (EFI_ERROR(Status)) return Status;
  const EFI_STATUS Answer = reinterpret_cast<HOOK_IIO_CONFIG>(Table[HOOK_SLOT_IIO_CONFIG])(PeiServices, mRecord);
  Status = PutFirmwarePcdBack(PeiServices);

  ReportAnswer(HOOK_SLOT_IIO_CONFIG, Answer);
  ReportEnd();
  ReportStep("firmware PCD back in front", Status);
  ReportSplitCodes("after", mRecord);
  ReportStrayWrites();
  ReportTokenCalls();
  return Status;
}

}  // namespace

EFI_STATUS RunSiliconStandIn(const EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gPeiBoardHookTablePpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(ReportStep("hook table located", Status))) return Status;
  VOID *const *Table = static_cast<VOID *const *>(Ppi);
  ReportPresentSlots(Table);
  CallAnswerHooks(Table);
  return CallIioConfigHook(PeiServices, Table);
}
