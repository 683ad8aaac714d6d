// The SMM side of the PI specification, as far as the board's SMM driver uses it: the SMM base
// protocol it asks at entry, the SMM system table (SMST), and the Sx, power-button and software-SMI
// dispatch protocols with their register contexts.
#pragma once

#include "uefi_status.h"
#include "uefi_system_table.h"

struct EFI_SMM_SYSTEM_TABLE2;

// EFI_SMM_BASE2_PROTOCOL.
struct EFI_SMM_BASE2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst);
struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};

// What every SMI handler is: the dispatch handle it was registered under, the dispatcher's context
// for this SMI, and an optional communication buffer.
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle, const VOID *Context,
                                                         VOID *CommBuffer, UINTN *CommBufferSize);

// The CPU I/O services inside the SMST: memory and I/O, each a read and a write.
struct EFI_SMM_IO_ACCESS2 {
  VOID *Read;
  VOID *Write;
};
struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID *SmmInstallConfigurationTable;
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  VOID *SmmAllocatePool;
  VOID *SmmFreePool;
  VOID *SmmAllocatePages;
  VOID *SmmFreePages;
  VOID *SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  VOID *SmmConfigurationTable;
  VOID *SmmInstallProtocolInterface;
  VOID *SmmUninstallProtocolInterface;
  VOID *SmmHandleProtocol;
  VOID *SmmRegisterProtocolNotify;
  VOID *SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  VOID *SmiManage;
  VOID *SmiHandlerRegister;
  VOID *SmiHandlerUnRegister;
};

constexpr UINT64 SMM_SMST_SIGNATURE = 0x54534D53;  // "SMST"

// Sx dispatch: a handler for entry into or exit from a sleep state.
enum EFI_SLEEP_TYPE : UINT32 { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
enum EFI_SLEEP_PHASE : UINT32 { SxEntry, SxExit, EfiMaximumPhase };
struct EFI_SMM_SX_REGISTER_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};

// Power-button dispatch.
enum EFI_POWER_BUTTON_PHASE : UINT32 { EfiPowerButtonEntry, EfiPowerButtonExit, EfiPowerButtonMax };
struct EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT {
  EFI_POWER_BUTTON_PHASE Phase;
};

// Software-SMI dispatch: a handler for one value written to the SMI command port.
struct EFI_SMM_SW_REGISTER_CONTEXT {
  UINTN SwSmiInputValue;
};
// What a software-SMI handler is told about the SMI that reached it.
struct EFI_SMM_SW_CONTEXT {
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};

// The three dispatch protocols share their first two functions' shapes; each has its own context.
struct EFI_SMM_SX_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_REGISTER2)(const EFI_SMM_SX_DISPATCH2_PROTOCOL *This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 const EFI_SMM_SX_REGISTER_CONTEXT *RegisterContext,
                                                 EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_UNREGISTER2)(const EFI_SMM_SX_DISPATCH2_PROTOCOL *This, EFI_HANDLE DispatchHandle);
struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_SMM_SX_REGISTER2 Register;
  EFI_SMM_SX_UNREGISTER2 UnRegister;
};

struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_REGISTER2)(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                           EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                           EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *RegisterContext,
                                                           EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_UNREGISTER2)(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                             EFI_HANDLE DispatchHandle);
struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL {
  EFI_SMM_POWER_BUTTON_REGISTER2 Register;
  EFI_SMM_POWER_BUTTON_UNREGISTER2 UnRegister;
};

struct EFI_SMM_SW_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_REGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 EFI_SMM_SW_REGISTER_CONTEXT *RegisterContext,
                                                 EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_UNREGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL *This, EFI_HANDLE DispatchHandle);
struct EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_SMM_SW_REGISTER2 Register;
  EFI_SMM_SW_UNREGISTER2 UnRegister;
  UINTN MaximumSwiValue;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == 8);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 48);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 120);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240);
static_assert(sizeof(EFI_SMM_SX_REGISTER_CONTEXT) == 8);
static_assert(sizeof(EFI_SMM_SW_REGISTER_CONTEXT) == 8);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SW_DISPATCH2_PROTOCOL, MaximumSwiValue) == 16);
static_assert(sizeof(EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT) == 4);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SW_CONTEXT, CommandPort) == 8);
static_assert(BOARD_OFFSET_OF(EFI_SMM_SW_CONTEXT, DataPort) == 9);
#endif

// The platform's test whether the Length bytes from Buffer lie wholly outside SMRAM, so an SMI
// handler can refuse a buffer that a caller outside SMM placed over SMRAM. A range that wraps round
// the address space, or an empty one at an address inside SMRAM, is not outside.
BOOLEAN SmmIsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length);
