// The adapter's report lines on the debug console, which the test run reads back line by line.
#include "debug_console.h"
#include "pei_adapter.h"

VOID ReportStart() { DebugWrite("QemuPeiAdapter: "); }
VOID ReportEnd() { DebugWrite("\n"); }
VOID ReportText(const CHAR8 *Text) { DebugWrite(Text); }

VOID ReportHex(UINT64 Value) {
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) Digits++;
  ReportHexPadded(Value, Digits);
}

VOID ReportHexPadded(UINT64 Value, UINTN Digits) {
  DebugWrite("0x");
  DebugHex(Value, Digits);
}

VOID ReportDecimal(UINT64 Value) { DebugDecimal(Value); }

VOID ReportBytes(const UINT8 *Bytes, UINTN Count) {
  if (Count == 0) DebugWrite("-");
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Index != 0) DebugWrite(",");
    DebugHex(Bytes[Index], 2);
  }
}

EFI_STATUS ReportStep(const CHAR8 *Step, EFI_STATUS Status) {
  ReportStart();
  DebugWrite(Step);
  if (EFI_ERROR(Status)) {
    DebugWrite(" failed, status ");
    ReportHexPadded(Status, 2 * sizeof(EFI_STATUS));
  }
  ReportEnd();
  return Status;
}
