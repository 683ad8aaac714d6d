#pragma once

#include <cstdint>

#include "ipmi_transport.h"
#include "machine/cost_ledger.h"
#include "machine/simulator_errors.h"
#include "peers/bmc_model.h"

namespace sim {

// The firmware core's IPMI transport (a KCS interface) in its PEI and DXE forms, both over the
// board's BMC model. A nonzero completion code comes back as EFI_DEVICE_ERROR, as a KCS transport
// reports it, with the code in the record's CompletionCode.
class IpmiTransport {
 public:
  IpmiTransport(BmcModel& bmc, CostLedger& costs, SimulatorErrorLog& errors);
  IpmiTransport(const IpmiTransport&) = delete;
  IpmiTransport& operator=(const IpmiTransport&) = delete;

  IPMI_TRANSPORT* Ppi() { return &ppi_; }
  IPMI_TRANSPORT* Protocol() { return &protocol_; }

  EFI_STATUS SendCommand(IPMI_TRANSPORT* self, UINT8 netfn, UINT8 lun, UINT8 cmd, const UINT8* request,
                         UINT8 request_size, UINT8* response, UINT8* response_size);

 private:
  BmcModel& bmc_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  IPMI_TRANSPORT ppi_{};
  IPMI_TRANSPORT protocol_{};
};

}  // namespace sim
