// The tables BoardHooksDxe leaves in the Extended BIOS Data Area for callers that run after the
// firmware: packed, little-endian, found by their 8-byte signatures.
#pragma once

#include "uefi_base_types.h"

// The real-mode segment of the EBDA, in the BIOS data area.
constexpr EFI_PHYSICAL_ADDRESS EBDA_SEGMENT_ADDRESS = 0x40E;
// An EBDA offset that names no area yet.
constexpr UINT32 EBDA_OFFSET_UNSET = 0xFFFFFFFF;

inline constexpr CHAR8 TRANSLATION_REQUEST_SIGNATURE[8] = {'T', 'L', 'D', 'I', 'G', 'E', 'T', '$'};
inline constexpr CHAR8 SWITCH_PORT_TABLE_SIGNATURE[8] = {'D', 'I', 'P', 'I', 'G', 'E', 'T', '$'};

#pragma pack(push, 1)
// A caller's mailbox for DIMM location: it writes RequestAddress and raises SMI 0x18.
struct TRANSLATION_REQUEST_BLOCK {
  CHAR8 Signature[8];
  UINT64 RequestAddress;
  UINT32 Status;
  UINT8 Socket;
  UINT8 MemoryController;
  UINT8 Channel;
  UINT8 Dimm;
  CHAR8 Label[10];
};

// The downstream ports of the board's PCIe switches, 24 entries per socket that has one.
struct SWITCH_PORT_TABLE_HEADER {
  CHAR8 Signature[8];
  UINT8 Checksum;
  UINT8 Revision;
  UINT32 Length;
  UINT32 Count;
};
#pragma pack(pop)

static_assert(sizeof(TRANSLATION_REQUEST_BLOCK) == 34);
static_assert(BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, RequestAddress) == 8);
static_assert(BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Socket) == 20);
static_assert(BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Status) == 16);
static_assert(BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Label) == 24);
static_assert(sizeof(SWITCH_PORT_TABLE_HEADER) == 18);
static_assert(BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Checksum) == 8);
static_assert(BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Length) == 10);
static_assert(BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Count) == 14);

// A caller raises the translation by writing this value to the chipset's software-SMI command port.
constexpr UINT8 TRANSLATION_SMI_VALUE = 0x18;
constexpr UINT16 SMI_COMMAND_PORT = 0xB2;
// Status when the SMM address translation service is missing.
constexpr UINT32 TRANSLATION_STATUS_NO_SERVICE = 0x8FFFFFFF;

constexpr UINT8 SWITCH_PORT_TABLE_REVISION = 1;
constexpr UINT32 SWITCH_PORT_GROUP_SIZE = 24;
constexpr UINT32 SWITCH_PORT_TABLE_MAX_SOCKETS = 2;
constexpr UINT16 SWITCH_PORT_ABSENT = 0xFFFF;
constexpr UINT32 SWITCH_PORT_TABLE_MAX_LENGTH =
    sizeof(SWITCH_PORT_TABLE_HEADER) + 2 * SWITCH_PORT_GROUP_SIZE * SWITCH_PORT_TABLE_MAX_SOCKETS;
static_assert(SWITCH_PORT_TABLE_MAX_LENGTH == 114);

// The board's PCIe switch (PM8534): vendor and device identifier as one 32-bit register 0x00.
constexpr UINT32 BOARD_SWITCH_ID = 0x853411F8;
