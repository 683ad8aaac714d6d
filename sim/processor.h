#pragma once

#include <cstdint>

namespace sim {

class Machine;

// The processor's accesses to the machine's buses, each one access of exactly its width, recorded
// in the access trace. Firmware reaches them through the hardware access API; the operating
// system's tools through their own backend.
uint64_t ProcessorReadMemory(Machine& machine, uint64_t address, unsigned width);
void ProcessorWriteMemory(Machine& machine, uint64_t address, unsigned width, uint64_t value);
uint32_t ProcessorReadPort(Machine& machine, uint16_t port, unsigned width);
void ProcessorWritePort(Machine& machine, uint16_t port, unsigned width, uint32_t value);

}  // namespace sim
