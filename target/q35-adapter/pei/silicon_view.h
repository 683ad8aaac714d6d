// The silicon initialisation's own view of the board's hook table and of its IIO configuration
// record: the slots it calls, by position, and where it keeps the port split codes. Written down
// here from the interface the board must meet, not taken from the board module's header, so that
// a slot or an offset the module got wrong finds no partner on this machine.
#pragma once

#include "pei_services.h"

// Eleven pointer-sized slots; the silicon code calls these.
constexpr UINT32 HOOK_TABLE_SLOTS = 11;
constexpr UINT32 HOOK_SLOT_FALSE = 0;
constexpr UINT32 HOOK_SLOT_SETTINGS = 3;
constexpr UINT32 HOOK_SLOT_TRUE = 4;
constexpr UINT32 HOOK_SLOT_SOCKET_LINKS = 5;
constexpr UINT32 HOOK_SLOT_LINK_SETTINGS = 6;
constexpr UINT32 HOOK_SLOT_IIO_CONFIG = 7;

typedef BOOLEAN(EFIAPI *HOOK_ANSWER)();
typedef UINT32(EFIAPI *HOOK_SETTINGS)(VOID *First, VOID *Second, UINT8 *Settings, UINT8 *Enable);
typedef UINT32(EFIAPI *HOOK_SOCKET_LINKS)(VOID *First, VOID *Second, UINT32 *EntryCount, VOID **Table);
typedef UINT32(EFIAPI *HOOK_LINK_SETTINGS)(VOID *First, VOID *Second, UINT8 *Settings);
typedef EFI_STATUS(EFIAPI *HOOK_IIO_CONFIG)(const EFI_PEI_SERVICES **PeiServices, UINT8 *IioConfigRecord);

// The socket link table the links slot points at: six entries of 11 bytes.
constexpr UINT32 SOCKET_LINK_TABLE_BYTES = 66;

// The record's split codes: five port groups of four sockets, one byte each, from 0x4A4.
constexpr UINT32 RECORD_SPLIT_CODES = 0x4A4;
constexpr UINT32 RECORD_PORT_GROUPS = 5;
constexpr UINT32 RECORD_SOCKETS = 4;
constexpr UINT32 RecordSplitCode(UINT32 Group, UINT32 Socket) { return RECORD_SPLIT_CODES + Group * RECORD_SOCKETS + Socket; }
constexpr UINT8 SPLIT_CODE_UNSET = 0xFF;

// The board-flags HOB: its one data byte follows the generic header and the GUID.
constexpr UINT32 BOARD_FLAGS_BYTE = 24;
