#include "address_translation_service.h"
#include "board_guids.h"
#include "dimm_locator_smm.h"
#include "ebda_tables.h"
#include "hardware_access.h"

static constexpr EFI_SMM_SX_REGISTER_CONTEXT mS5EntryContext = {SxS5, SxEntry};
static constexpr EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT mPowerButtonEntryContext = {EfiPowerButtonEntry};
static constexpr EFI_SMM_SW_REGISTER_CONTEXT mTranslationSmiContext = {TRANSLATION_SMI_VALUE};

EFI_STATUS EFIAPI IgnoredSmiHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                    UINTN *CommBufferSize) {
  (VOID)DispatchHandle;
  (VOID)Context;
  (VOID)CommBuffer;
  (VOID)CommBufferSize;
  return EFI_SUCCESS;
}

// The software-SMI handler is registered only when both sleep and power-button handlers are, so a
// platform without those dispatchers gets no translation service either.
EFI_STATUS DimmLocatorInit() {
  VOID *Interface = nullptr;
  EFI_HANDLE DispatchHandle = nullptr;

  if (EFI_ERROR(gDimmLocatorSmm.Smst->SmmLocateProtocol(&gEfiSmmSxDispatch2ProtocolGuid, nullptr, &Interface))) {
    return EFI_SUCCESS;
  }
  EFI_SMM_SX_DISPATCH2_PROTOCOL *SxDispatch = static_cast<EFI_SMM_SX_DISPATCH2_PROTOCOL *>(Interface);
  EFI_SMM_SX_REGISTER_CONTEXT SxContext = mS5EntryContext;
  const EFI_STATUS Status = SxDispatch->Register(SxDispatch, IgnoredSmiHandler, &SxContext, &DispatchHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (EFI_ERROR(gDimmLocatorSmm.Smst->SmmLocateProtocol(&gEfiSmmPowerButtonDispatch2ProtocolGuid, nullptr, &Interface))) {
    return EFI_SUCCESS;
  }
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *PowerButtonDispatch =
      static_cast<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *>(Interface);
  EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT PowerButtonContext = mPowerButtonEntryContext;
  if (EFI_ERROR(PowerButtonDispatch->Register(PowerButtonDispatch, IgnoredSmiHandler, &PowerButtonContext, &DispatchHandle))) {
    return EFI_SUCCESS;
  }

  if (EFI_ERROR(gDimmLocatorSmm.Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, &Interface))) {
    return EFI_SUCCESS;
  }
  EFI_SMM_SW_DISPATCH2_PROTOCOL *SwDispatch = static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL *>(Interface);
  EFI_SMM_SW_REGISTER_CONTEXT SwContext = mTranslationSmiContext;
  SwDispatch->Register(SwDispatch, TranslationSmiHandler, &SwContext, &DispatchHandle);

  // Looked up once: if the DXE driver has not reserved the block yet, the service stays inert.
  if (!EFI_ERROR(gDimmLocatorSmm.BootServices->LocateProtocol(&gTranslationBlockProtocolGuid, nullptr, &Interface)) &&
      Interface != nullptr) {
    gDimmLocatorSmm.TranslationBlockOffset = *static_cast<const UINT32 *>(Interface);
    gDimmLocatorSmm.TranslationBlockOffsetSet = TRUE;
  }
  return EFI_SUCCESS;
}

// The labels printed on the board count sockets and slots from 1, and the second memory
// controller's channels follow the first's letters (A to C, then D to F). The arithmetic is 8-bit on
// character codes and checks no range: the translation service answers only for fitted DIMMs.
static VOID WriteLabel(EFI_PHYSICAL_ADDRESS Label, UINT8 Socket, UINT8 MemoryController, UINT8 Channel, UINT8 Dimm) {
  const UINT8 ChannelLetter = static_cast<UINT8>((MemoryController == 1 ? 'D' : 'A') + Channel);
  const UINT8 Bytes[10] = {'P', static_cast<UINT8>('1' + Socket), '-', 'D', 'I', 'M', 'M',
                           ChannelLetter, static_cast<UINT8>('1' + Dimm), 0};
  for (UINTN Index = 0; Index < sizeof(Bytes); Index++) {
    MmioWrite8(Label + Index, Bytes[Index]);
  }
}

EFI_STATUS EFIAPI TranslationSmiHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                        UINTN *CommBufferSize) {
  (VOID)DispatchHandle;
  (VOID)Context;
  (VOID)CommBuffer;
  (VOID)CommBufferSize;
  if (!gDimmLocatorSmm.TranslationBlockOffsetSet) {
    return EFI_SUCCESS;
  }

  // The segment is read afresh: the EBDA may have been moved, with its contents, since the last SMI.
  const UINT32 Segment = MmioRead16(EBDA_SEGMENT_ADDRESS);
  const UINT32 Block = Segment * 16U + gDimmLocatorSmm.TranslationBlockOffset;
  // Anyone outside SMM can point the segment word anywhere, SMRAM included.
  if (!SmmIsBufferOutsideSmram(Block, sizeof(TRANSLATION_REQUEST_BLOCK))) {
    return EFI_SUCCESS;
  }

  const EFI_PHYSICAL_ADDRESS StatusField = Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Status);
  VOID *Interface = nullptr;
  EFI_STATUS Status = gDimmLocatorSmm.Smst->SmmLocateProtocol(&gAddressTranslationServiceGuid, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    MmioWrite32(StatusField, TRANSLATION_STATUS_NO_SERVICE);
    return Status;
  }

  // Read once: the caller may change the block while the SMI runs on another processor.
  const UINT64 RequestAddress = MmioRead64(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, RequestAddress));
  UINT8 Result[ADDRESS_TRANSLATION_RESULT_SIZE];
  Status = static_cast<ADDRESS_TRANSLATION_SERVICE *>(Interface)->TranslateSystemAddress(RequestAddress, Result);
  MmioWrite32(StatusField, static_cast<UINT32>(Status));
  if (Status != EFI_SUCCESS) {
    return Status;
  }

  const UINT8 Socket = Result[ADDRESS_TRANSLATION_SOCKET_OFFSET];
  const UINT8 MemoryController = Result[ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET];
  const UINT8 Channel = Result[ADDRESS_TRANSLATION_CHANNEL_OFFSET];
  const UINT8 Dimm = Result[ADDRESS_TRANSLATION_DIMM_OFFSET];
  MmioWrite8(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Socket), Socket);
  MmioWrite8(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, MemoryController), MemoryController);
  MmioWrite8(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Channel), Channel);
  MmioWrite8(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Dimm), Dimm);
  WriteLabel(Block + BOARD_OFFSET_OF(TRANSLATION_REQUEST_BLOCK, Label), Socket, MemoryController, Channel, Dimm);
  return EFI_SUCCESS;
}
