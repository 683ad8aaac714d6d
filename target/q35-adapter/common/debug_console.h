// Text to the emulated machine's debug console (QEMU's isa-debugcon at port 0x402), where the test
// run collects what the adapters report, PEI's and DXE's alike.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

VOID DebugWrite(const CHAR8 *Text);
// `Digits` lower-case hex digits of `Value`, zero-padded.
VOID DebugHex(UINT64 Value, UINTN Digits);
VOID DebugDecimal(UINT64 Value);
// "Adapter: Step" on a line of its own, with " failed, status 0x..." where Status is an error;
// returns Status, so that a call can be tested where it is made.
EFI_STATUS DebugReportStep(const CHAR8 *Adapter, const CHAR8 *Step, EFI_STATUS Status);
