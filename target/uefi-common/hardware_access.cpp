// The hardware access API on the real processor, for images the UEFI firmware loads: each call is
// exactly one volatile access of its width, or one port instruction. The simulator's backend
// (sim/cpu_backend.cpp) is the other side of the same API.
#include "hardware_access.h"

#include "debug_port.h"

namespace {

#if defined(__i386__)
[[noreturn]] VOID HaltUnreachable(EFI_PHYSICAL_ADDRESS Address);
#endif

// The register's address as a pointer. 32-bit PEI reaches memory through 32-bit linear addresses
// (flat segments, no PAE paging), so only the first 4 GiB are there: an address above them halts
// rather than touching its truncation, which is another register, or pretending to a device the
// board relies on that it read all ones or took a write.
template <typename Value>
volatile Value *Register(EFI_PHYSICAL_ADDRESS Address) {
#if defined(__i386__)
  if ((Address >> 32) != 0) HaltUnreachable(Address);
#endif
  return reinterpret_cast<volatile Value *>(static_cast<UINTN>(Address));
}

template <typename Value>
Value ReadVolatile(EFI_PHYSICAL_ADDRESS Address) {
  return *Register<Value>(Address);
}

template <typename Value>
Value WriteVolatile(EFI_PHYSICAL_ADDRESS Address, Value Data) {
  *Register<Value>(Address) = Data;
  return Data;
}

}  // namespace

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT8>(Address); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT16>(Address); }
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT32>(Address); }
UINT8 MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value) { return WriteVolatile(Address, Value); }
UINT16 MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value) { return WriteVolatile(Address, Value); }
UINT32 MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value) { return WriteVolatile(Address, Value); }

#if defined(__i386__)
// IA-32 has no general register of 64 bits: a volatile UINT64 becomes two 32-bit accesses, which a
// device sees as two register accesses. The x87 unit's 64-bit integer load and store are single
// quadword accesses (atomic when aligned) and represent every 64-bit integer exactly, whatever the
// precision control; they need only the x87 unit, which UEFI's IA-32 environment initialises,
// where SSE's MOVQ would also need the operating-system support bit in CR4. The value passes
// through the x87 stack and leaves it as it was.
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address) {
  volatile UINT64 *Source = Register<UINT64>(Address);
  UINT64 Value;
  __asm__ __volatile__("fildll %1\n\tfistpll %0" : "=m"(Value) : "m"(*Source) : "memory");
  return Value;
}
UINT64 MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value) {
  volatile UINT64 *Destination = Register<UINT64>(Address);
  __asm__ __volatile__("fildll %1\n\tfistpll %0" : "=m"(*Destination) : "m"(Value) : "memory");
  return Value;
}
#else
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address) { return ReadVolatile<UINT64>(Address); }
UINT64 MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value) { return WriteVolatile(Address, Value); }
#endif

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

#if defined(__i386__)
namespace {

VOID HaltMessage(const CHAR8 *Text) {
  for (; *Text != '\0'; Text++) IoWrite8(DEBUG_OUTPUT_PORT, static_cast<UINT8>(*Text));
}

// Says on the debug output which address could not be reached, then stops for good.
VOID HaltUnreachable(EFI_PHYSICAL_ADDRESS Address) {
  static const CHAR8 HexDigits[] = "0123456789abcdef";
  CHAR8 Hex[17];
  for (UINTN Index = 0; Index < 16; Index++) Hex[15 - Index] = HexDigits[(Address >> (4 * Index)) & 0xF];
  Hex[16] = '\0';
  HaltMessage("MMIO access to 0x");
  HaltMessage(Hex);
  HaltMessage(" above 4 GiB: unreachable from 32-bit PEI\n");
  CpuDeadLoop();
}

}  // namespace
#endif
