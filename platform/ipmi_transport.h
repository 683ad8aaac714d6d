// The firmware core's IPMI transport, the same record as PEI PPI and DXE protocol: a revision, the
// completion code of the last command, and the send operation.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

struct IPMI_TRANSPORT;

// ResponseDataSize holds the response buffer's capacity on entry and the response's length on
// return. A nonzero completion code from the BMC is returned as an error status.
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IPMI_TRANSPORT *This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                              const UINT8 *RequestData, UINT8 RequestDataSize,
                                              UINT8 *ResponseData, UINT8 *ResponseDataSize);

struct IPMI_TRANSPORT {
  UINT64 Revision;
  UINT8 CompletionCode;
  IPMI_SEND_COMMAND SendCommand;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, SendCommand) == 16);
#elif defined(__i386__)
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, SendCommand) == 12);
#endif
