#include "acpi_lookup.h"

#include "hardware_access.h"

namespace {

// EFI_ACPI_20_TABLE_GUID, as the UEFI specification gives it.
constexpr EFI_GUID kAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct CONFIGURATION_TABLE_ENTRY {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

constexpr UINTN kRsdpXsdtAddress = 24;
constexpr UINTN kTableLength = 4;
constexpr UINTN kTableHeaderSize = 36;

BOOLEAN SignatureIs(EFI_PHYSICAL_ADDRESS Table, const CHAR8 *Signature) {
  for (UINTN Index = 0; Index < 4; Index++) {
    if (MmioRead8(Table + Index) != static_cast<UINT8>(Signature[Index])) return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_PHYSICAL_ADDRESS FindAcpiTable(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Signature) {
  const auto *Entries = static_cast<const CONFIGURATION_TABLE_ENTRY *>(SystemTable->ConfigurationTable);
  EFI_PHYSICAL_ADDRESS Rsdp = 0;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&Entries[Index].VendorGuid, &kAcpi20TableGuid)) {
      Rsdp = reinterpret_cast<UINTN>(Entries[Index].VendorTable);
    }
  }
  if (Rsdp == 0) return 0;
  const EFI_PHYSICAL_ADDRESS Xsdt = MmioRead64(Rsdp + kRsdpXsdtAddress);
  if (Xsdt == 0 || !SignatureIs(Xsdt, "XSDT")) return 0;
  const UINT32 Length = MmioRead32(Xsdt + kTableLength);
  for (UINT32 Offset = kTableHeaderSize; Offset + 8 <= Length; Offset += 8) {
    const EFI_PHYSICAL_ADDRESS Table = MmioRead64(Xsdt + Offset);
    if (Table != 0 && SignatureIs(Table, Signature)) return Table;
  }
  return 0;
}
