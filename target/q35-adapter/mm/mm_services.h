// The PI SMM services the adapter's MM driver uses, in the layouts of the PI specification (volume
// 4), and the interfaces it provides: the software-SMI, Sx and power-button dispatch protocols and
// the address translation service. Its own view, not the board module's header.
#pragma once

#include "uefi_system_table.h"

typedef EFI_STATUS(EFIAPI *EFI_MM_HANDLER_ENTRY_POINT)(EFI_HANDLE DispatchHandle, const VOID *Context, VOID *CommBuffer,
                                                       UINTN *CommBufferSize);
typedef EFI_STATUS(EFIAPI *EFI_MM_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                              EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_MM_INTERRUPT_REGISTER)(EFI_MM_HANDLER_ENTRY_POINT Handler, const EFI_GUID *HandlerType,
                                                      EFI_HANDLE *DispatchHandle);

// The MM system table, as far as the adapter calls it: byte offsets of the PI layout for x64.
struct MM_SYSTEM_TABLE_VIEW {
  UINT8 Before[168];
  EFI_MM_INSTALL_PROTOCOL_INTERFACE MmInstallProtocolInterface;  // 168
  UINT8 Between[224 - 176];
  EFI_MM_INTERRUPT_REGISTER MmiHandlerRegister;  // 224
};
static_assert(__builtin_offsetof(MM_SYSTEM_TABLE_VIEW, MmInstallProtocolInterface) == 168);
static_assert(__builtin_offsetof(MM_SYSTEM_TABLE_VIEW, MmiHandlerRegister) == 224);

struct EFI_MM_BASE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_INSIDE_OUT)(const EFI_MM_BASE_PROTOCOL *This, BOOLEAN *InMmram);
typedef EFI_STATUS(EFIAPI *EFI_MM_GET_MMST_LOCATION)(const EFI_MM_BASE_PROTOCOL *This, MM_SYSTEM_TABLE_VIEW **Mmst);
struct EFI_MM_BASE_PROTOCOL {
  EFI_MM_INSIDE_OUT InMm;
  EFI_MM_GET_MMST_LOCATION GetMmstLocation;
};

// Software SMIs.
struct EFI_MM_SW_REGISTER_CONTEXT {
  UINTN SwMmiInputValue;
};
struct EFI_MM_SW_CONTEXT {
  UINTN SwMmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};
struct EFI_MM_SW_DISPATCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_SW_REGISTER)(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                                               EFI_MM_SW_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_MM_SW_UNREGISTER)(const EFI_MM_SW_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle);
struct EFI_MM_SW_DISPATCH_PROTOCOL {
  EFI_MM_SW_REGISTER Register;
  EFI_MM_SW_UNREGISTER UnRegister;
  UINTN MaximumSwiValue;
};

// Sleep-state and power-button SMIs.
struct EFI_MM_SX_REGISTER_CONTEXT {
  UINT32 Type;   // 5: S5
  UINT32 Phase;  // 0: entry
};
struct EFI_MM_SX_DISPATCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_SX_REGISTER)(const EFI_MM_SX_DISPATCH_PROTOCOL *This, EFI_MM_HANDLER_ENTRY_POINT Function,
                                               const EFI_MM_SX_REGISTER_CONTEXT *RegisterContext, EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_MM_SX_UNREGISTER)(const EFI_MM_SX_DISPATCH_PROTOCOL *This, EFI_HANDLE DispatchHandle);
struct EFI_MM_SX_DISPATCH_PROTOCOL {
  EFI_MM_SX_REGISTER Register;
  EFI_MM_SX_UNREGISTER UnRegister;
};
struct EFI_MM_POWER_BUTTON_REGISTER_CONTEXT {
  UINT32 Phase;
};
struct EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_POWER_BUTTON_REGISTER)(const EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL *This,
                                                         EFI_MM_HANDLER_ENTRY_POINT Function,
                                                         EFI_MM_POWER_BUTTON_REGISTER_CONTEXT *RegisterContext,
                                                         EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_MM_POWER_BUTTON_UNREGISTER)(const EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL *This,
                                                           EFI_HANDLE DispatchHandle);
struct EFI_MM_POWER_BUTTON_DISPATCH_PROTOCOL {
  EFI_MM_POWER_BUTTON_REGISTER Register;
  EFI_MM_POWER_BUTTON_UNREGISTER UnRegister;
};

// What the adapter's MM driver installs, each returning its status.
EFI_STATUS InstallSwDispatch(MM_SYSTEM_TABLE_VIEW *Mmst);
EFI_STATUS InstallSxAndPowerButtonDispatch(MM_SYSTEM_TABLE_VIEW *Mmst);
EFI_STATUS InstallAddressTranslation(MM_SYSTEM_TABLE_VIEW *Mmst);

// "QemuMmAdapter: STEP", with the status when it failed; returns the status.
EFI_STATUS ReportMmStep(const CHAR8 *Step, EFI_STATUS Status);
