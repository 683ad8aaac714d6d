/*
 * Brings the module up and leaves behind what the rest of PEI calls later: the published hook
 * table and two notification callbacks. A failed allocation costs only the step that needed it,
 * and the entry reports success regardless. The buffer's record lives in gBoardHooksPei, where its
 * address also tells whether it has been reserved.
 */
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "hardware_access.h"

constexpr UINT16 CMOS_INDEX_PORT = 0x70;
constexpr UINT16 CMOS_DATA_PORT = 0x71;
constexpr UINT8 CMOS_NMI_DISABLE = 0x80;
constexpr UINT8 CMOS_CENTURY_REGISTER = 0x32;
constexpr UINT8 CMOS_CENTURY_20 = 0x20;  // BCD
// The board's signature "ZEPH", one byte each in registers 0x56 to 0x59.
static constexpr UINT32 mCmosSignatureFields[4] = {0x82B0, 0x82B8, 0x82C0, 0x82C8};
static constexpr UINT8 mCmosSignature[4] = {'Z', 'E', 'P', 'H'};

constexpr UINT32 EFI_PAGE_SIZE = 4096;

// A CMOS field descriptor: bit position in bits 0 to 2, register index in bits 3 to 10, width in
// bits from bit 12. The index goes out with the NMI-disable bit set.
UINT8 ReadCmosField(UINT32 Descriptor) {
  // Descriptor 0x82B0 gives index 0x56, sent as 0xD6, with bit position 0 and width 8, so the
  // whole byte comes back. The width must not exceed 8, since the mask is 0xFF shifted right by 8
  // less the width.
  IoWrite8(CMOS_INDEX_PORT, static_cast<UINT8>(((Descriptor >> 3) & 0xFF) | CMOS_NMI_DISABLE));
  const UINT8 Byte = IoRead8(CMOS_DATA_PORT);
  return static_cast<UINT8>((Byte >> (Descriptor & 7)) & (0xFF >> (8 - (Descriptor >> 12))));
}

EFI_STATUS ReserveModuleBuffer(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  MODULE_BUFFER_RECORD &Buffer = gBoardHooksPei.ModuleBuffer;
  if (Buffer.ReservedAddress != 0) {
    return EFI_SUCCESS;
  }
  const UINT32 Size = Buffer.RequestedSize;
  // Rounds up to whole pages: 65536 bytes take 16 pages, one byte more would take 17.
  const UINTN Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Reserved = 0;
  // A failure leaves the record untouched and is still reported as success; with the address still
  // 0, a later call would try again.
  if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Pages, &Reserved)) || Reserved == 0) {
    return EFI_SUCCESS;
  }
  Buffer.ReservedAddress = Reserved;
  Buffer.Size = Size;
  Buffer.Base = static_cast<UINT32>(Reserved);
  // The limit lies 8 bytes below the buffer's end: base 0x1000000 with size 0x10000 gives
  // 0x100FFF8.
  Buffer.Limit = Buffer.Base + Size - 8;
  Buffer.FillPosition = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  (VOID)PeiServices;
  (VOID)NotifyDescriptor;
  (VOID)Ppi;
  return EFI_SUCCESS;
}

// Each registration is its own one-entry list in pool that is never freed; a failed allocation
// skips only that registration.
static VOID RegisterNotify(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, EFI_PEIM_NOTIFY_ENTRY_POINT Notify) {
  VOID *Pool = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_NOTIFY_DESCRIPTOR), &Pool))) {
    return;
  }
  EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Pool);
  // The terminate flag ends the list at this entry; without it the PEI core would read on past the
  // descriptor.
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = Guid;
  Descriptor->Notify = Notify;
  (*PeiServices)->NotifyPpi(PeiServices, Descriptor);
}

EFI_STATUS EFIAPI BoardHooksPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  ReserveModuleBuffer(FileHandle, PeiServices);

  BOOLEAN SignaturePresent = TRUE;
  for (UINTN Index = 0; Index < 4; Index++) {
    if (ReadCmosField(mCmosSignatureFields[Index]) != mCmosSignature[Index]) {
      SignaturePresent = FALSE;
    }
  }
  if (!SignaturePresent) {
    // This index goes out without the NMI-disable bit that ReadCmosField sets. The entry does not
    // write the signature itself, so each start that finds it missing sets the century again.
    IoWrite8(CMOS_INDEX_PORT, CMOS_CENTURY_REGISTER);
    IoWrite8(CMOS_DATA_PORT, CMOS_CENTURY_20);
  }

  // The descriptor comes from pool because the PEI core keeps the pointer it is given; a local one
  // would be gone once the entry returns.
  VOID *Pool = nullptr;
  if (!EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Pool))) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(Pool);
    Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Descriptor->Guid = &gPeiBoardHookTablePpiGuid;
    Descriptor->Ppi = &gPeiBoardHookTable;
    (*PeiServices)->InstallPpi(PeiServices, Descriptor);
  }
  // If the transport is already installed, its callback can run from inside this registration,
  // before the entry returns.
  RegisterNotify(PeiServices, &gIpmiTransportPpiGuid, OnIpmiTransportReady);
  RegisterNotify(PeiServices, &gEndOfPeiSignalPpiGuid, OnEndOfPei);
  return EFI_SUCCESS;
}
