// The IPMI transport protocol over the KCS system interface of QEMU's external BMC, as a platform's
// IPMI driver provides it in DXE; the transfers are the PEI adapter's too (kcs_interface.cpp).
#include "ipmi_transport.h"
#include "kcs_interface.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

EFI_BOOT_SERVICES *mBootServices;
IPMI_TRANSPORT mTransport;

VOID BootServicesStall(UINTN Microseconds) { mBootServices->Stall(Microseconds); }

EFI_STATUS EFIAPI SendCommand(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                              const UINT8 *RequestData, UINT8 RequestDataSize, UINT8 *ResponseData,
                              UINT8 *ResponseDataSize) {
  if (This != &mTransport) return EFI_INVALID_PARAMETER;
  return KcsSendCommand(BootServicesStall, NetFunction, Lun, Command, RequestData, RequestDataSize, ResponseData,
                        ResponseDataSize, &This->CompletionCode);
}

}  // namespace

EFI_STATUS InstallKcsTransport(EFI_BOOT_SERVICES *BootServices) {
  mBootServices = BootServices;
  mTransport.Revision = 1;
  mTransport.SendCommand = SendCommand;
  return InstallOnNewHandle(BootServices, &gIpmiTransportProtocolGuid, &mTransport);
}
