// BoardHooksPei: the board's PEI module. Its state, gathered in one place, and the functions its
// parts share.
#pragma once

#include "host_data.h"
#include "pei_board_hook_table.h"
#include "pei_services.h"
#include "register_address.h"

// The built-in segment table: a 16-byte header and eight 16-byte entries in the layout of the
// ACPI MCFG table's allocation structures.
constexpr UINT32 SEGMENT_TABLE_HEADER_SIZE = 16;
constexpr UINT32 SEGMENT_TABLE_ENTRY_SIZE = 16;
constexpr UINT32 SEGMENT_TABLE_BUILT_IN_ENTRIES = 8;
constexpr UINT32 SEGMENT_TABLE_BUILT_IN_SIZE =
    SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_ENTRY_SIZE * SEGMENT_TABLE_BUILT_IN_ENTRIES;

typedef VOID *EFI_PEI_FILE_HANDLE;

// The module's 64 KiB buffer of boot-services pages, reserved once at entry.
struct MODULE_BUFFER_RECORD {
  UINT32 RequestedSize;
  EFI_PHYSICAL_ADDRESS ReservedAddress;
  UINT32 Base;
  UINT32 Size;
  UINT32 Limit;
  UINT32 FillPosition;
};

struct BOARD_HOOKS_PEI_STATE {
  MODULE_BUFFER_RECORD ModuleBuffer;
  UINT8 SegmentTable[SEGMENT_TABLE_BUILT_IN_SIZE];
  UINT32 SegmentTableEntryCount;
  // The PCH classifications, remembered once definite: 3 and 2 also stand for not yet known.
  UINT32 PchSeries;
  UINT32 ServerPch;
};

extern BOARD_HOOKS_PEI_STATE gBoardHooksPei;

// PEI services for code that is not handed the table: the word just below the IDT's base.
const EFI_PEI_SERVICES **GetPeiServices();

// Board configuration tokens through the PCD PPI, looked up afresh at every access. A missing PPI
// reads as 0 (a null pointer) and drops a write.
UINT64 BoardTokenGet64(UINTN TokenNumber);
VOID *BoardTokenGetPtr(UINTN TokenNumber);
EFI_STATUS BoardTokenSet32(UINTN TokenNumber, UINT32 Value);

// PCI Express configuration addresses.
EFI_STATUS PcieGetAddress(REGISTER_ADDRESS *Address, UINT32 *MemoryAddress);
UINT32 GetPcieBase(const REGISTER_ADDRESS *Address);
EFI_STATUS PrepareSegmentTable(UINT8 *Table, UINT32 EntryCount);

// The register-access service: a dispatch table of four rows (get address, read, write, modify) by
// three address types.
typedef EFI_STATUS(EFIAPI *REGISTER_ACCESS_OPERATION)(REGISTER_ADDRESS *Address, VOID *First, VOID *Second);
constexpr UINT32 REGISTER_ACCESS_ROWS = 4;
constexpr UINT32 REGISTER_ACCESS_COLUMNS = 3;
constexpr UINT32 REGISTER_ACCESS_ROW_GET_ADDRESS = 0;
constexpr UINT32 REGISTER_ACCESS_ROW_READ = 1;
constexpr UINT32 REGISTER_ACCESS_ROW_WRITE = 2;
constexpr UINT32 REGISTER_ACCESS_ROW_MODIFY = 3;
extern const REGISTER_ACCESS_OPERATION RegisterAccessTable[REGISTER_ACCESS_ROWS * REGISTER_ACCESS_COLUMNS];

UINT32 GetRegisterAddress(REGISTER_ADDRESS *Address);
EFI_STATUS PcieRead(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS PcieWrite(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS CsrRead(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS CsrWrite(REGISTER_ADDRESS *Address, VOID *Buffer);
// One element between a register and a buffer, as single accesses of the element's width; any code
// above 2 moves 64 bits as two 32-bit accesses, the lower address first.
VOID CopyElementFromRegister(VOID *Buffer, UINT8 Width, UINT32 Register);
VOID CopyElementToRegister(UINT32 Register, UINT8 Width, const VOID *Buffer);

// CSR translation: bus, device and function of a processor register from the host record's
// topology, behind a one-entry cache of the last 4 KiB page. A record naming no register halts.
EFI_STATUS CsrGetAddress(REGISTER_ADDRESS *Address, UINT32 *MemoryAddress);
VOID TranslateCsrLocation(const REGISTER_ADDRESS *Address, UINT32 Topology, REGISTER_ADDRESS *View);
UINT32 GetCsrBus(UINT32 Host, UINT8 Socket, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology);
UINT32 GetCsrDevice(UINT32 Host, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology);
UINT32 GetCsrFunction(UINT32 Host, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology);
// Leaves the message, its %d placeholders filled in by the values, on the debug output and stops
// the processor for good.
[[noreturn]] VOID FatalHalt(UINT32 Host, const CHAR8 *Message, ...);

// Block and modify operations. Only the block check ever reports a failure.
EFI_STATUS CheckBlockAccess(UINT32 Count, UINT8 WidthCode, UINT64 Address, const VOID *Buffer);
EFI_STATUS PcieBlockRead(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS PcieBlockWrite(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS PcieModify(REGISTER_ADDRESS *Address, const UINT8 *AndMask, const UINT8 *OrMask);
EFI_STATUS CsrModify(REGISTER_ADDRESS *Address, const UINT8 *AndMask, const UINT8 *OrMask);
VOID ApplyByteMasks(UINT8 *Value, const UINT8 *AndMask, const UINT8 *OrMask, UINT32 ByteCount);

// Board identification: the PCH by its LPC device id, GPIO pads through the sideband window, the
// board strap, and the LPC ids through the legacy configuration ports.
UINT32 GetPchSeries();
UINT32 IsServerPch();
EFI_STATUS ReadGpioPadOwner(UINT32 Pad, UINT32 *Owner);
EFI_STATUS ReadGpioPadInput(UINT32 Pad, UINT32 *Input);
BOOLEAN IsSplitIoModuleVariant();
UINT32 ReadLpcIdLegacy();

// The BMC handshake: the early phase mark, the private-bus register, and item 0x51 confirmed.
EFI_STATUS PeiSendBmcCommand(UINT8 NetFunction, UINT8 Command, const UINT8 *Request, UINT8 RequestLength, UINT8 *Response,
                             UINT8 *ResponseLength);
EFI_STATUS WriteAndConfirmBmcItem();
EFI_STATUS EFIAPI OnIpmiTransportReady(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi);

// Entry: module buffer, CMOS signature (and the century when it is missing), the hook table PPI
// and the two notifications.
EFI_STATUS EFIAPI BoardHooksPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS ReserveModuleBuffer(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
UINT8 ReadCmosField(UINT32 Descriptor);
EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// The hook table the silicon initialisation calls, and its IIO policy hook.
extern PEI_BOARD_HOOK_TABLE gPeiBoardHookTable;
EFI_STATUS EFIAPI BoardIioConfigHook(const EFI_PEI_SERVICES **PeiServices, UINT8 *IioConfigRecord);

#ifdef BOARD_HOST_BUILD
// Returns the module to its load-time state, so one host process can load it many times.
VOID BoardHooksPeiResetState();
#endif
