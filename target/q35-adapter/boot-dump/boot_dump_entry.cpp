// BoardBootDump: the boot option of the test run, started by the firmware's boot manager once it
// has signalled ready to boot. It writes what the firmware leaves an operating system to the debug
// console, for the run to check with the field's tools: every PCI function's configuration space,
// the EBDA, the SMBIOS table, the ACPI tables, and the HOB list PEI handed to DXE; then it powers
// the machine off.
#include "acpi_dump.h"
#include "debug_console.h"
#include "hardware_access.h"
#include "hob_list.h"
#include "pci_dump.h"
#include "memory_services.h"
#include "platform_services.h"

namespace {

enum EFI_RESET_TYPE { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

constexpr EFI_PHYSICAL_ADDRESS EBDA_SEGMENT = 0x40E;
constexpr UINT32 BASE_MEMORY_TOP = 0xA0000;

constexpr EFI_PHYSICAL_ADDRESS BIOS_DATA_AREA = 0x400;
constexpr UINTN BIOS_DATA_AREA_LENGTH = 0x100;

VOID DumpEbda() {
  // The BIOS data area says where the EBDA is (0x40E) and how much base memory is left (0x413).
  DumpMemory("bios-data-area", BIOS_DATA_AREA, BIOS_DATA_AREA_LENGTH);
  const UINT32 Start = static_cast<UINT32>(MmioRead16(EBDA_SEGMENT)) * 16;
  if (Start == 0 || Start >= BASE_MEMORY_TOP) {
    DebugWrite("BoardBootDump: no EBDA\n");
    return;
  }
  // The EBDA's first byte is its size in KiB.
  DumpMemory("ebda", Start, static_cast<UINTN>(MmioRead8(Start)) * 1024);
}

// Room for the map of a machine of this size, with descriptors larger than the structure.
UINT8 mMemoryMap[64 * 1024];

// The firmware's memory map, one range a line: type, first address, pages.
VOID DumpMemoryMap(const EFI_SYSTEM_TABLE *SystemTable) {
  UINTN Size = sizeof(mMemoryMap);
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  const EFI_STATUS Status = reinterpret_cast<EFI_GET_MEMORY_MAP>(SystemTable->BootServices->GetMemoryMap)(
      &Size, mMemoryMap, &Key, &DescriptorSize, &Version);
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    DebugWrite("BoardBootDump: no memory map\n");
    return;
  }
  DebugWrite("=== memory-map ===\n");
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(&mMemoryMap[Offset]);
    DebugDecimal(Descriptor->Type);
    DebugWrite(" 0x");
    DebugHex(Descriptor->PhysicalStart, 16);
    DebugWrite(" ");
    DebugDecimal(Descriptor->NumberOfPages);
    DebugWrite("\n");
  }
  DebugWrite("=== end ===\n");
}

VOID DumpHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_PHYSICAL_ADDRESS Start = HobListStart(SystemTable);
  if (Start == 0) {
    DebugWrite("BoardBootDump: no HOB list\n");
    return;
  }
  DumpMemory("hob-list", Start, HobListLength(Start));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardBootDumpEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  DebugWrite("BoardBootDump: started by the boot manager\n");
  if (!DumpPciConfiguration(SystemTable, "pci")) DebugWrite("BoardBootDump: no MCFG table\n");
  DumpEbda();
  DumpSmbios(SystemTable, "smbios-entry", "smbios-table");
  DumpAcpiTables(SystemTable);
  DumpHobList(SystemTable);
  DumpMemoryMap(SystemTable);
  DebugWrite("BoardBootDump: powering off\n");
  reinterpret_cast<EFI_RESET_SYSTEM>(SystemTable->RuntimeServices->ResetSystem)(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
