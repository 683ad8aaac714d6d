#include "peers/ipmi_transport_service.h"

#include <algorithm>
#include <cstring>

#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

constexpr UINT64 kTransportRevision = 1;

EFI_STATUS EFIAPI SendCommandService(IPMI_TRANSPORT* self, UINT8 netfn, UINT8 lun, UINT8 cmd, const UINT8* request,
                                     UINT8 request_size, UINT8* response, UINT8* response_size) {
  return ActiveMachine::Current().Ipmi().SendCommand(self, netfn, lun, cmd, request, request_size, response,
                                                     response_size);
}

}  // namespace

IpmiTransport::IpmiTransport(BmcModel& bmc, CostLedger& costs, SimulatorErrorLog& errors)
    : bmc_(bmc), costs_(costs), errors_(errors) {
  for (IPMI_TRANSPORT* record : {&ppi_, &protocol_}) {
    record->Revision = kTransportRevision;
    record->CompletionCode = 0;
    record->SendCommand = SendCommandService;
  }
}

EFI_STATUS IpmiTransport::SendCommand(IPMI_TRANSPORT* self, UINT8 netfn, UINT8 lun, UINT8 cmd, const UINT8* request,
                                      UINT8 request_size, UINT8* response, UINT8* response_size) {
  if (self != &ppi_ && self != &protocol_) {
    errors_.Report("ipmi", "SendCommand called with an interface pointer that is not the transport's");
    return EFI_INVALID_PARAMETER;
  }
  if (lun > 3 || (request == nullptr && request_size != 0) || response_size == nullptr ||
      (response == nullptr && *response_size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwarePhase phase = self == &ppi_ ? FirmwarePhase::Pei : FirmwarePhase::Dxe;
  const size_t capacity = *response_size;
  const BmcResponse answer = bmc_.Receive(phase, netfn, lun, cmd, {request, request_size}, *response_size);
  // What crosses the KCS interface: netfn and command, the request, the completion code (the
  // response's first byte) and the answer.
  costs_.CountBmcMessage(2u + request_size + 1u + answer.data.size());

  self->CompletionCode = answer.completion;
  // A response that does not fit is not delivered at all: the caller learns the size it needed.
  *response_size = static_cast<UINT8>(answer.data.size());
  if (answer.data.size() > capacity) return EFI_BUFFER_TOO_SMALL;
  if (!answer.data.empty()) std::memcpy(response, answer.data.data(), answer.data.size());
  return answer.completion == kCompletionOk ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace sim
