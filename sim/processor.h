#pragma once

#include <cstdint>

#include "machine.h"

namespace sim {

// The processor's accesses to the machine's buses, each one access of exactly its width, recorded
// in the access trace. Firmware reaches them through the hardware access API; the operating
// system's tools through their own backend.
// Memory reads next to the RAM the read before reached are answered inline, counted as a memory
// access without a region lookup: firmware scans memory a word at a time (the ACPI root pointer
// search reads some 66,000 words), so this is the simulator's hottest path.
uint64_t ProcessorReadMemoryThroughMap(Machine& machine, uint64_t address, unsigned width);
// The short way alone: false leaves the read, not made yet, to ProcessorReadMemoryThroughMap. The
// machine closes the short way while the trace records reads, so a read it answers needs no entry.
inline bool ProcessorReadNearLastRam(Machine& machine, uint64_t address, unsigned width, uint64_t& value) {
  if (!machine.Memory().ReadNearLastRam(address, width, value)) return false;
  machine.Costs().CountMemoryRead();
  return true;
}
inline uint64_t ProcessorReadMemory(Machine& machine, uint64_t address, unsigned width) {
  uint64_t value;
  if (ProcessorReadNearLastRam(machine, address, width, value)) [[likely]] return value;
  return ProcessorReadMemoryThroughMap(machine, address, width);
}
void ProcessorWriteMemory(Machine& machine, uint64_t address, unsigned width, uint64_t value);
uint32_t ProcessorReadPort(Machine& machine, uint16_t port, unsigned width);
void ProcessorWritePort(Machine& machine, uint16_t port, unsigned width, uint32_t value);

}  // namespace sim
