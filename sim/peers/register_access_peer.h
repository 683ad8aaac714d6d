#pragma once

#include <string>

#include "machine/pci/pci_domain.h"
#include "machine/simulator_errors.h"
#include "register_access_protocol.h"

namespace sim {

// The silicon code's register-access protocol, as far as BoardHooksDxe uses it: a PCI Express
// register address record becomes the register's address in its segment's ECAM window. The record is
// checked as the real service checks it (address type, width code, element count of a single
// register, host record); a malformed one is reported and points nowhere.
class RegisterAccessPeer {
 public:
  // Where a record that names no reachable register points: nothing decodes there.
  static constexpr uint64_t kNowhere = 0xFFFFFFFFFFFFF000ULL;

  RegisterAccessPeer(const PciExpress& pci, SimulatorErrorLog& errors);
  RegisterAccessPeer(const RegisterAccessPeer&) = delete;
  RegisterAccessPeer& operator=(const RegisterAccessPeer&) = delete;

  REGISTER_ACCESS_PROTOCOL* Protocol() { return &protocol_; }
  uint64_t GetRegisterAddress(const REGISTER_ADDRESS* address);

 private:
  // Why the record is malformed, or empty.
  static bool WellFormed(const REGISTER_ADDRESS& address);
  static std::string RecordProblem(const REGISTER_ADDRESS& address);

  const PciExpress& pci_;
  SimulatorErrorLog& errors_;
  REGISTER_ACCESS_PROTOCOL protocol_{};
};

}  // namespace sim
