// The simulator's side of the hardware access API and of the SMRAM test: every access is one access
// of exactly its width to the running machine, recorded in the access trace.
#include "hardware_access.h"
#include "active_machine.h"
#include "machine.h"
#include "processor.h"
#include "smm_system_table.h"

namespace {

[[gnu::noinline]] uint64_t ReadMemoryTheLongWay(EFI_PHYSICAL_ADDRESS address, unsigned width) {
  return sim::ProcessorReadMemoryThroughMap(sim::ActiveMachine::Current(), address, width);
}

// Inlined into each width's entry point, where the width is a constant. The read next to the last
// RAM read is answered in place; anything else, even no machine running, is left to a function
// called last, so that the short way needs no stack frame of its own.
[[gnu::always_inline]] inline uint64_t ReadMemory(EFI_PHYSICAL_ADDRESS address, unsigned width) {
  uint64_t value;
  sim::Machine* machine = sim::ActiveMachine::RunningOrNull();
  if (machine != nullptr && sim::ProcessorReadNearLastRam(*machine, address, width, value)) [[likely]] return value;
  return ReadMemoryTheLongWay(address, width);
}

void WriteMemory(EFI_PHYSICAL_ADDRESS address, unsigned width, uint64_t value) {
  sim::ProcessorWriteMemory(sim::ActiveMachine::Current(), address, width, value);
}

uint32_t ReadPort(UINT16 port, unsigned width) { return sim::ProcessorReadPort(sim::ActiveMachine::Current(), port, width); }

void WritePort(UINT16 port, unsigned width, uint32_t value) {
  sim::ProcessorWritePort(sim::ActiveMachine::Current(), port, width, value);
}

}  // namespace

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT8>(ReadMemory(Address, 1)); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT16>(ReadMemory(Address, 2)); }
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT32>(ReadMemory(Address, 4)); }
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address) { return ReadMemory(Address, 8); }

UINT8 MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value) {
  WriteMemory(Address, 1, Value);
  return Value;
}
UINT16 MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value) {
  WriteMemory(Address, 2, Value);
  return Value;
}
UINT32 MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value) {
  WriteMemory(Address, 4, Value);
  return Value;
}
UINT64 MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value) {
  WriteMemory(Address, 8, Value);
  return Value;
}

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(ReadPort(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(ReadPort(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return ReadPort(Port, 4); }

UINT8 IoWrite8(UINT16 Port, UINT8 Value) {
  WritePort(Port, 1, Value);
  return Value;
}
UINT16 IoWrite16(UINT16 Port, UINT16 Value) {
  WritePort(Port, 2, Value);
  return Value;
}
UINT32 IoWrite32(UINT16 Port, UINT32 Value) {
  WritePort(Port, 4, Value);
  return Value;
}

VOID AsmReadIdtr(IA32_DESCRIPTOR* Idtr) { *Idtr = sim::ActiveMachine::Current().Pei().InterruptDescriptorTable(); }

// The firmware's last words on the debug output are the halt's message.
[[noreturn]] VOID CpuDeadLoop() {
  std::string message = sim::ActiveMachine::Current().Debug().TakeUnread();
  throw sim::ProcessorHalted(message.empty() ? "the processor entered its dead loop" : std::move(message));
}

BOOLEAN SmmIsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  return sim::ActiveMachine::Current().SmramRange().IsOutside(Buffer, Length) ? TRUE : FALSE;
}
