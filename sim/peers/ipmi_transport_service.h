#pragma once

#include <cstdint>

#include "ipmi_transport.h"
#include "machine/simulator_errors.h"
#include "peers/bmc_model.h"

namespace sim {

// The firmware core's IPMI transport (a KCS interface) in its PEI and DXE forms, both over the
// board's BMC model. A nonzero completion code comes back as EFI_DEVICE_ERROR, as a KCS transport
// reports it, with the code in the record's CompletionCode.
class IpmiTransport {
 public:
  // Modelled cost of one KCS transaction: a fixed handshake plus every byte both ways.
  static constexpr uint64_t kTransactionOverheadUs = 100;
  static constexpr uint64_t kByteTimeUs = 20;

  IpmiTransport(BmcModel& bmc, SimulatorErrorLog& errors);
  IpmiTransport(const IpmiTransport&) = delete;
  IpmiTransport& operator=(const IpmiTransport&) = delete;

  IPMI_TRANSPORT* Ppi() { return &ppi_; }
  IPMI_TRANSPORT* Protocol() { return &protocol_; }

  EFI_STATUS SendCommand(IPMI_TRANSPORT* self, UINT8 netfn, UINT8 lun, UINT8 cmd, const UINT8* request,
                         UINT8 request_size, UINT8* response, UINT8* response_size);

  // Time the KCS transactions took, for the boot's modelled time budget.
  uint64_t ModelledMicroseconds() const { return modelled_us_; }

 private:
  BmcModel& bmc_;
  SimulatorErrorLog& errors_;
  IPMI_TRANSPORT ppi_{};
  IPMI_TRANSPORT protocol_{};
  uint64_t modelled_us_ = 0;
};

}  // namespace sim
