// What the q35 platform adapter's DXE images provide for the board's driver, one service per file:
// QemuDxeAdapter the services the driver finds at its entry, QemuDxePeers the other firmware
// modules whose protocols the driver waits for, and both the boot manager's moments they act on.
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
// Waits up to a few seconds for the errors the test run injects through QEMU's monitor to be
// recorded below the hub's root port and the stack's; FALSE when none arrived.
BOOLEAN WaitForInjectedErrors(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window);

EFI_STATUS InstallRegisterAccess(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window);
EFI_STATUS InstallIioTopology(EFI_BOOT_SERVICES *BootServices);
// The board's tokens from the HOB PEI left; EFI_NOT_FOUND when PEI left none or not all of them.
EFI_STATUS LoadBoardTokens(const EFI_SYSTEM_TABLE *SystemTable);
// The loaded value of one of the board's tokens, 0 for any other.
UINT64 BoardTokenValue(UINTN Number);
// The board's PCD interface found first by LocateProtocol, then the firmware's again.
EFI_STATUS PutBoardPcdInFront(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS PutFirmwarePcdBackInFront(EFI_BOOT_SERVICES *BootServices);
VOID ReportBoardTokens();
// "=== board ===", the board description of what the adapter installed (ECAM window, IIO topology,
// tokens) for the simulator to boot the same machine, then "=== end ===".
VOID ReportBoardDescription(const PCI_EXPRESS_WINDOW *Window);
EFI_STATUS InstallKcsTransport(EFI_BOOT_SERVICES *BootServices);
// The window the board's token 5 names: q35 decodes buses 0 to 255 there.
VOID BoardPciExpressWindow(PCI_EXPRESS_WINDOW *Window);

// The legacy BIOS's view of base memory: an EBDA at the top of 640 KiB and its segment at 0x40E,
// and a copy of the ACPI root pointer where a legacy-capable BIOS leaves it.
EFI_STATUS SetUpEbda(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallLegacyBiosExt(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS CopyRsdpToBiosArea(EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS InstallFormCustomization(EFI_BOOT_SERVICES *BootServices);

// SMBIOS through the firmware's own SMBIOS protocol: the board's slot records added to it, the
// board's edit protocol over it, and the table as the firmware publishes it.
EFI_STATUS AddBoardSlotRecords(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallSmbiosEdit(EFI_BOOT_SERVICES *BootServices);
VOID DumpSmbios(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *EntryTitle, const CHAR8 *TableTitle);
VOID DumpFadt(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Title);

// The ACPI tables as a board's firmware leaves them for the board's driver: both FADT button flags
// clear, and the XSDT with a copy of the FADT moved above 4 GiB, so that the driver's 64-bit walk
// reaches a table a 32-bit address cannot.
EFI_STATUS PrepareAcpiTables(EFI_SYSTEM_TABLE *SystemTable);
// Both FADTs (the firmware's and the copy above 4 GiB) as memory sections, once prepared.
VOID DumpFadts(const CHAR8 *Title, const CHAR8 *HighTitle);
// The boot manager's moments as a board's firmware marks them: ready to boot (the adapter's work
// before the driver's, at a higher level) and the load of the boot option (after the driver's
// ready-to-boot work), where the before-boot protocol goes in.
EFI_STATUS ArmBootManagerMoments(EFI_SYSTEM_TABLE *SystemTable);

// Hex lines of a memory range, 16 bytes each, between "=== TITLE ADDRESS LENGTH ===" and "=== end ===".
VOID DumpMemory(const CHAR8 *Title, EFI_PHYSICAL_ADDRESS Address, UINTN Length);

// "QemuPlatformAdapter: STEP", with the status when it failed; returns the status.
EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status);

// Installs an interface on a new handle.
EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES *BootServices, const EFI_GUID *Protocol, VOID *Interface);
