// The GPIO pad groups of the C620-series PCH as its sideband window lays them out: each group's
// sideband port, its first pad-ownership register, its first pad configuration register and its
// pad count. Ownership: four bits per pad, eight pads per 32-bit register, the low two bits the
// owner (0 = host). Configuration: two 32-bit words per pad; bit 1 of the first is the input level.
#pragma once

#include "uefi_base_types.h"

constexpr EFI_PHYSICAL_ADDRESS PCH_SIDEBAND_WINDOW_BASE = 0xFD000000;
constexpr UINT32 PCH_SIDEBAND_PORT_SIZE = 0x10000;

struct PCH_GPIO_GROUP_LAYOUT {
  UINT8 PortId;
  UINT32 OwnershipOffset;
  UINT32 ConfigurationOffset;
  UINT32 PadCount;
};

constexpr UINT32 PCH_GPIO_GROUP_COUNT = 13;
inline constexpr PCH_GPIO_GROUP_LAYOUT PCH_GPIO_GROUPS[PCH_GPIO_GROUP_COUNT] = {
    {0xAF, 0x20, 0x400, 24}, {0xAF, 0x2C, 0x4C0, 24}, {0xAE, 0x20, 0x400, 24}, {0xAE, 0x2C, 0x4C0, 24},
    {0xAE, 0x38, 0x580, 13}, {0xAF, 0x38, 0x580, 24}, {0x11, 0x20, 0x400, 24}, {0x11, 0x2C, 0x4C0, 24},
    {0xAC, 0x20, 0x400, 11}, {0xAB, 0x20, 0x400, 24}, {0xAB, 0x2C, 0x4C0, 11}, {0x11, 0x38, 0x580, 20},
    {0xAD, 0x20, 0x400, 12},
};

constexpr UINT32 PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER = 8;
constexpr UINT32 PCH_GPIO_OWNERSHIP_BITS_PER_PAD = 4;
constexpr UINT32 PCH_GPIO_OWNER_MASK = 0x3;
constexpr UINT32 PCH_GPIO_OWNER_HOST = 0;
constexpr UINT32 PCH_GPIO_CONFIGURATION_STRIDE = 8;
constexpr UINT32 PCH_GPIO_CONFIGURATION_INPUT = 1U << 1;

// A pad identifier: chipset code (1 for this PCH) in bits 24 to 31, group in 16 to 23, pad in 0 to 15.
constexpr UINT32 PCH_GPIO_CHIPSET_CODE_SERVER = 1;
constexpr UINT32 GpioPadChipsetCode(UINT32 Pad) { return Pad >> 24; }
constexpr UINT32 GpioPadGroup(UINT32 Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 GpioPadNumber(UINT32 Pad) { return Pad & 0xFFFF; }

// The board strap: pads 4 to 7 of group 6, pad 4 the lowest bit.
constexpr UINT32 BOARD_STRAP_GROUP = 6;
constexpr UINT32 BOARD_STRAP_FIRST_PAD = 4;
constexpr UINT32 BOARD_STRAP_PAD_COUNT = 4;
