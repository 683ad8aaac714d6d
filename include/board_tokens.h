// Board configuration tokens: numbers and widths are the same in PEI and DXE, so what the PEI module
// writes is what the DXE driver reads.
#pragma once

#include "uefi_base_types.h"

enum BOARD_TOKEN_WIDTH : UINT8 {
  BoardTokenWidth32,
  BoardTokenWidth64,
  BoardTokenWidthPointer,
};

constexpr UINTN TOKEN_PCIE_WINDOW_BASE = 5;       // 64: default PCI Express configuration window base
constexpr UINTN TOKEN_PCIE_SEGMENT_TABLE = 6;     // pointer: configured segment table
constexpr UINTN TOKEN_LAN_ROOT_PORT = 7;          // 32: DeviceLocation of the onboard LAN's root port
constexpr UINTN TOKEN_SOCKET0_BUS = 9;            // 64: SocketBusToken of socket 0; 10 to 12 follow
constexpr UINTN TOKEN_SOCKET_BUS_COUNT = 4;
constexpr UINTN TOKEN_CHIPSET_M2_SLOT = 122;      // 32: DeviceLocation of the chipset M.2 slot
constexpr UINTN TOKEN_RISER_SLOT1 = 123;          // 32: written by the PEI module
constexpr UINTN TOKEN_RISER_SLOT2 = 124;          // 32: written by the PEI module
constexpr UINTN TOKEN_IO_MODULE_SLOT = 125;       // 32: written by the PEI module
constexpr UINTN TOKEN_IO_MODULE_SECOND_LINK = 126;  // 32: written by the PEI module

// A DeviceLocation token that names no fitted device.
constexpr UINT32 DEVICE_LOCATION_NONE = 0;
constexpr UINT32 DEVICE_LOCATION_NOT_FITTED = 0x88888888;

struct BOARD_TOKEN_RANGE {
  UINT16 First;
  UINT16 Last;
  BOARD_TOKEN_WIDTH Width;
};

// Every token the board's modules use.
inline constexpr BOARD_TOKEN_RANGE gBoardTokenRanges[] = {
    {5, 5, BoardTokenWidth64},       {6, 6, BoardTokenWidthPointer}, {7, 7, BoardTokenWidth32},
    {9, 12, BoardTokenWidth64},      {122, 132, BoardTokenWidth32},  {233, 235, BoardTokenWidth32},
    {242, 254, BoardTokenWidth32},
};
