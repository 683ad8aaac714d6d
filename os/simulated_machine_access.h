#pragma once

#include "active_machine.h"
#include "machine.h"
#include "physical_access.h"

namespace os {

// The simulated board seen from its operating system: every access is one processor access, in
// the access trace like the firmware's, and a write to port 0xB2 runs the SMI before it returns.
class SimulatedMachineAccess : public PhysicalAccess {
 public:
  explicit SimulatedMachineAccess(sim::Machine& machine) : machine_(machine), running_(machine) {}

  uint8_t Read8(uint64_t address) override;
  uint16_t Read16(uint64_t address) override;
  uint32_t Read32(uint64_t address) override;
  uint64_t Read64(uint64_t address) override;
  void Write32(uint64_t address, uint32_t value) override;
  void Write64(uint64_t address, uint64_t value) override;
  void WritePort8(uint16_t port, uint8_t value) override;
  // Simulated memory cannot be harmed: every write goes through.
  void PermitWrites(uint64_t, uint64_t) override {}

 private:
  sim::Machine& machine_;
  sim::ActiveMachine running_;
};

}  // namespace os
