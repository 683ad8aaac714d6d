/*
 * Fills the EBDA area that ReserveLegacyAreas obtained with a signed table of switch ports, and
 * does nothing while no offset is recorded. WriteSwitchPortTable walks the sockets the IIO
 * topology marks present, and WriteSocketGroup follows bus numbers from each root port to the
 * switch's internal bus. The header's count and length follow the groups, and the checksum comes
 * last because it covers them all.
 */
#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "hardware_access.h"
#include "iio_topology_protocol.h"
#include "pci_registers.h"

static VOID WriteBytes(EFI_PHYSICAL_ADDRESS Address, const CHAR8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    MmioWrite8(Address + Index, static_cast<UINT8>(Bytes[Index]));
  }
}

// Writes the socket's group of 24 entries at Entries and returns TRUE when the board's switch hangs
// below the socket's root port.
static BOOLEAN WriteSocketGroup(UINT32 SocketBus, EFI_PHYSICAL_ADDRESS Entries) {
  // All ones means no device answers here, so a secondary bus number read from it would be
  // meaningless.
  if (MmioRead32(PciServiceAddress(SocketBus, 0, 0, PCI_VENDOR_ID_OFFSET)) == 0xFFFFFFFF) {
    return FALSE;
  }
  const UINT32 UpstreamBus = MmioRead8(PciServiceAddress(SocketBus, 0, 0, PCI_SECONDARY_BUS_OFFSET));
  if (MmioRead32(PciServiceAddress(UpstreamBus, 0, 0, PCI_VENDOR_ID_OFFSET)) != BOARD_SWITCH_ID) {
    return FALSE;
  }
  const UINT32 InternalBus = MmioRead8(PciServiceAddress(UpstreamBus, 0, 0, PCI_SECONDARY_BUS_OFFSET));
  for (UINT32 Device = 0; Device < SWITCH_PORT_GROUP_SIZE; Device++) {
    const BOOLEAN Port = MmioRead32(PciServiceAddress(InternalBus, Device, 0, PCI_VENDOR_ID_OFFSET)) == BOARD_SWITCH_ID;
    // An entry packs bus, device and function 0: bus 5, device 3 gives 5 * 256 + 3 * 8 = 0x518.
    MmioWrite16(Entries + 2 * Device, Port ? static_cast<UINT16>(InternalBus * 256 + Device * 8) : SWITCH_PORT_ABSENT);
  }
  return TRUE;
}

// Without the IIO topology there are no sockets to look below: the table is written with no groups,
// which tells a reader that no switch was found.
VOID WriteSwitchPortTable() {
  if (gBoardHooksDxe.SwitchPortTableOffset == EBDA_OFFSET_UNSET) {
    return;
  }
  VOID *Interface = nullptr;
  const UINT8 *Topology = nullptr;
  if (!EFI_ERROR(gBoardHooksDxe.BootServices->LocateProtocol(&gIioTopologyProtocolGuid, nullptr, &Interface)) &&
      Interface != nullptr) {
    Topology = static_cast<IIO_TOPOLOGY_PROTOCOL *>(Interface)->TopologyData;
  }

  const EFI_PHYSICAL_ADDRESS Table = EbdaAddress(gBoardHooksDxe.SwitchPortTableOffset);
  WriteBytes(Table, SWITCH_PORT_TABLE_SIGNATURE, sizeof(SWITCH_PORT_TABLE_SIGNATURE));
  MmioWrite8(Table + BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Revision), SWITCH_PORT_TABLE_REVISION);

  UINT32 Count = 0;
  for (UINTN Socket = 0; Topology != nullptr && Socket < SWITCH_PORT_TABLE_MAX_SOCKETS; Socket++) {
    if (Topology[IioSocketPresentOffset(Socket)] == 0) {
      continue;
    }
    const EFI_PHYSICAL_ADDRESS Entries = Table + sizeof(SWITCH_PORT_TABLE_HEADER) + 2 * Count;
    // A socket without the switch leaves Count alone, so the next group takes its place: groups
    // stay packed, 48 bytes each, and their position does not tell the socket number.
    if (WriteSocketGroup(Topology[IioSocketStackBusOffset(Socket)], Entries)) {
      Count += SWITCH_PORT_GROUP_SIZE;
    }
  }

  const UINT32 Length = sizeof(SWITCH_PORT_TABLE_HEADER) + 2 * Count;
  MmioWrite32(Table + BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Count), Count);
  MmioWrite32(Table + BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Length), Length);

  const EFI_PHYSICAL_ADDRESS Checksum = Table + BOARD_OFFSET_OF(SWITCH_PORT_TABLE_HEADER, Checksum);
  // A rewrite would otherwise add the previous checksum into the new sum.
  MmioWrite8(Checksum, 0);
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    Sum = static_cast<UINT8>(Sum + MmioRead8(Table + Index));
  }
  // Makes all Length bytes add up to 0 modulo 256; a Sum of 0 gives 0x100, which the cast cuts to
  // 0.
  MmioWrite8(Checksum, static_cast<UINT8>(0x100 - Sum));
}
