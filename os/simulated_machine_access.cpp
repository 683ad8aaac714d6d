#include "simulated_machine_access.h"

#include "processor.h"

namespace os {

uint8_t SimulatedMachineAccess::Read8(uint64_t address) {
  return static_cast<uint8_t>(sim::ProcessorReadMemory(machine_, address, 1));
}
uint16_t SimulatedMachineAccess::Read16(uint64_t address) {
  return static_cast<uint16_t>(sim::ProcessorReadMemory(machine_, address, 2));
}
uint32_t SimulatedMachineAccess::Read32(uint64_t address) {
  return static_cast<uint32_t>(sim::ProcessorReadMemory(machine_, address, 4));
}
uint64_t SimulatedMachineAccess::Read64(uint64_t address) { return sim::ProcessorReadMemory(machine_, address, 8); }
void SimulatedMachineAccess::Write8(uint64_t address, uint8_t value) {
  writable_.Check(address, 1);
  sim::ProcessorWriteMemory(machine_, address, 1, value);
}
void SimulatedMachineAccess::Write16(uint64_t address, uint16_t value) {
  writable_.Check(address, 2);
  sim::ProcessorWriteMemory(machine_, address, 2, value);
}
void SimulatedMachineAccess::Write32(uint64_t address, uint32_t value) {
  writable_.Check(address, 4);
  sim::ProcessorWriteMemory(machine_, address, 4, value);
}
void SimulatedMachineAccess::Write64(uint64_t address, uint64_t value) {
  writable_.Check(address, 8);
  sim::ProcessorWriteMemory(machine_, address, 8, value);
}
void SimulatedMachineAccess::WritePort8(uint16_t port, uint8_t value) { sim::ProcessorWritePort(machine_, port, 1, value); }

}  // namespace os
