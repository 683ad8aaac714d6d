#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"

// The transport is looked up for every message and never kept: the IPMI driver may come and go.
EFI_STATUS SendBmcMessage(const BMC_MESSAGE *Message, UINT8 *Response, UINT8 *ResponseLength) {
  VOID *Interface = nullptr;
  gBoardHooksDxe.BootServices->LocateProtocol(&gIpmiTransportProtocolGuid, nullptr, &Interface);
  IPMI_TRANSPORT *Transport = static_cast<IPMI_TRANSPORT *>(Interface);
  if (Transport == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Transport->SendCommand(Transport, Message->NetFunction, BMC_LUN, Message->Command, Message->Data,
                                Message->Length, Response, ResponseLength);
}
