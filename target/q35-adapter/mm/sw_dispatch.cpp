// Software SMIs on q35: a write to the APM control port (0xB2) with APM SMIs enabled raises an SMI.
// A real ICH9 also sets APM_STS in its SMI status register (PMBASE + 0x34, bit 5); QEMU's model of
// it does not (measured: the register reads 0 right after such an SMI), and every SMI it raises
// comes from a write to 0xB2. So the root handler, run on every SMI, takes the value in 0xB2 as the
// SMI's, calls the one handler registered for it, and clears APM_STS as a real chipset needs.
// Values nobody registered (the firmware's own SMM communication uses the port too) are left to
// their owners.
#include "debug_console.h"
#include "hardware_access.h"
#include "mm_services.h"
#include "platform_guids.h"

namespace {

constexpr UINT16 APM_CONTROL_PORT = 0xB2;
constexpr UINT16 APM_STATUS_PORT = 0xB3;
constexpr UINT16 PCI_CONFIG_ADDRESS = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA = 0xCFC;
// The LPC bridge (00:1f.0) holds the ACPI power-management base at offset 0x40.
constexpr UINT32 LPC_PMBASE_ADDRESS = 0x80000000 | (31 << 11) | 0x40;
constexpr UINT32 PMBASE_MASK = 0xFF80;
constexpr UINT16 SMI_STATUS_OFFSET = 0x34;
constexpr UINT32 SMI_STATUS_APM = 1U << 5;
constexpr UINTN MAX_SW_HANDLERS = 16;
constexpr UINTN MAXIMUM_SWI_VALUE = 0xFF;

struct SW_REGISTRATION {
  UINTN Value;
  EFI_MM_HANDLER_ENTRY_POINT Handler;
};

SW_REGISTRATION mRegistrations[MAX_SW_HANDLERS];
UINTN mRegistrationCount;

// The power-management base, read through the legacy configuration ports; whoever was using them
// when the SMI came finds them as they were.
UINT16 PmBase() {
  const UINT32 Saved = IoRead32(PCI_CONFIG_ADDRESS);
  IoWrite32(PCI_CONFIG_ADDRESS, LPC_PMBASE_ADDRESS);
  const UINT32 Base = IoRead32(PCI_CONFIG_DATA) & PMBASE_MASK;
  IoWrite32(PCI_CONFIG_ADDRESS, Saved);
  return static_cast<UINT16>(Base);
}

EFI_STATUS EFIAPI Register(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                           EFI_MM_SW_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle);
EFI_STATUS EFIAPI UnRegister(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle);

EFI_MM_SW_DISPATCH_PROTOCOL mSwDispatch = {Register, UnRegister, MAXIMUM_SWI_VALUE};

EFI_STATUS EFIAPI Register(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                           EFI_MM_SW_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle) {
  if (This != &mSwDispatch || Function == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Value = RegisterContext->SwMmiInputValue;
  if (Value > MAXIMUM_SWI_VALUE) return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < mRegistrationCount; Index++) {
    if (mRegistrations[Index].Value == Value) return EFI_INVALID_PARAMETER;  // one handler a value
  }
  if (mRegistrationCount == MAX_SW_HANDLERS) return EFI_OUT_OF_RESOURCES;
  mRegistrations[mRegistrationCount] = {Value, Function};
  *DispatchHandle = &mRegistrations[mRegistrationCount];
  mRegistrationCount++;
  DebugWrite("QemuMmAdapter: software SMI 0x");
  DebugHex(Value, 2);
  DebugWrite(" registered\n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnRegister(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle) {
  if (This != &mSwDispatch) return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < mRegistrationCount; Index++) {
    if (DispatchHandle == &mRegistrations[Index]) {
      mRegistrations[Index].Handler = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI RootSmiHandler(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer, UINTN *CommBufferSize) {
  (VOID)DispatchHandle;
  (VOID)Context;
  (VOID)CommBuffer;
  (VOID)CommBufferSize;
  const UINT16 Base = PmBase();
  if (Base == 0) return EFI_SUCCESS;
  const UINT8 Value = IoRead8(APM_CONTROL_PORT);
  for (UINTN Index = 0; Index < mRegistrationCount; Index++) {
    if (mRegistrations[Index].Value != Value || mRegistrations[Index].Handler == nullptr) continue;
    EFI_MM_SW_CONTEXT SwContext = {0, Value, IoRead8(APM_STATUS_PORT)};
    UINTN Size = sizeof(SwContext);
    const EFI_STATUS Status = mRegistrations[Index].Handler(&mRegistrations[Index], &SwContext, &SwContext, &Size);
    IoWrite32(static_cast<UINT16>(Base + SMI_STATUS_OFFSET), SMI_STATUS_APM);
    DebugWrite("QemuMmAdapter: software SMI 0x");
    DebugHex(Value, 2);
    DebugWrite(" handled, status 0x");
    DebugHex(Status, 16);
    DebugWrite("\n");
    break;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallSwDispatch(MM_SYSTEM_TABLE_VIEW *Mmst) {
  EFI_HANDLE RootHandle = nullptr;
  EFI_STATUS Status = Mmst->MmiHandlerRegister(RootSmiHandler, nullptr, &RootHandle);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handle = nullptr;
  return Mmst->MmInstallProtocolInterface(&Handle, &gEfiMmSwDispatchProtocolGuid, EFI_NATIVE_INTERFACE, &mSwDispatch);
}
