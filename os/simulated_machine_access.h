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
  void Write8(uint64_t address, uint8_t value) override;
  void Write16(uint64_t address, uint16_t value) override;
  void Write32(uint64_t address, uint32_t value) override;
  void Write64(uint64_t address, uint64_t value) override;
  void WritePort8(uint16_t port, uint8_t value) override;
  // Held to the same bounds as on the real board, so a client that writes outside the block fails
  // here first.
  void PermitWrites(uint64_t base, uint64_t length) override { writable_.Permit(base, length); }
  // The simulated board is this process's own and a request runs to its end before the next one
  // starts (the SMI is handled inside the port write): there is no other client to keep out.
  std::unique_ptr<MailboxLock> LockMailbox() override { return nullptr; }

 private:
  sim::Machine& machine_;
  sim::ActiveMachine running_;
  WriteWindow writable_;
};

}  // namespace os
