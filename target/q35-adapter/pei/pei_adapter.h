// What the q35 PEI platform adapter provides to the board's PEI module, one service per file, and
// the silicon initialisation's stand-in that calls the module's hook table.
#pragma once

#include "board_token_hob.h"
#include "pei_services.h"

// The PEI services table the adapter was started with.
extern const EFI_PEI_SERVICES **gAdapterPeiServices;

// The chipset's configuration space through ports 0xCF8/0xCFC (configuration mechanism #1).
UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset);

// Waits through the chipset's ACPI power-management timer; EFI_NOT_READY when its I/O block is
// not decoded yet.
EFI_STATUS PrepareAcpiTimer();
VOID AcpiTimerStall(UINTN Microseconds);

EFI_STATUS InstallKcsTransport(const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS InstallRiserBifurcation(const EFI_PEI_SERVICES **PeiServices);

// The board's PCD PPI, put in front of the firmware's for the length of one call and then taken
// back; every token call it answers is recorded for the report.
EFI_STATUS PrepareBoardPcd();
EFI_STATUS PutBoardPcdInFront(const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS PutFirmwarePcdBack(const EFI_PEI_SERVICES **PeiServices);
VOID ReportTokenCalls();
// The board's tokens as they are now, into the entries (at most Capacity); returns the count.
UINTN CopyBoardTokens(BOARD_TOKEN_HOB_ENTRY *Entries, UINTN Capacity);

// The silicon initialisation's part: slots 0 and 3 to 6 of the hook table with pattern-filled
// buffers, then slot 7 on an IIO configuration record of its own with the board's PCD in front.
EFI_STATUS RunSiliconStandIn(const EFI_PEI_SERVICES **PeiServices);
// The record slot 7 was given, for the riser PPI to tell whether it was handed the same one.
extern UINT8 *gStandInIioConfigRecord;

EFI_STATUS CreateBoardTokenHob(const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS ReportHobs(const EFI_PEI_SERVICES **PeiServices);

// Report lines on the debug console, each "QemuPeiAdapter: ..." on its own line.
VOID ReportStart();                 // the prefix
VOID ReportEnd();                   // the line's end
VOID ReportText(const CHAR8 *Text);
VOID ReportHex(UINT64 Value);       // 0x and the least hex digits
VOID ReportHexPadded(UINT64 Value, UINTN Digits);  // 0x and that many digits
VOID ReportDecimal(UINT64 Value);
VOID ReportBytes(const UINT8 *Bytes, UINTN Count);  // two hex digits each, comma-separated; "-" for none
// "QemuPeiAdapter: STEP", or "QemuPeiAdapter: STEP failed, status 0x..." for an error; returns Status.
EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status);
