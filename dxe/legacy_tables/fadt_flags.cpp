#include "board_policy/board_hooks_dxe.h"
#include "hardware_access.h"

// Where an operating system looks for the ACPI root pointer.
constexpr UINT32 RSDP_SEARCH_FIRST = 0xE0000;
constexpr UINT32 RSDP_SEARCH_LAST = 0xFFFFF;
constexpr UINT32 RSDP_SIGNATURE_LOW = 0x20445352;   // "RSD "
constexpr UINT32 RSDP_SIGNATURE_HIGH = 0x20525450;  // "PTR "
constexpr UINT32 RSDP_REVISION_OFFSET = 15;
constexpr UINT8 RSDP_REVISION_ACPI_20 = 2;  // from here on the pointer holds the XSDT address
constexpr UINT32 RSDP_RSDT_ADDRESS_OFFSET = 16;
constexpr UINT32 RSDP_XSDT_ADDRESS_OFFSET = 24;
constexpr UINT32 ACPI_HEADER_LENGTH_OFFSET = 4;
constexpr UINT32 ACPI_HEADER_SIZE = 36;
constexpr UINT32 FADT_SIGNATURE = 0x50434146;  // "FACP"
constexpr UINT32 FADT_CHECKSUM_OFFSET = 9;
constexpr UINT32 FADT_FLAGS_OFFSET = 112;
// PWR_BUTTON and SLP_BUTTON: both buttons are control-method devices, not fixed features.
constexpr UINT32 FADT_BUTTON_FLAGS = 0x30;
// A FADT's length must reach past its flags, and no FADT revision comes near a page.
constexpr UINT32 FADT_MIN_LENGTH = FADT_FLAGS_OFFSET + 4;
constexpr UINT32 FADT_MAX_LENGTH = 0x1000;
// 16,384 RSDT entries is far beyond any real table list; a longer one has a corrupt length, and
// walking it would read for minutes.
constexpr UINT32 TABLE_LIST_MAX_LENGTH = 0x10000;

// A FADT whose length is corrupt is left alone: patching it would write past its end into whatever
// follows, or sum a run of memory the size of its bogus length.
static VOID PatchFadt(EFI_PHYSICAL_ADDRESS Fadt) {
  const UINT32 DeclaredLength = MmioRead32(Fadt + ACPI_HEADER_LENGTH_OFFSET);
  if (DeclaredLength < FADT_MIN_LENGTH || DeclaredLength > FADT_MAX_LENGTH) {
    return;
  }
  MmioWrite32(Fadt + FADT_FLAGS_OFFSET, MmioRead32(Fadt + FADT_FLAGS_OFFSET) | FADT_BUTTON_FLAGS);
  MmioWrite8(Fadt + FADT_CHECKSUM_OFFSET, 0);
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < DeclaredLength; Index++) {
    Sum = static_cast<UINT8>(Sum + MmioRead8(Fadt + Index));
  }
  MmioWrite8(Fadt + FADT_CHECKSUM_OFFSET, static_cast<UINT8>(0x100 - Sum));
}

// Patches the first FADT among the table's entries of EntrySize bytes (4 in the RSDT, 8 in the XSDT).
static VOID PatchFirstFadt(EFI_PHYSICAL_ADDRESS Table, UINT32 EntrySize) {
  const UINT32 Length = MmioRead32(Table + ACPI_HEADER_LENGTH_OFFSET);
  if (Length > TABLE_LIST_MAX_LENGTH) {
    return;
  }
  const UINT32 Entries = Length < ACPI_HEADER_SIZE ? 0 : (Length - ACPI_HEADER_SIZE) / EntrySize;
  for (UINT32 Index = 0; Index < Entries; Index++) {
    const EFI_PHYSICAL_ADDRESS Entry = Table + ACPI_HEADER_SIZE + Index * EntrySize;
    const EFI_PHYSICAL_ADDRESS Address = EntrySize == 4 ? MmioRead32(Entry) : MmioRead64(Entry);
    if (Address != 0 && MmioRead32(Address) == FADT_SIGNATURE) {
      PatchFadt(Address);
      return;
    }
  }
}

VOID SetFadtButtonFlags() {
  EFI_PHYSICAL_ADDRESS Rsdp = 0;
  for (UINT32 Position = RSDP_SEARCH_FIRST; Position <= RSDP_SEARCH_LAST; Position++) {
    if (MmioRead32(Position) == RSDP_SIGNATURE_LOW && MmioRead32(Position + 4) == RSDP_SIGNATURE_HIGH) {
      Rsdp = Position;
      break;
    }
  }
  if (Rsdp == 0) {
    return;
  }
  const UINT32 Rsdt = MmioRead32(Rsdp + RSDP_RSDT_ADDRESS_OFFSET);
  if (Rsdt != 0) {
    PatchFirstFadt(Rsdt, 4);
  }
  // An ACPI 1.0 pointer is 20 bytes long: what lies where an XSDT address would be is not its own.
  if (MmioRead8(Rsdp + RSDP_REVISION_OFFSET) < RSDP_REVISION_ACPI_20) {
    return;
  }
  const UINT64 Xsdt = MmioRead64(Rsdp + RSDP_XSDT_ADDRESS_OFFSET);
  if (Xsdt != 0) {
    PatchFirstFadt(Xsdt, 8);
  }
}

// Runs at every installation of either boot-start protocol after the entry; the events stay open.
VOID EFIAPI OnBootStarting(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  if (gBoardHooksDxe.SetupData[SETUP_BYTE_BUTTON_FLAGS_OFF] != 0) {
    return;
  }
  SetFadtButtonFlags();
}
