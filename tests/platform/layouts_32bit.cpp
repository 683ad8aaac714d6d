// Compiled with -m32: the boundary's layouts as the 32-bit PEI module sees them. The headers pin
// their IA-32 offsets themselves; this file makes the compiler check them.
#include "board_guids.h"
#include "board_tokens.h"
#include "bmc_messages.h"
#include "hardware_access.h"
#include "host_data.h"
#include "ipmi_transport.h"
#include "pcd_access.h"
#include "pci_registers.h"
#include "pei_board_hook_table.h"
#include "pei_services.h"
#include "register_address.h"
#include "riser_bifurcation_ppi.h"
#include "uefi_system_table.h"

static_assert(sizeof(VOID *) == 4, "compile this file for IA-32");
static_assert(sizeof(PEI_BOARD_HOOK_TABLE) == 44);
static_assert(EFI_INVALID_PARAMETER == 0x80000002u);
static_assert(EFI_UNSUPPORTED == 0x80000003u);
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, SendCommand) == 12);
static_assert(BOARD_OFFSET_OF(PCD_PPI, Get64) == 0x10);
static_assert(BOARD_OFFSET_OF(PCD_PPI, GetPtr) == 0x14);
static_assert(BOARD_OFFSET_OF(PCD_PPI, Set32) == 0x44);
static_assert(sizeof(REGISTER_ADDRESS) == 16);
static_assert(sizeof(RISER_SLOT_RECORD) == 12);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
