// What the q35 platform adapter installs for the board's driver, one service per file, and the
// boot sequence it runs once the driver is loaded.
#pragma once

#include "uefi_system_table.h"

// The ECAM window the firmware's MCFG table describes (segment 0).
struct PCI_EXPRESS_WINDOW {
  EFI_PHYSICAL_ADDRESS Base;
  UINT32 StartBus;
  UINT32 EndBus;
};
BOOLEAN FindPciExpressWindow(const EFI_SYSTEM_TABLE *SystemTable, PCI_EXPRESS_WINDOW *Window);

// Calls Visit for every function that answers in the window, bus by bus.
typedef VOID (*PCI_FUNCTION_VISITOR)(EFI_PHYSICAL_ADDRESS Base, UINT32 Bus, UINT32 Device, UINT32 Function);
VOID ForEachPciFunction(const PCI_EXPRESS_WINDOW *Window, PCI_FUNCTION_VISITOR Visit);

// The firmware's configuration table entry of that GUID (the ACPI 2.0 RSDP, an SMBIOS entry
// point), or 0.
EFI_PHYSICAL_ADDRESS FindConfigurationTable(const EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID *Guid);
// EFI_ACPI_20_TABLE_GUID, as the UEFI specification gives it.
inline constexpr EFI_GUID gAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// Error reporting switched on in every PCI Express function, as a server platform's PCI setup leaves it.
VOID EnableErrorReporting(const PCI_EXPRESS_WINDOW *Window);

EFI_STATUS InstallRegisterAccess(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window);
EFI_STATUS InstallIioTopology(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallBoardPcd(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window);
VOID ReportBoardTokens();
// "=== board ===", the board description of what the adapter installed (ECAM window, IIO topology,
// tokens) for the simulator to boot the same machine, then "=== end ===".
VOID ReportBoardDescription(const PCI_EXPRESS_WINDOW *Window);
EFI_STATUS InstallKcsTransport(EFI_BOOT_SERVICES *BootServices);

// The legacy BIOS's view of base memory: an EBDA at the top of 640 KiB and its segment at 0x40E,
// and a copy of the ACPI root pointer where a legacy-capable BIOS leaves it.
EFI_STATUS SetUpEbda(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallLegacyBiosExt(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS CopyRsdpToBiosArea(EFI_SYSTEM_TABLE *SystemTable);
VOID DumpEbda();

EFI_STATUS InstallFormCustomization(EFI_BOOT_SERVICES *BootServices);

// SMBIOS through the firmware's own SMBIOS protocol: the board's slot records added to it, the
// board's edit protocol over it, and the table as the firmware publishes it.
EFI_STATUS AddBoardSlotRecords(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallSmbiosEdit(EFI_BOOT_SERVICES *BootServices);
VOID DumpSmbios(const EFI_SYSTEM_TABLE *SystemTable);
VOID DumpFadt(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Title);

// Hex lines of a memory range, 16 bytes each, between "=== TITLE ADDRESS LENGTH ===" and "=== end ===".
VOID DumpMemory(const CHAR8 *Title, EFI_PHYSICAL_ADDRESS Address, UINTN Length);

// "QemuPlatformAdapter: STEP", with the status when it failed; returns the status.
EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status);

// Installs an interface on a new handle.
EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES *BootServices, const EFI_GUID *Protocol, VOID *Interface);
