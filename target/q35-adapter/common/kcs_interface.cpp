// The KCS transfers of IPMI v2.0, section 9.15: the host writes a request byte by byte under the
// BMC's state machine and reads the response the same way, polling the status register.
#include "kcs_interface.h"

#include "hardware_access.h"
#include "q35_layout.h"

namespace {

constexpr UINT8 KCS_STATUS_OBF = 0x01;
constexpr UINT8 KCS_STATUS_IBF = 0x02;
constexpr UINT8 KCS_STATE_IDLE = 0;
constexpr UINT8 KCS_STATE_READ = 1;
constexpr UINT8 KCS_STATE_WRITE = 2;
constexpr UINT8 KCS_WRITE_START = 0x61;
constexpr UINT8 KCS_WRITE_END = 0x62;
constexpr UINT8 KCS_READ = 0x68;
constexpr UINT8 KCS_GET_STATUS_ABORT = 0x60;
// A BMC answers a KCS handshake within milliseconds; five seconds means it is gone.
constexpr UINTN KCS_WAIT_LIMIT_US = 5000000;
constexpr UINTN KCS_POLL_US = 10;
constexpr UINTN KCS_MESSAGE_CAPACITY = 3 + 255;

UINT8 KcsState(UINT8 Status) { return Status >> 6; }

// Waits until the status register's Bits equal Value; FALSE when the BMC never gets there.
BOOLEAN WaitForStatus(KCS_STALL Stall, UINT8 Bits, UINT8 Value, UINT8 *Status) {
  for (UINTN Waited = 0; Waited < KCS_WAIT_LIMIT_US; Waited += KCS_POLL_US) {
    *Status = IoRead8(Q35_KCS_STATUS_PORT);
    if ((*Status & Bits) == Value) return TRUE;
    Stall(KCS_POLL_US);
  }
  return FALSE;
}

VOID ClearOutputBuffer() {
  if ((IoRead8(Q35_KCS_STATUS_PORT) & KCS_STATUS_OBF) != 0) IoRead8(Q35_KCS_DATA_PORT);
}

// Hands one byte to the BMC in the write state: a control code to the command port or data to the
// data port, then waits for the BMC to take it.
BOOLEAN WriteAndStayInWriteState(KCS_STALL Stall, UINT16 Port, UINT8 Value) {
  IoWrite8(Port, Value);
  UINT8 Status = 0;
  if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status) || KcsState(Status) != KCS_STATE_WRITE) return FALSE;
  ClearOutputBuffer();
  return TRUE;
}

BOOLEAN KcsWrite(KCS_STALL Stall, const UINT8 *Request, UINTN Length) {
  UINT8 Status = 0;
  if (Length < 2 || !WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status)) return FALSE;
  ClearOutputBuffer();
  if (!WriteAndStayInWriteState(Stall, Q35_KCS_STATUS_PORT, KCS_WRITE_START)) return FALSE;
  for (UINTN Index = 0; Index + 1 < Length; Index++) {
    if (!WriteAndStayInWriteState(Stall, Q35_KCS_DATA_PORT, Request[Index])) return FALSE;
  }
  if (!WriteAndStayInWriteState(Stall, Q35_KCS_STATUS_PORT, KCS_WRITE_END)) return FALSE;
  IoWrite8(Q35_KCS_DATA_PORT, Request[Length - 1]);
  return TRUE;
}

BOOLEAN KcsRead(KCS_STALL Stall, UINT8 *Response, UINTN *Length) {
  *Length = 0;
  for (;;) {
    UINT8 Status = 0;
    if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status)) return FALSE;
    const UINT8 State = KcsState(Status);
    if (State != KCS_STATE_READ && State != KCS_STATE_IDLE) return FALSE;
    if (!WaitForStatus(Stall, KCS_STATUS_OBF, KCS_STATUS_OBF, &Status)) return FALSE;
    const UINT8 Byte = IoRead8(Q35_KCS_DATA_PORT);
    if (State == KCS_STATE_IDLE) return TRUE;  // the byte was the end-of-transfer dummy
    if (*Length == KCS_MESSAGE_CAPACITY) return FALSE;
    Response[(*Length)++] = Byte;
    IoWrite8(Q35_KCS_DATA_PORT, KCS_READ);
  }
}

// After a failed transfer: the GET_STATUS/ABORT control code takes the interface back to idle
// whatever state it was left in, so the next command starts clean. Its error code is not needed.
VOID KcsAbort(KCS_STALL Stall) {
  UINT8 Status = 0;
  if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status)) return;
  IoWrite8(Q35_KCS_STATUS_PORT, KCS_GET_STATUS_ABORT);
  if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status)) return;
  ClearOutputBuffer();
  IoWrite8(Q35_KCS_DATA_PORT, 0);
  if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status) || KcsState(Status) != KCS_STATE_READ) return;
  if (!WaitForStatus(Stall, KCS_STATUS_OBF, KCS_STATUS_OBF, &Status)) return;
  IoRead8(Q35_KCS_DATA_PORT);
  IoWrite8(Q35_KCS_DATA_PORT, KCS_READ);
  if (!WaitForStatus(Stall, KCS_STATUS_IBF, 0, &Status) || KcsState(Status) != KCS_STATE_IDLE) return;
  if (WaitForStatus(Stall, KCS_STATUS_OBF, KCS_STATUS_OBF, &Status)) IoRead8(Q35_KCS_DATA_PORT);
}

}  // namespace

EFI_STATUS KcsSendCommand(KCS_STALL Stall, UINT8 NetFunction, UINT8 Lun, UINT8 Command, const UINT8 *RequestData,
                          UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize, UINT8 *CompletionCode) {
  if (Lun > 3 || NetFunction > 0x3F || (RequestData == nullptr && RequestDataSize != 0) || ResponseDataSize == nullptr ||
      (ResponseData == nullptr && *ResponseDataSize != 0) || CompletionCode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IoRead8(Q35_KCS_STATUS_PORT) == 0xFF) return EFI_NOT_FOUND;  // no BMC decodes the ports

  UINT8 Message[KCS_MESSAGE_CAPACITY];
  Message[0] = static_cast<UINT8>(NetFunction << 2 | Lun);
  Message[1] = Command;
  for (UINTN Index = 0; Index < RequestDataSize; Index++) Message[2 + Index] = RequestData[Index];
  UINTN Length = 0;
  if (!KcsWrite(Stall, Message, 2U + RequestDataSize) || !KcsRead(Stall, Message, &Length)) {
    KcsAbort(Stall);
    return EFI_DEVICE_ERROR;
  }
  // The response answers this request: the response netfn of the same LUN, the same command.
  if (Length < 3 || Message[0] != static_cast<UINT8>((NetFunction | 1) << 2 | Lun) || Message[1] != Command) {
    return EFI_DEVICE_ERROR;
  }

  // The response: netfn/LUN, command, completion code, then the data the caller gets.
  *CompletionCode = Message[2];
  const UINTN DataLength = Length - 3;
  const UINTN Capacity = *ResponseDataSize;
  *ResponseDataSize = static_cast<UINT8>(DataLength);
  if (DataLength > Capacity) return EFI_BUFFER_TOO_SMALL;
  for (UINTN Index = 0; Index < DataLength; Index++) ResponseData[Index] = Message[3 + Index];
  return *CompletionCode == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
