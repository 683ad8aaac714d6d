// IPMI requests over the KCS system interface of QEMU's external BMC (IPMI v2.0, section 9): one
// write transfer of the request and one read transfer of the response, shared by the PEI and the
// DXE adapter. Each phase waits in its own way, so the caller hands in how to wait.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

// Waits at least that many microseconds.
typedef VOID (*KCS_STALL)(UINTN Microseconds);

// Sends one request (network function, LUN, command and data) and takes the BMC's response.
// ResponseDataSize holds the buffer's capacity on entry and the response's data length on return;
// CompletionCode receives the BMC's completion code of a response that answers the request.
// EFI_INVALID_PARAMETER: a field out of range or a buffer missing; EFI_NOT_FOUND: no BMC decodes
// the ports; EFI_DEVICE_ERROR: a transfer failed (the interface is aborted back to idle), the
// response answers another request, or its completion code is not zero; EFI_BUFFER_TOO_SMALL: the
// data does not fit, ResponseDataSize then says how much there was and nothing is copied.
EFI_STATUS KcsSendCommand(KCS_STALL Stall, UINT8 NetFunction, UINT8 Lun, UINT8 Command, const UINT8 *RequestData,
                          UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize, UINT8 *CompletionCode);
