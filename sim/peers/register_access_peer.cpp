#include "peers/register_access_peer.h"

#include "machine/active_machine.h"
#include "machine/machine.h"

namespace sim {
namespace {

UINT64 EFIAPI GetRegisterAddressService(REGISTER_ADDRESS* address) {
  return ActiveMachine::Current().RegisterAccess().GetRegisterAddress(address);
}

}  // namespace

RegisterAccessPeer::RegisterAccessPeer(const PciExpress& pci, SimulatorErrorLog& errors) : pci_(pci), errors_(errors) {
  protocol_.GetRegisterAddress = GetRegisterAddressService;
}

uint64_t RegisterAccessPeer::GetRegisterAddress(const REGISTER_ADDRESS* address) {
  if (address == nullptr) {
    errors_.Report("register access", "GetRegisterAddress without a record");
    return kNowhere;
  }
  const UINT8 type = RegisterAddressType(address->Attributes);
  if (type != REG_ADDR_PCIE && type != REG_ADDR_PCIE_BLOCK) {
    errors_.Report("register access", "GetRegisterAddress for address type " + std::to_string(type) +
                                          "; this board's DXE service resolves PCI Express records only");
    return kNowhere;
  }
  const UINT16 segment = RegisterSegment(address->Selector);
  const auto base = pci_.EcamBase(segment);
  if (!base) {
    errors_.Report("register access", "GetRegisterAddress for segment " + std::to_string(segment) +
                                          ", which has no configuration window");
    return kNowhere;
  }
  return *base + PcieLocationWindowOffset(address->Location);
}

}  // namespace sim
