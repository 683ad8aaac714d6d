/*
 * Formats numbers in small stack buffers and sends all text byte by byte to the debug output port
 * through one string writer.
 */
#include "debug_console.h"

#include "debug_port.h"
#include "hardware_access.h"

VOID DebugWrite(const CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    IoWrite8(DEBUG_OUTPUT_PORT, static_cast<UINT8>(*Text));
  }
}

VOID DebugHex(UINT64 Value, UINTN Digits) {
  static const CHAR8 HexDigits[] = "0123456789abcdef";
  CHAR8 Text[17];
  if (Digits > 16) Digits = 16;
  for (UINTN Index = 0; Index < Digits; Index++) {
    // Filled from the right, lowest nibble first: 0x1A with 4 digits gives 001a, and with 1 digit
    // just a.
    Text[Digits - 1 - Index] = HexDigits[(Value >> (4 * Index)) & 0xF];
  }
  Text[Digits] = '\0';
  DebugWrite(Text);
}

VOID DebugDecimal(UINT64 Value) {
  // Room for the 20 digits of the largest 64-bit value and the terminator.
  CHAR8 Text[21];
  UINTN At = sizeof(Text) - 1;
  Text[At] = '\0';
  do {
    Text[--At] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  DebugWrite(&Text[At]);
}

EFI_STATUS DebugReportStep(const CHAR8 *Adapter, const CHAR8 *Step, EFI_STATUS Status) {
  DebugWrite(Adapter);
  DebugWrite(": ");
  DebugWrite(Step);
  if (EFI_ERROR(Status)) {
    DebugWrite(" failed, status 0x");
    DebugHex(Status, 16);
  }
  DebugWrite("\n");
  return Status;
}
