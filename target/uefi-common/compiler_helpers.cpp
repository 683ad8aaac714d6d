// The compiler may turn copies and clears into calls to these; a freestanding image brings its own.
#include "uefi_base_types.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Count; Index++) To[Index] = From[Index];
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (UINTN Index = 0; Index < Count; Index++) To[Index] = From[Index];
  } else {
    for (UINTN Index = Count; Index > 0; Index--) To[Index - 1] = From[Index - 1];
  }
  return Destination;
}

void *memset(void *Destination, int Value, UINTN Count) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  for (UINTN Index = 0; Index < Count; Index++) To[Index] = static_cast<UINT8>(Value);
  return Destination;
}

int memcmp(const void *First, const void *Second, UINTN Count) {
  const auto *A = static_cast<const UINT8 *>(First);
  const auto *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) return A[Index] < B[Index] ? -1 : 1;
  }
  return 0;
}
}

#if defined(__i386__)
// IA-32 has no 64-bit divide instruction: for UINT64 and INT64 division by a value it cannot turn
// into a multiplication, the compiler calls these, as libgcc would provide them. Written here, so
// the image links no compiler runtime.
namespace {

// Binary long division, one quotient bit per step. A zero divisor traps, as the processor's own
// divide faults.
UINT64 DivideUnsigned(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  if (Divisor == 0) __builtin_trap();
  UINT64 Quotient = 0;
  UINT64 Rest = 0;
  for (INT32 Bit = 63; Bit >= 0; Bit--) {
    Rest = Rest << 1 | ((Dividend >> Bit) & 1);
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1ULL << Bit;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

UINT64 Magnitude(INT64 Value) { return Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value); }

}  // namespace

extern "C" {

UINT64 __udivmoddi4(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  UINT64 Rest;
  const UINT64 Quotient = DivideUnsigned(Dividend, Divisor, &Rest);
  if (Remainder != nullptr) *Remainder = Rest;
  return Quotient;
}

UINT64 __udivdi3(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  return DivideUnsigned(Dividend, Divisor, &Rest);
}

UINT64 __umoddi3(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  DivideUnsigned(Dividend, Divisor, &Rest);
  return Rest;
}

// Signed division truncates toward zero; the remainder takes the dividend's sign.
INT64 __divdi3(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  const UINT64 Quotient = DivideUnsigned(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return static_cast<INT64>((Dividend < 0) != (Divisor < 0) ? 0 - Quotient : Quotient);
}

INT64 __moddi3(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  DivideUnsigned(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return static_cast<INT64>(Dividend < 0 ? 0 - Rest : Rest);
}
}
#endif
