/*
 * Answers register address requests from the firmware and explains the ones it cannot resolve. A
 * request enters through the protocol's plain function, which tries the machine's
 * FindRegisterAddress and turns to ReportUnreachable only when that fails. The failure path works
 * out the reason again from the record, logs it and answers kNowhere.
 */
#include "peers/register_access_peer.h"

#include "active_machine.h"
#include "machine.h"
#include "util/hex.h"

namespace sim {
namespace {

// In the firmware's calling convention too, so that the service reaches it without saving
// registers; only here is there no machine, or a record to report.
[[gnu::noinline]] UINT64 EFIAPI ReportUnreachableService(REGISTER_ADDRESS* address) {
  return ActiveMachine::Current().RegisterAccess().ReportUnreachable(address);
}

// The variable found is read only after FindRegisterAddress has returned true, since nothing sets
// it otherwise.
UINT64 EFIAPI GetRegisterAddressService(REGISTER_ADDRESS* address) {
  uint64_t found;
  Machine* machine = ActiveMachine::RunningOrNull();
  if (machine != nullptr && machine->RegisterAccess().FindRegisterAddress(address, found)) [[likely]] return found;
  return ReportUnreachableService(address);
}

}  // namespace

RegisterAccessPeer::RegisterAccessPeer(const PciExpress& pci, SimulatorErrorLog& errors) : pci_(pci), errors_(errors) {
  protocol_.GetRegisterAddress = GetRegisterAddressService;
}

// Expects a record that FindRegisterAddress has refused. Null and malformed records are ruled out
// first, which leaves a missing window as the only reason; a resolvable record passed here would
// be reported as lacking one.
uint64_t RegisterAccessPeer::ReportUnreachable(const REGISTER_ADDRESS* address) {
  if (address == nullptr) {
    errors_.Report("register access", "GetRegisterAddress without a record");
    return kNowhere;
  }
  if (!WellFormed(*address)) {
    const std::string problem = RecordProblem(*address);
    errors_.Report("register access", "GetRegisterAddress with a malformed record {" + Hex(address->Location, 8) + ", " +
                                          Hex(address->Selector, 8) + ", " + Hex(address->Attributes, 8) + ", " +
                                          Hex(address->Host, 8) + "}: " + problem);
    return kNowhere;
  }
  errors_.Report("register access", "GetRegisterAddress for segment " + std::to_string(RegisterSegment(address->Selector)) +
                                        ", which has no configuration window");
  return kNowhere;
}

// Has to name a reason for each case WellFormed rejects, or the report ends without one; a rule
// added there needs its line here. The type is judged first because the width and count rules
// depend on it.
std::string RegisterAccessPeer::RecordProblem(const REGISTER_ADDRESS& address) {
  const UINT8 type = RegisterAddressType(address.Attributes);
  const UINT8 width = RegisterAccessWidth(address.Attributes);
  const UINT16 count = RegisterElementCount(address.Selector);
  // Tested ahead of the general type check, which would otherwise say that type 2 does not exist.
  if (type == REG_ADDR_CSR) return "address type 2 (CSR); this board's DXE service resolves PCI Express records only";
  if (type != REG_ADDR_PCIE && type != REG_ADDR_PCIE_BLOCK) return "address type " + std::to_string(type) + " does not exist";
  if (width >= WIDTH_CODE_COUNT) return "width code " + std::to_string(width) + " does not exist";
  if (type == REG_ADDR_PCIE && width > WIDTH_64) {
    return "width code " + std::to_string(width) + " is a block width; one register is 8, 16, 32 or 64 bits (codes 0 to 3)";
  }
  if (type == REG_ADDR_PCIE && count != 0) {
    return "a single register with an element count of " + std::to_string(count) + "; callers give 0";
  }
  // A PCI Express record names a host data record only in PEI, where the silicon code keeps one.
  if (address.Host != 0) return "a host data record at " + Hex(address.Host) + ", which no DXE caller has";
  return {};
}

}  // namespace sim
