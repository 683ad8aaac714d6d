// The ACPI tables as a board's firmware leaves them for the board's driver. QEMU's FADT says the
// sleep button is a control-method device already; a board's says neither button is, which leaves
// the driver both flags to set. And the XSDT moves above 4 GiB with a copy of the FADT that only it
// lists (the RSDT keeps the original): the driver's 64-bit walk through the XSDT must reach a table
// that no 32-bit address can.
#include "acpi_lookup.h"
#include "debug_console.h"
#include "hardware_access.h"
#include "memory_services.h"
#include "platform_services.h"

namespace {


constexpr UINTN RSDP_CHECKSUM = 8;
constexpr UINTN RSDP_RSDT_ADDRESS = 16;
constexpr UINTN RSDP_LENGTH = 20;
constexpr UINTN RSDP_XSDT_ADDRESS = 24;
constexpr UINTN RSDP_EXTENDED_CHECKSUM = 32;
constexpr UINTN RSDP_ACPI_10_LENGTH = 20;
constexpr UINTN TABLE_LENGTH = 4;
constexpr UINTN TABLE_CHECKSUM = 9;
constexpr UINTN TABLE_HEADER_SIZE = 36;
constexpr UINTN FADT_FLAGS = 112;
constexpr UINT32 FADT_PWR_BUTTON = 1U << 4;
constexpr UINT32 FADT_SLP_BUTTON = 1U << 5;
constexpr UINTN PAGE_SIZE = 0x1000;
// Room for the moved tables: the FADT, then the XSDT a page further on.
constexpr UINTN HIGH_TABLE_PAGES = 4;
constexpr UINTN HIGH_XSDT_OFFSET = 2 * PAGE_SIZE;

constexpr EFI_PHYSICAL_ADDRESS FOUR_GIB = 0x100000000ULL;
UINT8 mMemoryMap[64 * 1024];

// Pages of free memory above 4 GiB, from the first free range there that holds them. The
// firmware's own allocations above 4 GiB (it loads images there) leave its free ranges anywhere.
EFI_STATUS AllocateAbove4GiB(EFI_BOOT_SERVICES *BootServices, UINTN Pages, EFI_PHYSICAL_ADDRESS *Address) {
  UINTN Size = sizeof(mMemoryMap);
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = reinterpret_cast<EFI_GET_MEMORY_MAP>(BootServices->GetMemoryMap)(&Size, mMemoryMap, &Key,
                                                                                       &DescriptorSize, &Version);
  if (EFI_ERROR(Status)) return Status;
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return EFI_UNSUPPORTED;
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    const auto *Range = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(&mMemoryMap[Offset]);
    if (Range->Type != EFI_CONVENTIONAL_MEMORY || Range->PhysicalStart < FOUR_GIB || Range->NumberOfPages < Pages) continue;
    *Address = Range->PhysicalStart;
    Status = reinterpret_cast<EFI_ALLOCATE_PAGES>(BootServices->AllocatePages)(AllocateAddress, EfiACPIReclaimMemory, Pages, Address);
    if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Makes the byte sum of [Start, Start + Length) zero through the checksum byte at Start + At.
VOID FixChecksum(EFI_PHYSICAL_ADDRESS Start, UINTN Length, UINTN At) {
  MmioWrite8(Start + At, 0);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) Sum = static_cast<UINT8>(Sum + MmioRead8(Start + Index));
  MmioWrite8(Start + At, static_cast<UINT8>(0x100 - Sum));
}

VOID CopyBytes(EFI_PHYSICAL_ADDRESS To, EFI_PHYSICAL_ADDRESS From, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) MmioWrite8(To + Index, MmioRead8(From + Index));
}

VOID ClearButtonFlags(EFI_PHYSICAL_ADDRESS Fadt) {
  MmioWrite32(Fadt + FADT_FLAGS, MmioRead32(Fadt + FADT_FLAGS) & ~(FADT_PWR_BUTTON | FADT_SLP_BUTTON));
  FixChecksum(Fadt, MmioRead32(Fadt + TABLE_LENGTH), TABLE_CHECKSUM);
}

// Where the two FADTs are, once prepared.
EFI_PHYSICAL_ADDRESS mFadt;
EFI_PHYSICAL_ADDRESS mHighFadt;

}  // namespace

VOID DumpFadts(const CHAR8 *Title, const CHAR8 *HighTitle) {
  if (mFadt == 0) return;
  DumpMemory(Title, mFadt, MmioRead32(mFadt + TABLE_LENGTH));
  DumpMemory(HighTitle, mHighFadt, MmioRead32(mHighFadt + TABLE_LENGTH));
}

EFI_STATUS PrepareAcpiTables(EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_PHYSICAL_ADDRESS Rsdp = FindConfigurationTable(SystemTable, &gAcpi20TableGuid);
  const EFI_PHYSICAL_ADDRESS Fadt = FindAcpiTable(SystemTable, "FACP");
  if (Rsdp == 0 || Fadt == 0) return EFI_NOT_FOUND;
  const EFI_PHYSICAL_ADDRESS Xsdt = MmioRead64(Rsdp + RSDP_XSDT_ADDRESS);
  const UINT32 FadtLength = MmioRead32(Fadt + TABLE_LENGTH);
  const UINT32 XsdtLength = MmioRead32(Xsdt + TABLE_LENGTH);
  if (FadtLength < FADT_FLAGS + 4 || FadtLength > HIGH_XSDT_OFFSET || XsdtLength < TABLE_HEADER_SIZE ||
      XsdtLength > (HIGH_TABLE_PAGES * PAGE_SIZE) - HIGH_XSDT_OFFSET) {
    return EFI_UNSUPPORTED;
  }
  ClearButtonFlags(Fadt);

  EFI_PHYSICAL_ADDRESS High = 0;
  const EFI_STATUS Status = AllocateAbove4GiB(SystemTable->BootServices, HIGH_TABLE_PAGES, &High);
  if (EFI_ERROR(Status)) return Status;
  const EFI_PHYSICAL_ADDRESS HighFadt = High;
  const EFI_PHYSICAL_ADDRESS HighXsdt = High + HIGH_XSDT_OFFSET;
  CopyBytes(HighFadt, Fadt, FadtLength);
  CopyBytes(HighXsdt, Xsdt, XsdtLength);
  UINTN Replaced = 0;
  for (UINTN Offset = TABLE_HEADER_SIZE; Offset + 8 <= XsdtLength; Offset += 8) {
    if (MmioRead64(HighXsdt + Offset) == Fadt) {
      MmioWrite64(HighXsdt + Offset, HighFadt);
      Replaced++;
    }
  }
  if (Replaced != 1) return EFI_NOT_FOUND;
  FixChecksum(HighXsdt, XsdtLength, TABLE_CHECKSUM);
  MmioWrite64(Rsdp + RSDP_XSDT_ADDRESS, HighXsdt);
  FixChecksum(Rsdp, RSDP_ACPI_10_LENGTH, RSDP_CHECKSUM);
  FixChecksum(Rsdp, MmioRead32(Rsdp + RSDP_LENGTH), RSDP_EXTENDED_CHECKSUM);
  DebugWrite("QemuPlatformAdapter: FADT at 0x");
  DebugHex(Fadt, 16);
  DebugWrite(" (RSDT at 0x");
  DebugHex(MmioRead32(Rsdp + RSDP_RSDT_ADDRESS), 8);
  DebugWrite("), its copy at 0x");
  DebugHex(HighFadt, 16);
  DebugWrite(" listed by the XSDT at 0x");
  DebugHex(HighXsdt, 16);
  DebugWrite("\n");
  mFadt = Fadt;
  mHighFadt = HighFadt;
  DumpFadts("fadt-before", "fadt-high-before");
  return EFI_SUCCESS;
}
