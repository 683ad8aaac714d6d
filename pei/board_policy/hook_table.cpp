/*
 * Supplies what the silicon initialisation reaches through the hook table. The small hooks give
 * fixed answers; BoardIioConfigHook makes the decisions on how ports are split. Its results leave
 * by three ways: the configuration record changed in place, the board tokens, and a HOB of flags.
 * Its steps build on each other through the record, where a later one overwrites or reads what an
 * earlier one left, so their order matters.
 */
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "board_tokens.h"
#include "pei_board_hook_table.h"
#include "riser_bifurcation_ppi.h"

constexpr UINT8 RISER_SLOT_TAG = 0xE2;
constexpr UINT8 RISER_SLOT_VALUE = 0x10;
constexpr UINTN RISER_SLOT_COUNT = 2;
constexpr UINT32 LOCATION_RISER_SLOT1 = 0x00110000;
constexpr UINT32 LOCATION_RISER_SLOT2 = 0x00210000;
constexpr UINT32 LOCATION_IO_MODULE_SLOT = 0x00220000;
constexpr UINT32 LOCATION_IO_MODULE_SECOND_LINK = 0x00220010;
constexpr UINT32 SPLIT_POLICY_SOCKETS = 2;
constexpr UINT32 RISER_COPIED_GROUPS = 3;

// LPC bridge ids (device << 16 | vendor) of the PCHs on which the I/O module port is always split.
static constexpr UINT32 mSplitIoModuleLpcIds[] = {0xA1C48086, 0xA1C58086, 0xA1C68086, 0xA1C78086, 0xA2458086, 0xA2468086};

static constexpr UINT8 mSocketLinkTable[SOCKET_LINK_ENTRIES * SOCKET_LINK_ENTRY_SIZE] = {
    0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x34, 0x39, 0x2E, 0x3F,  //
    0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 0x3F, 0x35, 0x39, 0x2F, 0x3F,  //
    0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x3F, 0x35, 0x34, 0x2A, 0x3F,  //
    0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x35, 0x37, 0x2D, 0x3F,  //
    0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x3F, 0x34, 0x3A, 0x2F, 0x3F,  //
    0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x3F, 0x37, 0x32, 0x2A, 0x3F,  //
};

static BOOLEAN EFIAPI BoardHookFalse() { return FALSE; }
static BOOLEAN EFIAPI BoardHookTrue() { return TRUE; }

// The caller must provide room for four settings bytes; what they held before is overwritten.
static UINT32 EFIAPI BoardHookSlot3(VOID *First, VOID *Second, UINT8 *Settings, UINT8 *Enable) {
  (VOID)First;
  (VOID)Second;
  Settings[0] = 1;
  Settings[1] = 0x1B;
  Settings[2] = 1;
  Settings[3] = 1;
  *Enable = 1;
  return 0;
}

// The caller gets the module's own table, not a copy. The cast drops const only to fit the
// signature, so the table must be treated as read-only.
static UINT32 EFIAPI BoardHookSocketLinks(VOID *First, VOID *Second, UINT32 *EntryCount, VOID **Table) {
  (VOID)First;
  (VOID)Second;
  *Table = const_cast<UINT8 *>(mSocketLinkTable);
  *EntryCount = SOCKET_LINK_ENTRIES;
  return 1;
}

// Needs room for five settings bytes, one more than BoardHookSlot3.
static UINT32 EFIAPI BoardHookSlot6(VOID *First, VOID *Second, UINT8 *Settings) {
  (VOID)First;
  (VOID)Second;
  for (UINTN Index = 0; Index < 5; Index++) {
    Settings[Index] = 1;
  }
  return 0;
}

// The write's status is not examined: the PCD PPI is taken to be there.
static UINT32 SetToken32(UINTN TokenNumber, UINT32 Value) {
  BoardTokenSet32(TokenNumber, Value);
  return Value;
}

static BOOLEAN IsSplitIoModuleLpcId(UINT32 LpcId) {
  for (UINTN Index = 0; Index < sizeof(mSplitIoModuleLpcIds) / sizeof(mSplitIoModuleLpcIds[0]); Index++) {
    if (mSplitIoModuleLpcIds[Index] == LpcId) {
      return TRUE;
    }
  }
  return FALSE;
}

// CreateHob fills in the generic header, so the GUID goes right behind it and the flags byte
// follows at the data offset. If no HOB can be made, the flags are dropped and the caller is not
// told.
static VOID CreateBoardFlagsHob(UINT8 BoardFlags) {
  const EFI_PEI_SERVICES **PeiServices = GetPeiServices();
  VOID *Hob = nullptr;
  if (EFI_ERROR((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, BOARD_FLAGS_HOB_LENGTH, &Hob))) {
    return;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Hob);
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&gBoardFlagsHobGuid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Bytes[sizeof(EFI_HOB_GENERIC_HEADER) + Index] = Guid[Index];
  }
  Bytes[BOARD_FLAGS_HOB_DATA_OFFSET] = BoardFlags;
}

// The board's port-split policy for the IIO configuration record the silicon initialisation hands in.
EFI_STATUS EFIAPI BoardIioConfigHook(const EFI_PEI_SERVICES **PeiServices, UINT8 *IioConfigRecord) {
  RISER_SLOT_RECORD RiserSlots[RISER_SLOT_COUNT] = {};
  RiserSlots[0] = {RISER_SLOT_TAG, 1, {0, 0}, LOCATION_RISER_SLOT1, RISER_SLOT_VALUE, {0, 0, 0}};
  RiserSlots[1] = {RISER_SLOT_TAG, 2, {0, 0}, LOCATION_RISER_SLOT2, RISER_SLOT_VALUE, {0, 0, 0}};

  // The status is dropped: a BMC that never confirms costs up to 16 passes but does not stop the
  // port policy.
  WriteAndConfirmBmcItem();

  // Holds the split codes of groups 0 to 2 as they stood before the riser PPI is called. Nothing
  // is copied back from here, so an adjustment counts only if it lands in the record itself.
  UINT8 Copies[RISER_COPIED_GROUPS][SPLIT_POLICY_SOCKETS];
  for (UINT32 Group = 0; Group < RISER_COPIED_GROUPS; Group++) {
    for (UINT32 Socket = 0; Socket < SPLIT_POLICY_SOCKETS; Socket++) {
      Copies[Group][Socket] = IioConfigRecord[IioSplitCodeOffset(Group, Socket)];
    }
  }

  VOID *Ppi = nullptr;
  // Without the PPI the codes stay as the caller handed them in, and the steps below still apply.
  if ((*PeiServices)->LocatePpi(PeiServices, &gRiserBifurcationPpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS) {
    RISER_BIFURCATION_PPI *Riser = static_cast<RISER_BIFURCATION_PPI *>(Ppi);
    Riser->Prepare(PeiServices, 0, 0, 0, RiserSlots, RISER_SLOT_COUNT);
    Riser->Adjust(IioConfigRecord, Copies[0], Copies[1], Copies[2]);
    Riser->Finish(PeiServices, 0, 0, 0, RiserSlots, RISER_SLOT_COUNT);
  }

  // Comes after the riser calls, so it overrides whatever they left for group 1 of socket 0.
  IioConfigRecord[IioSplitCodeOffset(1, 0)] = IIO_SPLIT_X8X8;

  SetToken32(TOKEN_RISER_SLOT1, LOCATION_RISER_SLOT1);
  SetToken32(TOKEN_RISER_SLOT2, LOCATION_RISER_SLOT2);
  SetToken32(TOKEN_IO_MODULE_SLOT, LOCATION_IO_MODULE_SLOT);
  // Starts at 0, so the second link is announced only if the strap branch below sets it.
  SetToken32(TOKEN_IO_MODULE_SECOND_LINK, 0);

  // The LPC id decides first, and the strap pads are read only when it is not in the list. Both
  // branches split group 1 of socket 1, but only the strap one names a second link: id 0xA1C48086
  // leaves that token at 0, while an unlisted id with strap 6 sets it to 0x00220010. If neither
  // applies, the code keeps its earlier value.
  if (IsSplitIoModuleLpcId(ReadLpcIdLegacy())) {
    IioConfigRecord[IioSplitCodeOffset(1, 1)] = IIO_SPLIT_X8X8;
  } else if (IsSplitIoModuleVariant()) {
    IioConfigRecord[IioSplitCodeOffset(1, 1)] = IIO_SPLIT_X8X8;
    SetToken32(TOKEN_IO_MODULE_SECOND_LINK, LOCATION_IO_MODULE_SECOND_LINK);
  }

  // Has to follow the decisions above, so that x16 goes only to ports for which nothing was
  // chosen. Only sockets 0 and 1 are covered.
  for (UINT32 Group = 0; Group < IIO_CONFIG_PORT_GROUPS; Group++) {
    for (UINT32 Socket = 0; Socket < SPLIT_POLICY_SOCKETS; Socket++) {
      if (IioConfigRecord[IioSplitCodeOffset(Group, Socket)] == IIO_SPLIT_UNSET) {
        IioConfigRecord[IioSplitCodeOffset(Group, Socket)] = IIO_SPLIT_X16;
      }
    }
  }

  // The flags are taken from the finished record and not from the branch that ran, so a split that
  // the caller or the riser PPI put there counts too. The forced split of group 1 on socket 0 has
  // no flag of its own.
  UINT8 BoardFlags = 0;
  if (IioConfigRecord[IioSplitCodeOffset(1, 1)] == IIO_SPLIT_X8X8) {
    BoardFlags |= BOARD_FLAG_IO_MODULE_SPLIT;
  }
  if (IioConfigRecord[IioSplitCodeOffset(0, 0)] == IIO_SPLIT_X8X8) {
    BoardFlags |= BOARD_FLAG_RISER1_SPLIT;
  }
  if (IioConfigRecord[IioSplitCodeOffset(0, 1)] == IIO_SPLIT_X8X8) {
    BoardFlags |= BOARD_FLAG_RISER2_SPLIT;
  }
  CreateBoardFlagsHob(BoardFlags);
  return EFI_SUCCESS;
}

// Callers find a hook by its position, so an empty slot holds a null pointer and must not be left
// out.
PEI_BOARD_HOOK_TABLE gPeiBoardHookTable = {
    BoardHookFalse, nullptr, nullptr, BoardHookSlot3, BoardHookTrue, BoardHookSocketLinks, BoardHookSlot6,
    BoardIioConfigHook, nullptr, nullptr, nullptr,
};
