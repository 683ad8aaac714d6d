// The Sx and power-button dispatch protocols. The board's SMM driver registers a handler that does
// nothing for S5 entry and for the power button; this machine's adapter records those registrations
// (reported on the debug console) and enables no SMI source for them, so they are never called:
// QEMU powers off on the operating system's own request without an SMI.
#include "debug_console.h"
#include "mm_services.h"
#include "platform_guids.h"

namespace {

constexpr UINTN MAX_REGISTRATIONS = 8;

EFI_MM_HANDLER_ENTRY_POINT mHandlers[MAX_REGISTRATIONS];
UINTN mHandlerCount;
EFI_MM_SX_DISPATCH_PROTOCOL mSxDispatch;
EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL mPowerButtonDispatch;

EFI_STATUS Record(EFI_MM_HANDLER_ENTRY_POINT Function, EFI_HANDLE *DispatchHandle) {
  if (mHandlerCount == MAX_REGISTRATIONS) return EFI_OUT_OF_RESOURCES;
  mHandlers[mHandlerCount] = Function;
  *DispatchHandle = &mHandlers[mHandlerCount];
  mHandlerCount++;
  return EFI_SUCCESS;
}

EFI_STATUS Forget(EFI_HANDLE DispatchHandle) {
  for (UINTN Index = 0; Index < mHandlerCount; Index++) {
    if (DispatchHandle == &mHandlers[Index]) {
      mHandlers[Index] = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SxRegister(const EFI_MM_SX_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                             const EFI_MM_SX_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle) {
  // Sleep types S0 to S5, phases entry and exit.
  if (This != &mSxDispatch || Function == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr ||
      RegisterContext->Type > 5 || RegisterContext->Phase > 1) {
    return EFI_INVALID_PARAMETER;
  }
  DebugWrite("QemuMmAdapter: Sx handler registered for S");
  DebugDecimal(RegisterContext->Type);
  DebugWrite(RegisterContext->Phase == 0 ? " entry\n" : " exit\n");
  return Record(Function, DispatchHandle);
}

EFI_STATUS EFIAPI SxUnRegister(const EFI_MM_SX_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle) {
  return This == &mSxDispatch ? Forget(DispatchHandle) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PowerButtonRegister(const EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                                      EFI_MM_POWER_BUTTON_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle) {
  if (This != &mPowerButtonDispatch || Function == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr ||
      RegisterContext->Phase > 1) {
    return EFI_INVALID_PARAMETER;
  }
  DebugWrite("QemuMmAdapter: power-button handler registered for ");
  DebugWrite(RegisterContext->Phase == 0 ? "entry\n" : "exit\n");
  return Record(Function, DispatchHandle);
}

EFI_STATUS EFIAPI PowerButtonUnRegister(const EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle) {
  return This == &mPowerButtonDispatch ? Forget(DispatchHandle) : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS InstallSxAndPowerButtonDispatch(MM_SYSTEM_TABLE_VIEW *Mmst) {
  mSxDispatch = {SxRegister, SxUnRegister};
  mPowerButtonDispatch = {PowerButtonRegister, PowerButtonUnRegister};
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Mmst->MmInstallProtocolInterface(&Handle, &gEfiMmSxDispatchProtocolGuid, EFI_NATIVE_INTERFACE, &mSxDispatch);
  if (EFI_ERROR(Status)) return Status;
  Handle = nullptr;
  return Mmst->MmInstallProtocolInterface(&Handle, &gEfiMmPowerButtonDispatchProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &mPowerButtonDispatch);
}
