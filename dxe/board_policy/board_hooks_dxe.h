// BoardHooksDxe: module state and the functions its parts share.
#pragma once

#include "bmc_messages.h"
#include "ebda_tables.h"
#include "form_customization_protocol.h"
#include "ipmi_transport.h"
#include "pcd_access.h"
#include "register_access_protocol.h"
#include "uefi_system_table.h"

constexpr UINTN SETUP_DATA_SIZE = 341;
constexpr UINTN SETUP_BYTE_BUTTON_FLAGS_OFF = 301;

// Everything the driver keeps between calls. Zero at image load except the Setup read size.
struct BOARD_HOOKS_DXE_STATE {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  REGISTER_ACCESS_PROTOCOL *RegisterAccess;  // located once at entry
  PCD_PROTOCOL *Pcd;     // located on first token read
  UINTN SetupDataSize;   // in: buffer capacity; out: what GetVariable reported
  UINT8 SetupData[SETUP_DATA_SIZE];
  // Buses the current PCIe quiesce walk has entered, one bit each: a bus is never walked twice.
  UINT8 QuiesceVisitedBuses[256 / 8];
  // EBDA offsets of the switch port table's area and of the translation request block.
  UINT32 SwitchPortTableOffset;
  UINT32 TranslationBlockOffset;
  // The form customization interface each Setup callback located for itself.
  FORM_CUSTOMIZATION_PROTOCOL *SetupFormCustomization;
  FORM_CUSTOMIZATION_PROTOCOL *PlatformFormCustomization;
};

extern BOARD_HOOKS_DXE_STATE gBoardHooksDxe;

#ifdef BOARD_HOST_BUILD
// Returns the module to its load-time state, so one host process can load it many times.
VOID BoardHooksDxeResetState();
#endif

EFI_STATUS EFIAPI BoardHooksDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS NotifyOnProtocol(const EFI_GUID *Protocol);

// The hook table's fixed answers.
BOOLEAN EFIAPI HookReturnFalse();
UINT64 EFIAPI HookReturnZero();
EFI_STATUS EFIAPI GetOnboardLanMacAddresses(VOID *PrimaryLanMacRecord, VOID *SecondaryLanMacList);

// Board configuration tokens through the PCD protocol. A missing protocol reads as 0 (null).
UINT32 GetBoardToken32(UINTN TokenNumber);
UINT64 GetBoardToken64(UINTN TokenNumber);
VOID *GetBoardTokenPointer(UINTN TokenNumber);
UINTN GetBoardTokenSize(UINTN TokenNumber);

// Board device locations and PCI configuration access.
UINT16 ResolveDeviceLocation(UINT32 Location);
EFI_PHYSICAL_ADDRESS PciConfigAddress(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset);
EFI_PHYSICAL_ADDRESS PciServiceAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset);
UINT8 FindPciExpressCapability(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function);
constexpr UINT8 PCI_CAPABILITY_NONE = 0xFF;

// PCIe error-reporting quiescing and slot power policy.
VOID QuiescePcieErrorReporting();
VOID QuiesceDeviceTree(UINT64 Base, UINT32 Bus, UINT32 Device, UINT32 Function);

// Tables left in the EBDA for callers after the firmware.
VOID WriteSwitchPortTable();
EFI_PHYSICAL_ADDRESS EbdaAddress(UINT32 Offset);

// Sends one message through the IPMI transport protocol, looked up afresh. The caller sets
// *ResponseLength to the buffer's capacity. EFI_NOT_FOUND, and nothing sent, without a transport.
EFI_STATUS SendBmcMessage(const BMC_MESSAGE *Message, UINT8 *Response, UINT8 *ResponseLength);

// Setup form adjustments: hides the questions of the optional devices whose token says absent.
EFI_STATUS HideAbsentDeviceQuestions();

// Sets the FADT's button flags through the RSDT and the XSDT.
VOID SetFadtButtonFlags();

// Event notification callbacks armed by the entry.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
VOID EFIAPI AdjustSetupForm(EFI_EVENT Event, VOID *Context);
VOID EFIAPI AdjustPlatformConfigurationForm(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PruneSlotRecords(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnBootStarting(EFI_EVENT Event, VOID *Context);
VOID EFIAPI ReserveLegacyAreas(EFI_EVENT Event, VOID *Context);
