// The register address record: four little-endian 32-bit words naming one register (or the first
// of a run) for a register-access service, in the PCI Express view or the CSR view.
#pragma once

#include "uefi_base_types.h"

struct REGISTER_ADDRESS {
  UINT32 Location;    // word 0: PCI Express Offset/Function/Device/Bus, or the CSR offset
  UINT32 Selector;    // word 1: Segment/ElementCount, or BoxInstance/SocketId
  UINT32 Attributes;  // word 2: AddressType (bits 0-7), AccessWidth (bits 8-11)
  UINT32 Host;        // word 3: host data record, or 0
};
static_assert(sizeof(REGISTER_ADDRESS) == 16);
static_assert(BOARD_OFFSET_OF(REGISTER_ADDRESS, Host) == 12);

// AddressType
constexpr UINT8 REG_ADDR_PCIE = 0;
constexpr UINT8 REG_ADDR_PCIE_BLOCK = 1;
constexpr UINT8 REG_ADDR_CSR = 2;

// AccessWidth
constexpr UINT8 WIDTH_8 = 0;
constexpr UINT8 WIDTH_16 = 1;
constexpr UINT8 WIDTH_32 = 2;
constexpr UINT8 WIDTH_64 = 3;
constexpr UINT8 WIDTH_FIFO_8 = 4;
constexpr UINT8 WIDTH_FIFO_16 = 5;
constexpr UINT8 WIDTH_FIFO_32 = 6;
constexpr UINT8 WIDTH_FIFO_64 = 7;
constexpr UINT8 WIDTH_FILL_8 = 8;
constexpr UINT8 WIDTH_FILL_16 = 9;
constexpr UINT8 WIDTH_FILL_32 = 10;
constexpr UINT8 WIDTH_FILL_64 = 11;
constexpr UINT8 WIDTH_CODE_COUNT = 12;

// How far the register address and the caller's buffer advance per element in block operations.
inline constexpr UINT8 AddressStride[WIDTH_CODE_COUNT] = {1, 2, 4, 8, 0, 0, 0, 0, 1, 2, 4, 8};
inline constexpr UINT8 BufferStride[WIDTH_CODE_COUNT] = {1, 2, 4, 8, 1, 2, 4, 8, 0, 0, 0, 0};

// Word 0 in the PCI Express view: bits 0-27 are the register's offset in an ECAM window.
constexpr UINT32 PcieRegisterLocation(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  return (Offset & 0xFFF) | ((Function & 0x7) << 12) | ((Device & 0x1F) << 15) | ((Bus & 0xFF) << 20);
}
constexpr UINT32 PcieLocationOffset(UINT32 Location) { return Location & 0xFFF; }
constexpr UINT32 PcieLocationFunction(UINT32 Location) { return (Location >> 12) & 0x7; }
constexpr UINT32 PcieLocationDevice(UINT32 Location) { return (Location >> 15) & 0x1F; }
constexpr UINT32 PcieLocationBus(UINT32 Location) { return (Location >> 20) & 0xFF; }
constexpr UINT32 PcieLocationWindowOffset(UINT32 Location) { return Location & 0x0FFFFFFF; }

constexpr UINT16 RegisterSegment(UINT32 Selector) { return static_cast<UINT16>(Selector & 0xFFFF); }
constexpr UINT16 RegisterElementCount(UINT32 Selector) { return static_cast<UINT16>(Selector >> 16); }

constexpr UINT32 RegisterAttributes(UINT8 AddressType, UINT8 AccessWidth) {
  return static_cast<UINT32>(AddressType) | (static_cast<UINT32>(AccessWidth & 0xF) << 8);
}
constexpr UINT8 RegisterAddressType(UINT32 Attributes) { return static_cast<UINT8>(Attributes & 0xFF); }
constexpr UINT8 RegisterAccessWidth(UINT32 Attributes) { return static_cast<UINT8>((Attributes >> 8) & 0xF); }

static_assert(PcieRegisterLocation(0, 31, 0, 0) == 0xF8000);
static_assert(RegisterAttributes(REG_ADDR_PCIE, WIDTH_32) == 0x200);
