#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "board_tokens.h"
#include "smbios_edit_protocol.h"

constexpr UINTN PRUNED_HANDLE_CAPACITY = 128;
constexpr UINT16 HANDLE_LIST_EMPTY = 0xFFFF;
// The fifth slot record is the I/O module's second port, absent when token 126 holds 0.
constexpr UINT8 SECOND_IO_MODULE_SLOT_INSTANCE = 5;
constexpr UINT8 LAST_INSTANCE = 0xFF;

static UINT16 ReadHandle(const VOID *Record, UINT32 Offset) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Record);
  return static_cast<UINT16>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

// Whether the record's formatted area (its length byte) reaches the first entry's referenced
// handle: a shorter record has no entry, and the bytes there are its strings or beyond its copy.
static BOOLEAN HoldsFirstReference(const VOID *Record) {
  return static_cast<const UINT8 *>(Record)[SMBIOS_LENGTH_OFFSET] >= SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET + 2;
}

// Collects the handles of the additional-information records whose first entry refers to the slot.
// Returns FALSE when more of them refer to it than the list holds, or when the walk reaches the last
// instance number without finding the end of the records: pruning only some of them would leave
// records pointing at a slot that is gone.
static BOOLEAN CollectSlotInformation(SMBIOS_EDIT_PROTOCOL *Smbios, UINT16 SlotHandle, UINT16 *Handles) {
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  UINTN Count = 0;
  BOOLEAN Fits = TRUE;
  // The instance number is 8 bits wide: the walk ends at the last one rather than wrapping to 0.
  for (UINTN Instance = 1; Instance <= LAST_INSTANCE; Instance++) {
    VOID *Copy = nullptr;
    UINT64 Other = 0;
    const EFI_STATUS Status = Smbios->ReadRecordByType(SMBIOS_TYPE_ADDITIONAL_INFORMATION, static_cast<UINT8>(Instance), &Copy, &Other);
    if (!EFI_ERROR(Status) && Copy != nullptr && HoldsFirstReference(Copy) &&
        ReadHandle(Copy, SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET) == SlotHandle) {
      if (Count < PRUNED_HANDLE_CAPACITY) {
        Handles[Count++] = ReadHandle(Copy, SMBIOS_HANDLE_OFFSET);
      } else {
        Fits = FALSE;
      }
    }
    if (Copy != nullptr) {
      BootServices->FreePool(Copy);
    }
    if (EFI_ERROR(Status)) {
      return Fits;
    }
  }
  // Every instance number read a record: those past it cannot be asked for and may refer to the slot.
  return FALSE;
}

// Runs once, at the first installation of the SMBIOS trigger protocol after the entry. On the variant
// without the I/O module's second port, the fifth system-slot record goes, with the additional
// information that refers to it.
VOID EFIAPI PruneSlotRecords(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  BootServices->CloseEvent(Event);
  UINT16 Handles[PRUNED_HANDLE_CAPACITY];
  BootServices->SetMem(Handles, sizeof(Handles), 0xFF);

  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&gSmbiosEditProtocolGuid, nullptr, &Interface))) {
    return;
  }
  SMBIOS_EDIT_PROTOCOL *Smbios = static_cast<SMBIOS_EDIT_PROTOCOL *>(Interface);
  if (Smbios == nullptr) {
    return;
  }
  VOID *Slot = nullptr;
  UINT64 Other = 0;
  const EFI_STATUS Status = Smbios->ReadRecordByType(SMBIOS_TYPE_SYSTEM_SLOTS, SECOND_IO_MODULE_SLOT_INSTANCE, &Slot, &Other);
  if (EFI_ERROR(Status)) {
    if (Slot != nullptr) {
      BootServices->FreePool(Slot);
    }
    return;
  }
  if (Slot == nullptr) {
    return;
  }
  const UINT16 SlotHandle = ReadHandle(Slot, SMBIOS_HANDLE_OFFSET);
  if (GetBoardToken32(TOKEN_IO_MODULE_SECOND_LINK) == 0 && CollectSlotInformation(Smbios, SlotHandle, Handles)) {
    for (UINTN Index = 0; Index < PRUNED_HANDLE_CAPACITY; Index++) {
      if (Handles[Index] != HANDLE_LIST_EMPTY) {
        Smbios->DeleteRecord(Handles[Index]);
      }
    }
    Smbios->DeleteRecord(SlotHandle);
  }
  BootServices->FreePool(Slot);
}
