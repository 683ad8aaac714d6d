#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "hardware_access.h"
#include "iio_topology_protocol.h"
#include "pci_registers.h"

constexpr UINT16 VENDOR_BOARD_SWITCH = 0x11F8;
// A hot-plug controller finishes every command within a second; poll it in steps of 100 us.
constexpr UINTN HOT_PLUG_COMMAND_LIMIT_US = 1000000;
constexpr UINTN HOT_PLUG_COMMAND_POLL_US = 100;
// Slot Capabilities read as its upper half, where No Command Completed Support is bit 2.
constexpr UINT16 SLOT_CAP_HIGH_NO_COMMAND_COMPLETED = static_cast<UINT16>(PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED >> 16);

// The AER errors that the board keeps from being reported.
constexpr UINT32 AER_UNCORRECTABLE_MASKED = 0x3FF030;
constexpr UINT32 AER_CORRECTABLE_MASKED = 0x31C1;
// 960 headers of 4 bytes fill the extended space, so a longer chain has looped.
constexpr UINTN EXTENDED_CAPABILITY_CHAIN_LIMIT = 960;

// Error escalation enables of the IIO root ports' error control register.
constexpr UINT32 IIO_ERROR_CONTROL_ESCALATION = 0x0000000E;
constexpr UINT32 VMD_DEVICE = 5;
constexpr UINT32 VMD_FUNCTION = 5;
constexpr UINT32 HUB_ROOT_PORT_DEVICE = 28;

static BOOLEAN BusVisited(UINT32 Bus) { return (gBoardHooksDxe.QuiesceVisitedBuses[Bus / 8] >> (Bus % 8)) & 1; }

static VOID MarkBusVisited(UINT32 Bus) {
  gBoardHooksDxe.QuiesceVisitedBuses[Bus / 8] = static_cast<UINT8>(gBoardHooksDxe.QuiesceVisitedBuses[Bus / 8] | (1U << (Bus % 8)));
}

// Walks the extended capability list for AER. A chain that points back below 0x100, off a dword
// boundary or round in a loop ends without a find.
static BOOLEAN FindAerCapability(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 *Offset) {
  UINT32 Next = PCI_EXTENDED_CAPABILITIES_START;
  for (UINTN Step = 0; Step < EXTENDED_CAPABILITY_CHAIN_LIMIT; Step++) {
    const UINT32 Header = MmioRead32(PciConfigAddress(Base, Bus, Device, Function, Next));
    if ((Header & 0xFFFF) == PCI_EXTENDED_CAPABILITY_ID_AER) {
      *Offset = Next;
      return TRUE;
    }
    Next = Header >> 20;
    if (Next < PCI_EXTENDED_CAPABILITIES_START || (Next & 0x3) != 0) {
      return FALSE;
    }
  }
  return FALSE;
}

static VOID ClearBits16(EFI_PHYSICAL_ADDRESS Address, UINT16 Bits) {
  MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) & ~Bits));
}

static VOID SetBits16(EFI_PHYSICAL_ADDRESS Address, UINT16 Bits) {
  MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) | Bits));
}

// Writing 1 to Command Completed alone clears it and leaves the other status bits as they are.
static VOID ClearCommandCompleted(EFI_PHYSICAL_ADDRESS SlotStatus) { MmioWrite16(SlotStatus, PCIE_SLOT_STATUS_COMMAND_COMPLETED); }

static VOID WaitForSlotCommand(EFI_PHYSICAL_ADDRESS SlotStatus) {
  for (UINTN Waited = 0; Waited < HOT_PLUG_COMMAND_LIMIT_US; Waited += HOT_PLUG_COMMAND_POLL_US) {
    if ((MmioRead16(SlotStatus) & PCIE_SLOT_STATUS_COMMAND_COMPLETED) != 0) {
      break;
    }
    gBoardHooksDxe.BootServices->Stall(HOT_PLUG_COMMAND_POLL_US);
  }
  ClearCommandCompleted(SlotStatus);
}

// A trained link with an unlit indicator gets it switched on; an empty, powered hot-plug slot
// without a link gets its power switched off. Everything is read before anything is written.
static VOID ApplySlotPowerPolicy(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 Capability) {
  const UINT16 LinkWidth = (MmioRead16(PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_LINK_STATUS_OFFSET)) & PCIE_LINK_STATUS_WIDTH_MASK) >> PCIE_LINK_STATUS_WIDTH_SHIFT;
  const UINT16 SlotCapabilities = MmioRead16(PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_SLOT_CAPABILITIES_OFFSET));
  const EFI_PHYSICAL_ADDRESS SlotControl = PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_SLOT_CONTROL_OFFSET);
  const UINT16 Control = MmioRead16(SlotControl);
  const EFI_PHYSICAL_ADDRESS SlotStatusAddress = PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_SLOT_STATUS_OFFSET);
  const UINT16 SlotStatus = MmioRead16(SlotStatusAddress);

  const BOOLEAN CardPresent = (SlotStatus & PCIE_SLOT_STATUS_PRESENCE) != 0;
  if (LinkWidth == 0) {
    if ((SlotCapabilities & PCIE_SLOT_CAPABILITIES_POWER_CONTROLLER) != 0 && (Control & PCIE_SLOT_CONTROL_POWER_OFF) == 0 &&
        (SlotCapabilities & PCIE_SLOT_CAPABILITIES_HOT_PLUG_CAPABLE) != 0 && !CardPresent) {
      SetBits16(SlotControl, PCIE_SLOT_CONTROL_POWER_OFF);
    }
    return;
  }
  if (CardPresent && (SlotCapabilities & PCIE_SLOT_CAPABILITIES_POWER_INDICATOR) != 0 &&
      ((Control & PCIE_SLOT_CONTROL_INDICATOR_MASK) >> PCIE_SLOT_CONTROL_INDICATOR_SHIFT) == PCIE_INDICATOR_OFF) {
    // Each write is a hot-plug command. A slot that reports Command Completed must finish the first
    // before it is given the second; one that does not takes them back to back.
    const BOOLEAN CommandCompleted =
        (MmioRead16(PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_SLOT_CAPABILITIES_HIGH_OFFSET)) &
         SLOT_CAP_HIGH_NO_COMMAND_COMPLETED) == 0;
    if (CommandCompleted) {
      ClearCommandCompleted(SlotStatusAddress);
    }
    ClearBits16(SlotControl, PCIE_SLOT_CONTROL_INDICATOR_MASK);
    if (CommandCompleted) {
      WaitForSlotCommand(SlotStatusAddress);
    }
    SetBits16(SlotControl, PCIE_INDICATOR_ON << PCIE_SLOT_CONTROL_INDICATOR_SHIFT);
  }
}

static VOID QuiesceFunction(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function);

// Every function of every device on the bus below a bridge. A secondary bus that is 0, not above
// the bridge's own bus, or already walked would lead back onto buses this walk has seen.
static VOID QuiesceSecondaryBus(UINT64 Base, UINT32 BridgeBus, UINT32 SecondaryBus) {
  if (SecondaryBus == 0 || SecondaryBus <= BridgeBus || BusVisited(SecondaryBus)) {
    return;
  }
  MarkBusVisited(SecondaryBus);
  for (UINT32 Device = 0; Device < 32; Device++) {
    for (UINT32 Function = 0; Function < 8; Function++) {
      QuiesceFunction(Base, SecondaryBus, Device, Function);
    }
  }
}

static VOID QuiesceFunction(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function) {
  const EFI_PHYSICAL_ADDRESS Identifier = PciConfigAddress(Base, Bus, Device, Function, PCI_VENDOR_ID_OFFSET);
  if (MmioRead32(Identifier) == 0xFFFFFFFF) {
    return;
  }

  // Writing the status half back as read clears whatever error bits it holds.
  const EFI_PHYSICAL_ADDRESS CommandStatus = PciConfigAddress(Base, Bus, Device, Function, PCI_COMMAND_OFFSET);
  MmioWrite32(CommandStatus, MmioRead32(CommandStatus) & ~static_cast<UINT32>(PCI_COMMAND_PARITY_ERROR_RESPONSE | PCI_COMMAND_SERR_ENABLE));

  const UINT8 Capability = FindPciExpressCapability(Base, Bus, Device, Function);
  if (Capability != PCI_CAPABILITY_NONE) {
    ClearBits16(PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_DEVICE_CONTROL_OFFSET), PCIE_DEVICE_CONTROL_ERROR_REPORTING);
    ClearBits16(PciConfigAddress(Base, Bus, Device, Function, Capability + PCIE_ROOT_CONTROL_OFFSET), PCIE_ROOT_CONTROL_SYSTEM_ERROR);
  }

  UINT32 Aer = 0;
  if (MmioRead32(Identifier) != 0xFFFFFFFF && FindAerCapability(Base, Bus, Device, Function, &Aer)) {
    const EFI_PHYSICAL_ADDRESS CorrectableMask = PciConfigAddress(Base, Bus, Device, Function, Aer + AER_CORRECTABLE_MASK_OFFSET);
    MmioWrite32(CorrectableMask, MmioRead32(CorrectableMask) | AER_CORRECTABLE_MASKED);
    const EFI_PHYSICAL_ADDRESS UncorrectableMask = PciConfigAddress(Base, Bus, Device, Function, Aer + AER_UNCORRECTABLE_MASK_OFFSET);
    MmioWrite32(UncorrectableMask, MmioRead32(UncorrectableMask) | AER_UNCORRECTABLE_MASKED);
    const EFI_PHYSICAL_ADDRESS RootCommand = PciConfigAddress(Base, Bus, Device, Function, Aer + AER_ROOT_ERROR_COMMAND_OFFSET);
    MmioWrite32(RootCommand, MmioRead32(RootCommand) & ~AER_ROOT_ERROR_COMMAND_REPORTING);
    const EFI_PHYSICAL_ADDRESS RootStatus = PciConfigAddress(Base, Bus, Device, Function, Aer + AER_ROOT_ERROR_STATUS_OFFSET);
    MmioWrite32(RootStatus, MmioRead32(RootStatus));
  }

  if (MmioRead16(PciConfigAddress(Base, Bus, Device, Function, PCI_SUB_CLASS_OFFSET)) != PCI_CLASS_BRIDGE_PCI) {
    return;
  }
  const EFI_PHYSICAL_ADDRESS BridgeControl = PciConfigAddress(Base, Bus, Device, Function, PCI_BRIDGE_CONTROL_OFFSET);
  MmioWrite8(BridgeControl, static_cast<UINT8>(MmioRead8(BridgeControl) & ~(PCI_BRIDGE_CONTROL_PARITY_ERROR_RESPONSE | PCI_BRIDGE_CONTROL_SERR_ENABLE)));

  // A switch port without a PCI Express capability has no slot registers to apply the policy to.
  if (MmioRead16(Identifier) == VENDOR_BOARD_SWITCH && Capability != PCI_CAPABILITY_NONE) {
    ApplySlotPowerPolicy(Base, Bus, Device, Function, Capability);
  }

  QuiesceSecondaryBus(Base, Bus, MmioRead8(PciConfigAddress(Base, Bus, Device, Function, PCI_SECONDARY_BUS_OFFSET)));
}

VOID QuiesceDeviceTree(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function) {
  for (UINTN Index = 0; Index < sizeof(gBoardHooksDxe.QuiesceVisitedBuses); Index++) {
    gBoardHooksDxe.QuiesceVisitedBuses[Index] = 0;
  }
  MarkBusVisited(Bus);
  QuiesceFunction(Base, Bus, Device, Function);
}

static VOID ClearStackPortErrorControl(UINT64 Base, UINT32 Bus) {
  const EFI_PHYSICAL_ADDRESS Address = PciConfigAddress(Base, Bus, 0, 0, IIO_ERROR_CONTROL_OFFSET);
  MmioWrite32(Address, MmioRead32(Address) & ~IIO_ERROR_CONTROL_ESCALATION);
}

// The stack's ports are hidden behind its VMD: open the VMD's configuration window for the walk
// and leave its memory decode as it was found.
static VOID QuiesceBehindVmd(UINT32 StackBus) {
  const EFI_PHYSICAL_ADDRESS Command = PciConfigAddress(0, StackBus, VMD_DEVICE, VMD_FUNCTION, PCI_COMMAND_OFFSET);
  const BOOLEAN WasDecoding = (MmioRead16(Command) & PCI_COMMAND_MEMORY_SPACE) != 0;
  SetBits16(Command, PCI_COMMAND_MEMORY_SPACE);

  const UINT32 High = MmioRead32(PciConfigAddress(0, StackBus, VMD_DEVICE, VMD_FUNCTION, PCI_BAR1_OFFSET));
  const UINT32 Low = MmioRead32(PciConfigAddress(0, StackBus, VMD_DEVICE, VMD_FUNCTION, PCI_BAR0_OFFSET));
  const UINT64 Window = ((static_cast<UINT64>(High) << 32) | Low) & ~static_cast<UINT64>(0xF);

  QuiesceDeviceTree(Window, 0, 0, 0);
  ClearStackPortErrorControl(Window, 0);
  if (!WasDecoding) {
    ClearBits16(Command, PCI_COMMAND_MEMORY_SPACE);
  }
}

VOID QuiescePcieErrorReporting() {
  QuiesceDeviceTree(0, 0, HUB_ROOT_PORT_DEVICE, 0);

  // Without the silicon's topology there are no stacks to walk; the hub's port is all there is.
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBoardHooksDxe.BootServices->LocateProtocol(&gIioTopologyProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    return;
  }
  const UINT8 *Topology = static_cast<IIO_TOPOLOGY_PROTOCOL *>(Interface)->TopologyData;
  if (Topology == nullptr) {
    return;
  }

  for (UINTN Socket = 0; Socket < IIO_MAX_SOCKETS; Socket++) {
    if (Topology[IioSocketPresentOffset(Socket)] == 0) {
      continue;
    }
    const UINT32 StackBus = Topology[IioSocketStackBusOffset(Socket)];
    if (MmioRead32(PciConfigAddress(0, StackBus, 0, 0, PCI_VENDOR_ID_OFFSET)) != 0xFFFFFFFF) {
      QuiesceDeviceTree(0, StackBus, 0, 0);
      ClearStackPortErrorControl(0, StackBus);
    } else if (MmioRead32(PciConfigAddress(0, StackBus, VMD_DEVICE, VMD_FUNCTION, PCI_VENDOR_ID_OFFSET)) != 0xFFFFFFFF) {
      QuiesceBehindVmd(StackBus);
    }
  }
}
