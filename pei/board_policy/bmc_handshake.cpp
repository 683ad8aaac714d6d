#include "bmc_messages.h"
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "ipmi_transport.h"

constexpr UINTN BMC_ITEM_CONFIRM_PASSES = 16;
constexpr UINTN BMC_I2C_WRITE_ATTEMPTS = 5;
constexpr UINTN SETUP_DATA_SIZE = 341;
constexpr UINTN SETUP_BYTE_BMC_I2C = 17;

// The transport is looked up afresh at every send: it may appear after the module started.
EFI_STATUS PeiSendBmcCommand(UINT8 NetFunction, UINT8 Command, const UINT8 *Request, UINT8 RequestLength, UINT8 *Response,
                             UINT8 *ResponseLength) {
  const EFI_PEI_SERVICES **PeiServices = GetPeiServices();
  VOID *Ppi = nullptr;
  const EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gIpmiTransportPpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IPMI_TRANSPORT *Transport = static_cast<IPMI_TRANSPORT *>(Ppi);
  return Transport->SendCommand(Transport, NetFunction, BMC_LUN, Command, Request, RequestLength, Response,
                                ResponseLength);
}

static EFI_STATUS SendMessage(const BMC_MESSAGE *Message, const UINT8 *Data, UINT8 *Response, UINT8 *ResponseLength) {
  return PeiSendBmcCommand(Message->NetFunction, Message->Command, Data, Message->Length, Response, ResponseLength);
}

// A send succeeded only if the answer fits the buffer: a transport reports the length an answer
// needed when it could not deliver it, and an answer said to be longer than the buffer is not one
// the module can have received whole, whatever the status.
static BOOLEAN AnswerReceived(EFI_STATUS Status, UINT8 ResponseLength) {
  return !EFI_ERROR(Status) && ResponseLength <= BMC_RESPONSE_CAPACITY;
}

// Writes 1 to item 0x51 and reads it back until the BMC shows it holds it, at most 16 passes.
EFI_STATUS WriteAndConfirmBmcItem() {
  UINT8 Response[BMC_RESPONSE_CAPACITY];
  UINT8 ResponseLength = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Pass = 0; Pass < BMC_ITEM_CONFIRM_PASSES; Pass++) {
    ResponseLength = BMC_RESPONSE_CAPACITY;
    Status = SendMessage(&gBmcItem51WriteOne, gBmcItem51WriteOne.Data, Response, &ResponseLength);
    if (!AnswerReceived(Status, ResponseLength)) {
      continue;
    }
    ResponseLength = BMC_RESPONSE_CAPACITY;
    Status = SendMessage(&gBmcItem51ReadBack, gBmcItem51ReadBack.Data, Response, &ResponseLength);
    if (!AnswerReceived(Status, ResponseLength)) {
      continue;
    }
    // An answer without data bytes confirms nothing: byte 0 would be whatever the buffer held.
    if (ResponseLength >= 1 && Response[0] == BMC_ITEM_CONFIRMED) {
      break;
    }
  }
  return Status;
}

// Setup byte 17, or 0 when the variable cannot be read. A variable shorter than the buffer leaves
// the rest of it as it was, so the buffer starts cleared: bytes beyond the variable read as 0.
static UINT8 ReadSetupByte17(const EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gReadOnlyVariablePpiGuid, 0, nullptr, &Ppi))) {
    return 0;
  }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Ppi);
  UINT8 SetupData[SETUP_DATA_SIZE];
  for (UINTN Index = 0; Index < SETUP_DATA_SIZE; Index++) {
    SetupData[Index] = 0;
  }
  UINTN Size = sizeof(SetupData);
  if (EFI_ERROR(Variables->GetVariable(Variables, u"Setup", &gSetupVariableGuid, nullptr, &Size, SetupData))) {
    return 0;
  }
  return SetupData[SETUP_BYTE_BMC_I2C];
}

EFI_STATUS EFIAPI OnIpmiTransportReady(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi) {
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  const UINT8 Value = ReadSetupByte17(const_cast<const EFI_PEI_SERVICES **>(PeiServices)) == 0 ? BMC_I2C_VALUE_SETUP_OFF
                                                                                                : BMC_I2C_VALUE_SETUP_ON;
  UINT8 Response[BMC_RESPONSE_CAPACITY];
  UINT8 ResponseLength = BMC_RESPONSE_CAPACITY;
  SendMessage(&gBmcPhaseMarkEarly, gBmcPhaseMarkEarly.Data, Response, &ResponseLength);

  UINT8 I2cWrite[BMC_MESSAGE_MAX_DATA];
  for (UINTN Index = 0; Index < BMC_MESSAGE_MAX_DATA; Index++) {
    I2cWrite[Index] = gBmcI2cRegisterWrite.Data[Index];
  }
  I2cWrite[BMC_I2C_VALUE_INDEX] = Value;
  // The length is set once: each retry passes on what the attempt before left in it, but never more
  // than the buffer holds. After an answer too long for it the transport leaves the length that
  // answer needed, and offering that would let the next answer run past the buffer.
  ResponseLength = BMC_RESPONSE_CAPACITY;
  for (UINTN Attempt = 0; Attempt < BMC_I2C_WRITE_ATTEMPTS; Attempt++) {
    if (ResponseLength > BMC_RESPONSE_CAPACITY) {
      ResponseLength = BMC_RESPONSE_CAPACITY;
    }
    const EFI_STATUS Status = SendMessage(&gBmcI2cRegisterWrite, I2cWrite, Response, &ResponseLength);
    if (AnswerReceived(Status, ResponseLength)) {
      break;
    }
  }
  return WriteAndConfirmBmcItem();
}
