#include "board_policy/board_hooks_dxe.h"
#include "board_tokens.h"
#include "hardware_access.h"
#include "pci_registers.h"

// The onboard LAN controller keeps each port's MAC address in its BAR 0 register space.
constexpr UINT32 LAN_MAC_LOW_OFFSET = 0x1E4440;   // bytes 0 to 3
constexpr UINT32 LAN_MAC_HIGH_OFFSET = 0x1E44C0;  // bytes 4 and 5
constexpr UINT32 LAN_SECONDARY_FUNCTIONS = 3;
constexpr UINT8 LAN_SECONDARY_COUNT = 3;
constexpr UINTN PRIMARY_COUNT_OFFSET = 3;
constexpr UINTN PRIMARY_MAC_OFFSET = 4;
constexpr UINTN SECONDARY_RECORD_SIZE = 19;
constexpr UINTN MAC_ADDRESS_SIZE = 6;

static BOOLEAN FunctionAnswers(UINT32 Bus, UINT32 Function) {
  return MmioRead32(PciServiceAddress(Bus, 0, Function, PCI_VENDOR_ID_OFFSET)) != 0xFFFFFFFF;
}

// A function with neither memory decode nor bus mastering gets both; one with either is left alone.
static VOID EnableDecode(UINT32 Bus, UINT32 Function) {
  const EFI_PHYSICAL_ADDRESS Command = PciServiceAddress(Bus, 0, Function, PCI_COMMAND_OFFSET);
  const UINT16 Value = MmioRead16(Command);
  if ((Value & (PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER)) == 0) {
    MmioWrite16(Command, static_cast<UINT16>(Value | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER));
  }
}

// The base of the function's register space, from BAR 0 and, for a 64-bit BAR, BAR 1 above it.
// 0 when BAR 0 decodes no memory of its own: unassigned, or an I/O BAR.
static EFI_PHYSICAL_ADDRESS RegisterBase(UINT32 Bus, UINT32 Function) {
  const UINT32 Low = MmioRead32(PciServiceAddress(Bus, 0, Function, PCI_BAR0_OFFSET));
  if ((Low & PCI_BAR_IO_SPACE) != 0) {
    return 0;
  }
  EFI_PHYSICAL_ADDRESS Base = Low & PCI_BAR_MEMORY_ADDRESS_MASK;
  if ((Low & PCI_BAR_MEMORY_TYPE_MASK) == PCI_BAR_MEMORY_TYPE_64) {
    Base |= static_cast<EFI_PHYSICAL_ADDRESS>(MmioRead32(PciServiceAddress(Bus, 0, Function, PCI_BAR1_OFFSET))) << 32;
  }
  return Base;
}

// The address comes out of device registers, so each half is one read of its width (the base
// register read again for each), stored in memory order.
static VOID CopyMacAddress(UINT32 Bus, UINT32 Function, UINT8 *Destination) {
  const UINT32 Low = MmioRead32(RegisterBase(Bus, Function) + LAN_MAC_LOW_OFFSET);
  const UINT16 High = MmioRead16(RegisterBase(Bus, Function) + LAN_MAC_HIGH_OFFSET);
  for (UINTN Index = 0; Index < 4; Index++) {
    Destination[Index] = static_cast<UINT8>(Low >> (8 * Index));
  }
  Destination[4] = static_cast<UINT8>(High);
  Destination[5] = static_cast<UINT8>(High >> 8);
}

// A function that answers and whose BAR 0 places its registers in memory: switched to decode them,
// then its address copied. One without such a BAR is left as it is and gives no address.
static BOOLEAN ReadFunctionMac(UINT32 Bus, UINT32 Function, UINT8 *Destination) {
  if (!FunctionAnswers(Bus, Function) || RegisterBase(Bus, Function) == 0) {
    return FALSE;
  }
  EnableDecode(Bus, Function);
  CopyMacAddress(Bus, Function, Destination);
  return TRUE;
}

// Slot 4 of the hook table: function 0's address into the first record, functions 1 to 3 into the
// second. The controller is device 0 on the highest bus below the LAN root port where one answers.
EFI_STATUS EFIAPI GetOnboardLanMacAddresses(VOID *PrimaryLanMacRecord, VOID *SecondaryLanMacList) {
  UINT8 *Primary = static_cast<UINT8 *>(PrimaryLanMacRecord);
  UINT8 *Secondary = static_cast<UINT8 *>(SecondaryLanMacList);
  const UINT16 RootPort = ResolveDeviceLocation(GetBoardToken32(TOKEN_LAN_ROOT_PORT));
  const UINT32 PortBus = RootPort >> 8;
  const UINT32 PortDevice = (RootPort >> 3) & 0x1F;
  const UINT32 PortFunction = RootPort & 0x7;
  UINT32 Bus = MmioRead8(PciServiceAddress(PortBus, PortDevice, PortFunction, PCI_SUBORDINATE_BUS_OFFSET));
  const UINT32 SecondaryBus = MmioRead8(PciServiceAddress(PortBus, PortDevice, PortFunction, PCI_SECONDARY_BUS_OFFSET));
  while (Bus > SecondaryBus) {
    if (MmioRead8(PciServiceAddress(Bus, 0, 0, PCI_VENDOR_ID_OFFSET)) != 0xFF) {
      break;
    }
    Bus--;
  }

  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  BootServices->SetMem(Primary + PRIMARY_COUNT_OFFSET, 1 + MAC_ADDRESS_SIZE, 0);
  if (ReadFunctionMac(Bus, 0, Primary + PRIMARY_MAC_OFFSET)) {
    Primary[PRIMARY_COUNT_OFFSET] = 1;
  }

  BootServices->SetMem(Secondary, SECONDARY_RECORD_SIZE, 0);
  Secondary[0] = LAN_SECONDARY_COUNT;
  for (UINT32 Function = 1; Function <= LAN_SECONDARY_FUNCTIONS; Function++) {
    ReadFunctionMac(Bus, Function, Secondary + 1 + MAC_ADDRESS_SIZE * (Function - 1));
  }
  return EFI_SUCCESS;
}
