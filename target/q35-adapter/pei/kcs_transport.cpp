// The IPMI transport PPI over the KCS system interface of QEMU's external BMC, as a platform's
// IPMI PEIM provides it. Every message it carries is reported with its answer, so the run shows
// what the board's module sent in PEI.
#include "ipmi_transport.h"
#include "kcs_interface.h"
#include "pei_adapter.h"
#include "platform_guids.h"

namespace {

EFI_STATUS EFIAPI SendCommand(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command, const UINT8 *RequestData,
                              UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize);

IPMI_TRANSPORT mTransport = {1, 0, SendCommand};
const EFI_PEI_PPI_DESCRIPTOR mTransportDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gIpmiTransportPpiGuid, &mTransport};

// "ipmi netfn 0x30 cmd 0x70 data c2,51,00,01,00 status 0x80000007 completion 0xc1 response -": the
// completion code is the last response's, the one this command got unless its transfer failed.
VOID ReportMessage(UINT8 NetFunction, UINT8 Command, const UINT8 *RequestData, UINT8 RequestDataSize, EFI_STATUS Status,
                   const UINT8 *ResponseData, UINT8 ResponseDataSize) {
  ReportStart();
  ReportText("ipmi netfn ");
  ReportHexPadded(NetFunction, 2);
  ReportText(" cmd ");
  ReportHexPadded(Command, 2);
  ReportText(" data ");
  ReportBytes(RequestData, RequestData == nullptr ? 0 : RequestDataSize);
  ReportText(" status ");
  ReportHex(Status);
  ReportText(" completion ");
  ReportHexPadded(mTransport.CompletionCode, 2);
  ReportText(" response ");
  // Only data the transport delivered: a response too long for the buffer was not copied.
  ReportBytes(ResponseData, Status == EFI_BUFFER_TOO_SMALL || ResponseData == nullptr ? 0 : ResponseDataSize);
  ReportEnd();
}

EFI_STATUS EFIAPI SendCommand(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command, const UINT8 *RequestData,
                              UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize) {
  if (This != &mTransport) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = KcsSendCommand(AcpiTimerStall, NetFunction, Lun, Command, RequestData, RequestDataSize,
                                           ResponseData, ResponseDataSize, &mTransport.CompletionCode);
  ReportMessage(NetFunction, Command, RequestData, RequestDataSize, Status, ResponseData,
                ResponseDataSize == nullptr ? 0 : *ResponseDataSize);
  return Status;
}

}  // namespace

// Installing the PPI runs the board module's notification, its BMC handshake, before this returns.
EFI_STATUS InstallKcsTransport(const EFI_PEI_SERVICES **PeiServices) {
  const EFI_STATUS Status = PrepareAcpiTimer();
  if (EFI_ERROR(Status)) return Status;
  return (*PeiServices)->InstallPpi(PeiServices, &mTransportDescriptor);
}
