// Compiled for UEFI's IA-32 ABI (mingw-w64 i686), beside the boundary's IA-32 layouts: what differs
// from the Linux -m32 ABI the host IA-32 suite is built with. UEFI's IA-32 binding aligns a 64-bit
// integer to 8 bytes, in a structure too, where Linux's i386 ABI aligns it to 4; so every boundary
// structure that the PEI phase shares with the firmware and holds a 64-bit member is pinned here
// at the offsets and sizes the firmware's own IA-32 code uses.
#include "board_token_hob.h"
#include "hardware_access.h"
#include "ipmi_transport.h"
#include "pcd_access.h"
#include "pei_board_hook_table.h"
#include "pei_services.h"
#include "riser_bifurcation_ppi.h"

static_assert(sizeof(VOID *) == 4 && sizeof(UINTN) == 4, "compile this file for IA-32");

// EFIAPI is UEFI's IA-32 calling convention, the C one (the caller pops the arguments), and so is
// this build's default: a default like -mrtd's would call every service and hook wrongly.
typedef UINTN(EFIAPI *EFIAPI_FUNCTION)(UINTN);
typedef UINTN(__attribute__((cdecl)) *CDECL_FUNCTION)(UINTN);
static_assert(__is_same(EFIAPI_FUNCTION, CDECL_FUNCTION));

// The alignment rule itself.
struct ALIGNMENT_PROBE {
  UINT32 Before;
  UINT64 Wide;
};
static_assert(alignof(UINT64) == 8);
static_assert(BOARD_OFFSET_OF(ALIGNMENT_PROBE, Wide) == 8);
static_assert(sizeof(ALIGNMENT_PROBE) == 16);

// The IPMI transport PPI: the completion code right after the revision, the send operation on the
// next 4-byte boundary, the record padded to its 8-byte alignment.
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, Revision) == 0);
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, CompletionCode) == 8);
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, SendCommand) == 12);
static_assert(sizeof(IPMI_TRANSPORT) == 16 && alignof(IPMI_TRANSPORT) == 8);

// The table header that opens the PEI services table.
static_assert(BOARD_OFFSET_OF(EFI_TABLE_HEADER, Revision) == 8);
static_assert(BOARD_OFFSET_OF(EFI_TABLE_HEADER, HeaderSize) == 12);
static_assert(BOARD_OFFSET_OF(EFI_TABLE_HEADER, CRC32) == 16);
static_assert(BOARD_OFFSET_OF(EFI_TABLE_HEADER, Reserved) == 20);
static_assert(sizeof(EFI_TABLE_HEADER) == 24 && alignof(EFI_TABLE_HEADER) == 8);

// The PEI services table (PI volume 1): every service the board's module and the adapter call.
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, ReInstallPpi) == 0x1C);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 0x20);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x24);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == 0x30);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == 0x34);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePages) == 0x48);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 0x4C);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, FreePages) == 0x84);
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88);

// AllocatePages hands back a 64-bit physical address, whatever the phase's pointer width.
static_assert(sizeof(EFI_PHYSICAL_ADDRESS) == 8);

// Descriptors, HOB headers and the tables without a 64-bit member keep their Linux -m32 layout.
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12 && sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8 && BOARD_OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(sizeof(PCD_PPI) == 21 * 4);
static_assert(sizeof(PEI_BOARD_HOOK_TABLE) == 44);
static_assert(sizeof(RISER_BIFURCATION_PPI) == 12);
static_assert(sizeof(IA32_DESCRIPTOR) == 6);

// The token HOB the 32-bit PEI adapter writes and the 64-bit DXE adapter reads.
static_assert(sizeof(BOARD_TOKEN_HOB_ENTRY) == 16 && BOARD_OFFSET_OF(BOARD_TOKEN_HOB_ENTRY, Value) == 8);
