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
