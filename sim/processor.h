#pragma once

#include <cstdint>

#include "machine.h"

namespace sim {

// The processor's accesses to the machine's buses, each one access of exactly its width, recorded
// in the access trace. Firmware reaches them through the hardware access API; the operating
// system's tools through their own backend.
// Memory reads are inline: firmware scans memory a word at a time (the ACPI root pointer search
// reads some 66,000 words), so this is the simulator's hottest path.
inline uint64_t ProcessorReadMemory(Machine& machine, uint64_t address, unsigned width) {
  PhysicalAddressSpace& memory = machine.Memory();
  machine.Costs().Count(memory.OperationAt(address));
  const uint64_t value = memory.Read(address, width);
  AccessTrace& trace = machine.Trace();
  if (trace.RecordingReads()) trace.Record({machine.Clock().NowMicroseconds(), AccessKind::MemoryRead, address, width * 8, value});
  return value;
}
void ProcessorWriteMemory(Machine& machine, uint64_t address, unsigned width, uint64_t value);
uint32_t ProcessorReadPort(Machine& machine, uint16_t port, unsigned width);
void ProcessorWritePort(Machine& machine, uint16_t port, unsigned width, uint32_t value);

}  // namespace sim
