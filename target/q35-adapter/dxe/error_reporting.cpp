// What a server platform's PCI setup leaves before the board's ready-to-boot step: error reporting
// switched on in every PCI Express function. OVMF leaves it off, which would leave the board's
// driver nothing to switch off; so the adapter switches on what a board's silicon code would:
// parity and SERR# in the command and bridge control registers, the four reporting enables of
// Device Control, the three system-error enables of a root port's Root Control, and AER's root
// error reporting.
#include "debug_console.h"
#include "hardware_access.h"
#include "pci_registers.h"
#include "platform_services.h"

namespace {

constexpr UINT8 PCIE_PORT_TYPE_ROOT_PORT = 0x4;
constexpr UINT16 ROOT_CONTROL_SYSTEM_ERROR_ENABLES = 0x7;
// Correctable, non-fatal, fatal and unsupported-request reporting.
constexpr UINT16 DEVICE_CONTROL_REPORTING_ENABLES = 0xF;
constexpr UINT32 CAPABILITY_LIST_LIMIT = 48;
constexpr UINT32 EXTENDED_CAPABILITY_LIMIT = 960;

// Sets the bits and reports on the debug console those the device model keeps at 0: a register
// bit the PCI Express specification makes writable that the emulated device does not let the firmware set.
VOID Set16(EFI_PHYSICAL_ADDRESS Address, UINT16 Bits, const CHAR8 *Register) {
  MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) | Bits));
  const UINT16 Refused = static_cast<UINT16>(Bits & ~MmioRead16(Address));
  if (Refused == 0) return;
  DebugWrite("QemuPlatformAdapter: ");
  DebugHex((Address >> 20) & 0xFF, 2);
  DebugWrite(":");
  DebugHex((Address >> 15) & 0x1F, 2);
  DebugWrite(".");
  DebugHex((Address >> 12) & 0x7, 1);
  DebugWrite(" ");
  DebugWrite(Register);
  DebugWrite(" keeps bits 0x");
  DebugHex(Refused, 4);
  DebugWrite(" at 0\n");
}

UINT8 FindExpressCapability(EFI_PHYSICAL_ADDRESS Function) {
  if ((MmioRead16(Function + PCI_STATUS_OFFSET) & PCI_STATUS_CAPABILITIES_LIST) == 0) return 0;
  UINT8 Pointer = MmioRead8(Function + PCI_CAPABILITIES_POINTER_OFFSET);
  for (UINT32 Step = 0; Step < CAPABILITY_LIST_LIMIT && Pointer != 0; Step++) {
    if (MmioRead8(Function + Pointer) == PCI_CAPABILITY_ID_PCI_EXPRESS) return Pointer;
    Pointer = MmioRead8(Function + Pointer + 1);
  }
  return 0;
}

UINT32 FindAer(EFI_PHYSICAL_ADDRESS Function) {
  UINT32 Next = PCI_EXTENDED_CAPABILITIES_START;
  for (UINT32 Step = 0; Step < EXTENDED_CAPABILITY_LIMIT && Next >= PCI_EXTENDED_CAPABILITIES_START; Step++) {
    const UINT32 Header = MmioRead32(Function + Next);
    if ((Header & 0xFFFF) == PCI_EXTENDED_CAPABILITY_ID_AER) return Next;
    Next = Header >> 20;
  }
  return 0;
}

VOID EnableOn(EFI_PHYSICAL_ADDRESS Function, UINT32 /*Bus*/, UINT32 /*Device*/, UINT32 /*FunctionNumber*/) {
  const UINT8 Express = FindExpressCapability(Function);
  if (Express == 0) return;
  Set16(Function + PCI_COMMAND_OFFSET, PCI_COMMAND_PARITY_ERROR_RESPONSE | PCI_COMMAND_SERR_ENABLE, "command");
  Set16(Function + Express + PCIE_DEVICE_CONTROL_OFFSET, DEVICE_CONTROL_REPORTING_ENABLES, "device control");
  if (MmioRead16(Function + PCI_SUB_CLASS_OFFSET) == PCI_CLASS_BRIDGE_PCI) {
    MmioWrite8(Function + PCI_BRIDGE_CONTROL_OFFSET, static_cast<UINT8>(MmioRead8(Function + PCI_BRIDGE_CONTROL_OFFSET) |
                                                                        PCI_BRIDGE_CONTROL_PARITY_ERROR_RESPONSE | PCI_BRIDGE_CONTROL_SERR_ENABLE));
  }
  if (((MmioRead16(Function + Express + 2) >> 4) & 0xF) != PCIE_PORT_TYPE_ROOT_PORT) return;
  Set16(Function + Express + PCIE_ROOT_CONTROL_OFFSET, ROOT_CONTROL_SYSTEM_ERROR_ENABLES, "root control");
  const UINT32 Aer = FindAer(Function);
  if (Aer != 0) {
    MmioWrite32(Function + Aer + AER_ROOT_ERROR_COMMAND_OFFSET,
                MmioRead32(Function + Aer + AER_ROOT_ERROR_COMMAND_OFFSET) | AER_ROOT_ERROR_COMMAND_REPORTING);
  }
}

}  // namespace

VOID EnableErrorReporting(const PCI_EXPRESS_WINDOW *Window) { ForEachPciFunction(Window, EnableOn); }

namespace {

// The status register's error bits: detected parity error, signaled system error, received master
// and target abort, signaled target abort, master data parity error.
constexpr UINT16 PCI_STATUS_ERROR_BITS = 0xF900;
// The run injects one error into the endpoint below the stack's root port and one into the
// endpoint below the switch: each records it in its own status register.
constexpr UINTN INJECTED_ERROR_FUNCTIONS = 2;
constexpr UINTN INJECTION_WAIT_LIMIT_US = 60000000;
constexpr UINTN INJECTION_POLL_US = 100000;

UINTN mFunctionsWithErrors;

VOID CountErrors(EFI_PHYSICAL_ADDRESS Function, UINT32 /*Bus*/, UINT32 /*Device*/, UINT32 /*FunctionNumber*/) {
  if ((MmioRead16(Function + PCI_STATUS_OFFSET) & PCI_STATUS_ERROR_BITS) != 0) mFunctionsWithErrors++;
}

}  // namespace

BOOLEAN WaitForInjectedErrors(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window) {
  for (UINTN Waited = 0; Waited < INJECTION_WAIT_LIMIT_US; Waited += INJECTION_POLL_US) {
    mFunctionsWithErrors = 0;
    ForEachPciFunction(Window, CountErrors);
    if (mFunctionsWithErrors >= INJECTED_ERROR_FUNCTIONS) return TRUE;
    BootServices->Stall(INJECTION_POLL_US);
  }
  return FALSE;
}
