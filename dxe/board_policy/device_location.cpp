#include "board_policy/board_hooks_dxe.h"
#include "board_tokens.h"
#include "hardware_access.h"
#include "pci_registers.h"

// SocketBusToken of socket fields 1 to 4.
static const UINTN mSocketBusTokens[TOKEN_SOCKET_BUS_COUNT] = {TOKEN_SOCKET0_BUS, TOKEN_SOCKET0_BUS + 1,
                                                               TOKEN_SOCKET0_BUS + 2, TOKEN_SOCKET0_BUS + 3};

constexpr UINT32 SOCKET_BUS_REMAP_FLAG_BIT = 56;
constexpr UINT32 SOCKET_BUS_SWAP_SELECTOR_BYTE = 6;
constexpr UINT32 SOCKET_BUS_REMAP_BYTE = 3;
constexpr UINT64 SOCKET_BUS_SWAP_BELOW = 4;
constexpr UINT32 MAX_STACK = 5;

// On remapped stack-1 locations, the board's wiring swaps device 0 with 2 and 1 with 3 (function 0
// at bus offset 0 only).
static UINT16 SwapStackOneDevice(UINT16 Low) {
  switch (Low) {
    case 0x0000: return 0x0010;
    case 0x0010: return 0x0000;
    case 0x0008: return 0x0018;
    case 0x0018: return 0x0008;
    default: return Low;
  }
}

UINT16 ResolveDeviceLocation(UINT32 Location) {
  const UINT32 Socket = (Location >> 20) & 0xF;
  const UINT32 Stack = (Location >> 16) & 0xF;
  UINT16 Low = static_cast<UINT16>(Location & 0xFFFF);
  if (Socket < 1 || Socket > TOKEN_SOCKET_BUS_COUNT || Stack > MAX_STACK) {
    return Low;
  }

  const UINT64 SocketBus = GetBoardToken64(mSocketBusTokens[Socket - 1]);
  UINT8 BaseBus = 0;
  if (((SocketBus >> SOCKET_BUS_REMAP_FLAG_BIT) & 1) != 0 && Stack == 1) {
    BaseBus = static_cast<UINT8>(SocketBus >> (8 * SOCKET_BUS_REMAP_BYTE));
    if (((SocketBus >> (8 * SOCKET_BUS_SWAP_SELECTOR_BYTE)) & 0xFF) < SOCKET_BUS_SWAP_BELOW) {
      Low = SwapStackOneDevice(Low);
    }
  } else {
    BaseBus = static_cast<UINT8>(SocketBus >> (8 * Stack));
  }
  return static_cast<UINT16>(BaseBus * 256 + Low);
}

EFI_PHYSICAL_ADDRESS PciServiceAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  REGISTER_ADDRESS Address;
  Address.Location = PcieRegisterLocation(Bus, Device, Function, Offset);
  Address.Selector = 0;
  Address.Attributes = RegisterAttributes(REG_ADDR_PCIE, WIDTH_32);
  Address.Host = 0;
  return gBoardHooksDxe.RegisterAccess->GetRegisterAddress(&Address);
}

// Base 0: through the register-access service. Otherwise an ECAM-style window (a VMD domain); the
// fields are not masked, so callers pass values in range.
EFI_PHYSICAL_ADDRESS PciConfigAddress(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  if (Base == 0) {
    return PciServiceAddress(Bus, Device, Function, Offset);
  }
  return Base + static_cast<UINT32>(Bus << 20) + static_cast<UINT32>(Device << 15) +
         static_cast<UINT32>(Function << 12) + Offset;
}

// 48 entries fill the 192 bytes after the header, so a longer chain has looped.
constexpr UINTN PCI_CAPABILITY_CHAIN_LIMIT = 48;

UINT8 FindPciExpressCapability(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function) {
  if (MmioRead32(PciConfigAddress(Base, Bus, Device, Function, PCI_VENDOR_ID_OFFSET)) == 0xFFFFFFFF) {
    return PCI_CAPABILITY_NONE;
  }
  if ((MmioRead8(PciConfigAddress(Base, Bus, Device, Function, PCI_STATUS_OFFSET)) & PCI_STATUS_CAPABILITIES_LIST) == 0) {
    return PCI_CAPABILITY_NONE;
  }
  UINT8 Pointer = MmioRead8(PciConfigAddress(Base, Bus, Device, Function, PCI_CAPABILITIES_POINTER_OFFSET));
  for (UINTN Step = 0; Step < PCI_CAPABILITY_CHAIN_LIMIT; Step++) {
    if (Pointer == 0) {
      return PCI_CAPABILITY_NONE;
    }
    if (MmioRead8(PciConfigAddress(Base, Bus, Device, Function, Pointer)) == PCI_CAPABILITY_ID_PCI_EXPRESS) {
      return Pointer;
    }
    Pointer = MmioRead8(PciConfigAddress(Base, Bus, Device, Function, Pointer + 1U));
  }
  return PCI_CAPABILITY_NONE;
}
