#include "acpi_lookup.h"

#include "debug_console.h"
#include "hardware_access.h"
#include "platform_services.h"

namespace {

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

EFI_PHYSICAL_ADDRESS FindConfigurationTable(const EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID *Guid) {
  const auto *Entries = static_cast<const CONFIGURATION_TABLE_ENTRY *>(SystemTable->ConfigurationTable);
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&Entries[Index].VendorGuid, Guid)) return reinterpret_cast<UINTN>(Entries[Index].VendorTable);
  }
  return 0;
}

EFI_PHYSICAL_ADDRESS FindAcpiTable(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Signature) {
  const EFI_PHYSICAL_ADDRESS Rsdp = FindConfigurationTable(SystemTable, &gAcpi20TableGuid);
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

namespace {

// MCFG: the header, 8 reserved bytes, then 16-byte allocations (base, segment, start and end bus).
constexpr UINTN kMcfgAllocations = 44;
constexpr UINTN kMcfgAllocationSize = 16;

}  // namespace

BOOLEAN FindPciExpressWindow(const EFI_SYSTEM_TABLE *SystemTable, PCI_EXPRESS_WINDOW *Window) {
  const EFI_PHYSICAL_ADDRESS Mcfg = FindAcpiTable(SystemTable, "MCFG");
  if (Mcfg == 0 || MmioRead32(Mcfg + kTableLength) < kMcfgAllocations + kMcfgAllocationSize) return FALSE;
  const EFI_PHYSICAL_ADDRESS Allocation = Mcfg + kMcfgAllocations;
  if (MmioRead16(Allocation + 8) != 0) return FALSE;  // q35 has segment 0 alone
  Window->Base = MmioRead64(Allocation);
  Window->StartBus = MmioRead8(Allocation + 10);
  Window->EndBus = MmioRead8(Allocation + 11);
  return TRUE;
}

VOID DumpFadt(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Title) {
  const EFI_PHYSICAL_ADDRESS Fadt = FindAcpiTable(SystemTable, "FACP");
  if (Fadt == 0) {
    DebugWrite("QemuPlatformAdapter: no FADT\n");
    return;
  }
  DumpMemory(Title, Fadt, MmioRead32(Fadt + kTableLength));
}
