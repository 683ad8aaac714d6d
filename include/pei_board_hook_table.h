// The PEI board hook table: eleven pointer-sized slots, the interface of the PPI
// gPeiBoardHookTablePpiGuid through which the silicon initialisation asks the board for its choices,
// and the parts of the silicon's IIO configuration record that the board's policy edits.
#pragma once

#include "pei_services.h"
#include "uefi_base_types.h"
#include "uefi_status.h"

typedef BOOLEAN(EFIAPI *PEI_BOARD_HOOK_BOOLEAN)();
typedef UINT32(EFIAPI *PEI_BOARD_HOOK_SLOT3)(VOID *First, VOID *Second, UINT8 *Settings, UINT8 *Enable);
typedef UINT32(EFIAPI *PEI_BOARD_HOOK_SOCKET_LINKS)(VOID *First, VOID *Second, UINT32 *EntryCount, VOID **Table);
typedef UINT32(EFIAPI *PEI_BOARD_HOOK_SLOT6)(VOID *First, VOID *Second, UINT8 *Settings);
typedef EFI_STATUS(EFIAPI *PEI_BOARD_IIO_CONFIG_HOOK)(const EFI_PEI_SERVICES **PeiServices, UINT8 *IioConfigRecord);

struct PEI_BOARD_HOOK_TABLE {
  PEI_BOARD_HOOK_BOOLEAN Slot0;
  VOID *Slot1;
  VOID *Slot2;
  PEI_BOARD_HOOK_SLOT3 Slot3;
  PEI_BOARD_HOOK_BOOLEAN Slot4;
  PEI_BOARD_HOOK_SOCKET_LINKS SocketLinks;
  PEI_BOARD_HOOK_SLOT6 Slot6;
  PEI_BOARD_IIO_CONFIG_HOOK IioConfig;
  VOID *Slot8;
  VOID *Slot9;
  VOID *Slot10;
};
static_assert(sizeof(PEI_BOARD_HOOK_TABLE) == 11 * sizeof(VOID *));
static_assert(BOARD_OFFSET_OF(PEI_BOARD_HOOK_TABLE, IioConfig) == 7 * sizeof(VOID *));

// The socket link table slot 5 answers: six packed 11-byte entries.
constexpr UINT32 SOCKET_LINK_ENTRY_SIZE = 11;
constexpr UINT32 SOCKET_LINK_ENTRIES = 6;

// IioConfigRecord: port split codes, one byte per socket (0 to 3) in each of five port groups.
constexpr UINT32 IIO_CONFIG_SPLIT_CODES = 0x4A4;
constexpr UINT32 IIO_CONFIG_PORT_GROUPS = 5;
constexpr UINT32 IIO_CONFIG_SOCKETS = 4;
constexpr UINT32 IioSplitCodeOffset(UINT32 Group, UINT32 Socket) {
  return IIO_CONFIG_SPLIT_CODES + Group * IIO_CONFIG_SOCKETS + Socket;
}
constexpr UINT8 IIO_SPLIT_UNSET = 0xFF;
constexpr UINT8 IIO_SPLIT_X8X8 = 3;
constexpr UINT8 IIO_SPLIT_X16 = 4;

// BoardFlags, the one data byte of the board flags HOB.
constexpr UINT8 BOARD_FLAG_IO_MODULE_SPLIT = 1U << 0;
constexpr UINT8 BOARD_FLAG_RISER1_SPLIT = 1U << 1;
constexpr UINT8 BOARD_FLAG_RISER2_SPLIT = 1U << 2;
constexpr UINT16 BOARD_FLAGS_HOB_LENGTH = 25;
constexpr UINT32 BOARD_FLAGS_HOB_DATA_OFFSET = 24;
