/*
 * Tells which PCH the board carries from the LPC bridge's device id, and which board variant it is
 * from strap pads read through the sideband window. A strap read passes through nearly all of it:
 * the pad's chipset code must fit the PCH series, its group must be in the table and the host must
 * own it. The two classifications share gBoardHooksPei with the rest of the module.
 */
#include "board_hooks_pei.h"
#include "hardware_access.h"
#include "pch_gpio.h"
#include "pci_registers.h"

constexpr UINT32 PCH_SERIES_SERVER = 1;
constexpr UINT32 PCH_SERIES_SECOND_FAMILY = 2;
constexpr UINT32 PCH_SERIES_OTHER = 3;
constexpr UINT32 SERVER_PCH_YES = 1;
constexpr UINT32 SERVER_PCH_NO = 2;
constexpr UINT32 PCI_LEGACY_CONFIG_ADDRESS = 0xCF8;
constexpr UINT32 PCI_LEGACY_CONFIG_DATA = 0xCFC;
constexpr UINT32 LPC_LEGACY_CONFIG_ADDRESS = 0x8000F800;  // enable, bus 0, device 31, function 0, register 0

static BOOLEAN IsServerPchDevice(UINT16 DeviceId) {
  return (DeviceId >= 0xA1C0 && DeviceId <= 0xA1CF) || (DeviceId >= 0xA240 && DeviceId <= 0xA24F);
}

static BOOLEAN IsSecondFamilyDevice(UINT16 DeviceId) {
  return DeviceId == 0x9D40 || DeviceId == 0x9D41 || DeviceId == 0x9D42 || DeviceId == 0x9D43 || DeviceId == 0x9D46 ||
         DeviceId == 0x9D48;
}

// The LPC bridge's device id, through the register-access service.
static UINT16 ReadLpcDeviceId() {
  REGISTER_ADDRESS Lpc = {PcieRegisterLocation(0, 31, 0, 0), 0, RegisterAttributes(REG_ADDR_PCIE, WIDTH_32), 0};
  // The service only supplies the address of register 0; the id is then fetched by a 16-bit read
  // at its own offset.
  return MmioRead16(GetRegisterAddress(&Lpc) + PCI_DEVICE_ID_OFFSET);
}

UINT32 GetPchSeries() {
  // An unrecognised device also stores 3, so its id is read again at each call, while 1 and 2 are
  // answered from the state. The field has to start at 3: a zero would be returned as if it were a
  // series.
  if (gBoardHooksPei.PchSeries != PCH_SERIES_OTHER) {
    return gBoardHooksPei.PchSeries;
  }
  const UINT16 DeviceId = ReadLpcDeviceId();
  gBoardHooksPei.PchSeries = IsServerPchDevice(DeviceId)      ? PCH_SERIES_SERVER
                             : IsSecondFamilyDevice(DeviceId) ? PCH_SERIES_SECOND_FAMILY
                                                              : PCH_SERIES_OTHER;
  return gBoardHooksPei.PchSeries;
}

UINT32 IsServerPch() {
  // Same scheme with 2 as the mark: only a yes is final, a no is checked again.
  if (gBoardHooksPei.ServerPch != SERVER_PCH_NO) {
    return gBoardHooksPei.ServerPch;
  }
  gBoardHooksPei.ServerPch = IsServerPchDevice(ReadLpcDeviceId()) ? SERVER_PCH_YES : SERVER_PCH_NO;
  return gBoardHooksPei.ServerPch;
}

// Only the server PCH's groups are known; another family has no table.
static UINT32 GpioGroupCount() { return IsServerPch() == SERVER_PCH_YES ? PCH_GPIO_GROUP_COUNT : 0; }

static UINT32 ReadSideband(UINT8 PortId, UINT32 Offset) {
  return MmioRead32(PCH_SIDEBAND_WINDOW_BASE + static_cast<UINT32>(PortId) * PCH_SIDEBAND_PORT_SIZE + (Offset & 0xFFFF));
}

// The pad's group, or null when the group or the pad number is out of the known table's range.
static const PCH_GPIO_GROUP_LAYOUT *PadGroup(UINT32 Pad) {
  const UINT32 Group = GpioPadGroup(Pad);
  // The group is tested first because it indexes the table. On a PCH that is not the server one
  // the count is 0, so no pad gets as far as the table.
  if (Group >= GpioGroupCount() || GpioPadNumber(Pad) >= PCH_GPIO_GROUPS[Group].PadCount) {
    return nullptr;
  }
  return &PCH_GPIO_GROUPS[Group];
}

EFI_STATUS ReadGpioPadOwner(UINT32 Pad, UINT32 *Owner) {
  const PCH_GPIO_GROUP_LAYOUT *Layout = PadGroup(Pad);
  if (Layout == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Number = GpioPadNumber(Pad);
  // The division drops the remainder before the multiplication by 4, so pads that share a 32-bit
  // register get the same offset; the remainder then picks the pad's bits within it.
  const UINT32 Register =
      ReadSideband(Layout->PortId, Layout->OwnershipOffset + Number / PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER * 4);
  *Owner = (Register >> (Number % PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER * PCH_GPIO_OWNERSHIP_BITS_PER_PAD)) &
           PCH_GPIO_OWNER_MASK;
  return EFI_SUCCESS;
}

EFI_STATUS ReadGpioPadInput(UINT32 Pad, UINT32 *Input) {
  const UINT32 Series = GetPchSeries();
  const UINT32 Code = GpioPadChipsetCode(Pad);
  // A second-family pad with code 2 passes this test but still ends in EFI_INVALID_PARAMETER, as
  // PadGroup knows no groups for that PCH.
  const BOOLEAN Fits = (Series == PCH_SERIES_SERVER && Code == 1) || (Series == PCH_SERIES_SECOND_FAMILY && Code == 2);
  if (!Fits) {
    return EFI_UNSUPPORTED;
  }
  const PCH_GPIO_GROUP_LAYOUT *Layout = PadGroup(Pad);
  if (Layout == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Owner = 0;
  // Input is written only on success, so a caller's preset value survives each refusal.
  if (EFI_ERROR(ReadGpioPadOwner(Pad, &Owner)) || Owner != PCH_GPIO_OWNER_HOST) {
    return EFI_UNSUPPORTED;
  }
  *Input = ReadSideband(Layout->PortId, Layout->ConfigurationOffset + GpioPadNumber(Pad) * PCH_GPIO_CONFIGURATION_STRIDE) &
           PCH_GPIO_CONFIGURATION_INPUT;
  return EFI_SUCCESS;
}

BOOLEAN IsSplitIoModuleVariant() {
  UINT32 Strap = 0;
  // Halving brings the masked input down to bit 0 and the shift puts it at the pad's place: the
  // pads at offsets 1 and 2 high and the others low give 2 + 4 = 6, a split variant. Where no pad
  // can be read, the strap is 0 and the answer FALSE.
  for (UINT32 Bit = 0; Bit < BOARD_STRAP_PAD_COUNT; Bit++) {
    const UINT32 Pad = PCH_GPIO_CHIPSET_CODE_SERVER << 24 | BOARD_STRAP_GROUP << 16 | (BOARD_STRAP_FIRST_PAD + Bit);
    UINT32 Input = 0;  // a pad that cannot be read counts as low
    ReadGpioPadInput(Pad, &Input);
    Strap |= (Input / 2) << Bit;
  }
  return Strap == 6 || Strap == 7 || Strap == 9 || Strap == 10 || Strap == 12;
}

// Around the register-access service, through the legacy configuration ports; not remembered.
UINT32 ReadLpcIdLegacy() {
  // The two accesses belong together: the first selects the register that the second returns.
  IoWrite32(PCI_LEGACY_CONFIG_ADDRESS, LPC_LEGACY_CONFIG_ADDRESS);
  return IoRead32(PCI_LEGACY_CONFIG_DATA);
}
