#include "board_hooks_pei.h"
#include "debug_port.h"
#include "hardware_access.h"

static VOID WriteDebugCharacter(CHAR8 Character) { IoWrite8(DEBUG_OUTPUT_PORT, static_cast<UINT8>(Character)); }

static VOID WriteDebugDecimal(INT32 Value) {
  UINT32 Magnitude = static_cast<UINT32>(Value);
  if (Value < 0) {
    WriteDebugCharacter('-');
    Magnitude = 0u - Magnitude;
  }
  CHAR8 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  while (Count > 0) {
    WriteDebugCharacter(Digits[--Count]);
  }
}

// The message goes to the debug output, with each %d replaced by the next value, so that whoever
// watches the board sees why it stopped; then the processor stops for good.
VOID FatalHalt(UINT32 Host, const CHAR8 *Message, ...) {
  (VOID) Host;
  VA_LIST Values;
  VA_START(Values, Message);
  for (const CHAR8 *Cursor = Message; *Cursor != '\0'; Cursor++) {
    if (Cursor[0] == '%' && Cursor[1] == 'd') {
      WriteDebugDecimal(VA_ARG(Values, INT32));
      Cursor++;
    } else {
      WriteDebugCharacter(*Cursor);
    }
  }
  VA_END(Values);
  CpuDeadLoop();
}
