#pragma once

#include <optional>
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
  // The protocol's GetRegisterAddress in two halves. The common case, a well-formed record in a
  // segment with a window, takes no call of any kind: the service follows the firmware's calling
  // convention, and a call from there into the simulator's own would cost it ten saved registers
  // on every request. False leaves the record to ReportUnreachable.
  bool FindRegisterAddress(const REGISTER_ADDRESS* address, uint64_t& found) const {
    if (address == nullptr || !WellFormed(*address)) return false;
    const std::optional<uint64_t> base = pci_.EcamBase(RegisterSegment(address->Selector));
    if (!base) return false;
    found = *base + PcieLocationWindowOffset(address->Location);
    return true;
  }
  // Reports a record that points nowhere (missing, malformed, or in a segment without a window).
  uint64_t ReportUnreachable(const REGISTER_ADDRESS* address);

 private:
  static bool WellFormed(const REGISTER_ADDRESS& address) {
    const UINT8 type = RegisterAddressType(address.Attributes);
    const UINT8 width = RegisterAccessWidth(address.Attributes);
    if (type == REG_ADDR_PCIE) return width <= WIDTH_64 && RegisterElementCount(address.Selector) == 0 && address.Host == 0;
    return type == REG_ADDR_PCIE_BLOCK && width < WIDTH_CODE_COUNT && address.Host == 0;
  }
  // Why the record is malformed.
  static std::string RecordProblem(const REGISTER_ADDRESS& address);

  const PciExpress& pci_;
  SimulatorErrorLog& errors_;
  REGISTER_ACCESS_PROTOCOL protocol_{};
};

}  // namespace sim
