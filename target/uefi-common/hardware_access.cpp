// The hardware access API on the real processor, for images the UEFI firmware loads: each call is
// exactly one volatile access of its width, or one port instruction. The simulator's backend
// (sim/cpu_backend.cpp) is the other side of the same API.
#include "hardware_access.h"

namespace {

template <typename Value>
Value ReadVolatile(EFI_PHYSICAL_ADDRESS Address) {
  return *reinterpret_cast<volatile Value *>(static_cast<UINTN>(Address));
}

template <typename Value>
Value WriteVolatile(EFI_PHYSICAL_ADDRESS Address, Value Data) {
  *reinterpret_cast<volatile Value *>(static_cast<UINTN>(Address)) = Data;
  return Data;
}

}  // namespace

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT8>(Address); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT16>(Address); }
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT32>(Address); }
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT64>(Address); }
UINT8 MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value) { return WriteVolatile(Address, Value); }
UINT16 MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value) { return WriteVolatile(Address, Value); }
UINT32 MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value) { return WriteVolatile(Address, Value); }
UINT64 MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value) { return WriteVolatile(Address, Value); }

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT8 IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}
UINT16 IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}
UINT32 IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}

VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__("sidt %0" : "=m"(*Idtr)); }

// A halt the firmware cannot recover from: the processor spins here until reset.
[[noreturn]] VOID CpuDeadLoop() {
  for (;;) {
    __asm__ __volatile__("pause");
  }
}
