// SMBIOS through the firmware's SMBIOS protocol (PI specification, volume 5): the board's slot
// records added as the board's platform code would add them, the board's edit protocol answered
// from the firmware's store, and the published table dumped for dmidecode.
#include "debug_console.h"
#include "hardware_access.h"
#include "platform_guids.h"
#include "platform_services.h"
#include "smbios_edit_protocol.h"

namespace {

struct EFI_SMBIOS_TABLE_HEADER {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};

struct EFI_SMBIOS_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, UINT16 *SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(EFI_SMBIOS_PROTOCOL *This, UINT16 *SmbiosHandle,
                                                     UINTN *StringNumber, CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(EFI_SMBIOS_PROTOCOL *This, UINT16 SmbiosHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This, UINT16 *SmbiosHandle, UINT8 *Type,
                                                EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};

constexpr EFI_GUID kSmbiosProtocolGuid = {0x03583FF6, 0xCB36, 0x4940, {0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7}};
constexpr EFI_GUID kSmbios3TableGuid = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
constexpr EFI_GUID kSmbiosTableGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr UINT16 SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

EFI_BOOT_SERVICES *mBootServices;
EFI_SMBIOS_PROTOCOL *mSmbios;
SMBIOS_EDIT_PROTOCOL mSmbiosEdit;

// The board's five system slots (type 9) and the additional information (type 40) that refers to
// them: the fifth slot is the I/O module's second link; two records describe it, one another slot.
constexpr UINT16 SLOT_HANDLE_FIRST = 0x0900;
constexpr UINT16 ADDITIONAL_INFO_HANDLE_FIRST = 0x2800;
const CHAR8 *const mSlotNames[] = {"CHIPSET M.2 SLOT", "TLV-Q-38-B SLOT1", "TLV-Q-38-B SLOT2", "VARDO: CPU2 PCI-E 3.0",
                                   "VARDO: CPU2 PCI-E 3.0 #2"};
const UINT16 mAdditionalInfoReferences[] = {0x0904, 0x0902, 0x0904};

// Formatted area then strings: the record as the SMBIOS protocol takes it.
struct RECORD_BUFFER {
  UINT8 Bytes[96];
};

UINTN AppendString(RECORD_BUFFER *Buffer, UINTN At, const CHAR8 *Text) {
  for (; *Text != '\0'; Text++) Buffer->Bytes[At++] = static_cast<UINT8>(*Text);
  Buffer->Bytes[At++] = 0;
  return At;
}

EFI_STATUS AddRecord(RECORD_BUFFER *Buffer, UINT16 Handle) {
  UINT16 Assigned = Handle;
  const EFI_STATUS Status = mSmbios->Add(mSmbios, nullptr, &Assigned, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Buffer->Bytes));
  if (EFI_ERROR(Status)) {
    DebugWrite("QemuPlatformAdapter: SMBIOS record ");
    DebugHex(Handle, 4);
    DebugWrite(" not added, status 0x");
    DebugHex(Status, 16);
    DebugWrite("\n");
  }
  return !EFI_ERROR(Status) && Assigned != Handle ? EFI_DEVICE_ERROR : Status;
}

EFI_STATUS AddSlot(UINT8 Index) {
  RECORD_BUFFER Buffer = {};
  const UINT16 Handle = static_cast<UINT16>(SLOT_HANDLE_FIRST + Index);
  UINT8 *Slot = Buffer.Bytes;
  Slot[0] = SMBIOS_TYPE_SYSTEM_SLOTS;
  Slot[1] = 0x11;                   // the SMBIOS 2.6 layout: through device/function number
  Slot[2] = static_cast<UINT8>(Handle);
  Slot[3] = static_cast<UINT8>(Handle >> 8);
  Slot[4] = 1;                      // designation: string 1
  Slot[5] = Index == 0 ? 0x17 : 0xB6;  // M.2 Socket 3, else PCI Express Gen 3
  Slot[6] = Index == 0 ? 0x0A : 0x0D;  // x4, else x16
  Slot[7] = 0x03;                   // available
  Slot[8] = 0x04;                   // long
  Slot[9] = static_cast<UINT8>(Index + 1);
  Slot[11] = 0x04;                  // provides 3.3 V
  Slot[12] = 0x01;                  // PME#
  Slot[15] = 0xFF;                  // no bus assigned
  Slot[16] = 0xFF;
  AppendString(&Buffer, 0x11, mSlotNames[Index]);
  return AddRecord(&Buffer, Handle);
}

EFI_STATUS AddAdditionalInformation(UINT8 Index) {
  RECORD_BUFFER Buffer = {};
  const UINT16 Handle = static_cast<UINT16>(ADDITIONAL_INFO_HANDLE_FIRST + Index);
  UINT8 *Info = Buffer.Bytes;
  Info[0] = SMBIOS_TYPE_ADDITIONAL_INFORMATION;
  Info[1] = 11;                     // one entry of 6 bytes
  Info[2] = static_cast<UINT8>(Handle);
  Info[3] = static_cast<UINT8>(Handle >> 8);
  Info[4] = 1;                      // number of entries
  Info[5] = 6;                      // entry length
  Info[6] = static_cast<UINT8>(mAdditionalInfoReferences[Index]);
  Info[7] = static_cast<UINT8>(mAdditionalInfoReferences[Index] >> 8);
  Info[8] = 0x05;                   // the referenced record's slot type
  Info[9] = 1;                      // string 1
  Info[10] = Index;                 // value
  AppendString(&Buffer, 11, "slot note");
  return AddRecord(&Buffer, Handle);
}

UINTN RecordSize(const EFI_SMBIOS_TABLE_HEADER *Record) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
  UINTN Size = Record->Length;
  // The strings end with two NULs; a record without strings has the two NULs alone.
  while (Bytes[Size] != 0 || Bytes[Size + 1] != 0) Size++;
  return Size + 2;
}

EFI_STATUS EFIAPI DeleteRecord(UINT16 Handle) {
  const EFI_STATUS Status = mSmbios->Remove(mSmbios, Handle);
  DebugWrite("QemuPlatformAdapter: SMBIOS record ");
  DebugHex(Handle, 4);
  DebugWrite(EFI_ERROR(Status) ? " not removed\n" : " removed\n");
  return Status;
}

EFI_STATUS EFIAPI ReadRecordByType(UINT8 Type, UINT8 Instance, VOID **Record, UINT64 *Other) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  *Record = nullptr;
  if (Other != nullptr) *Other = 0;
  UINT16 Handle = SMBIOS_HANDLE_PI_RESERVED;
  UINTN Seen = 0;
  for (;;) {
    UINT8 WantedType = Type;
    EFI_SMBIOS_TABLE_HEADER *Found = nullptr;
    if (EFI_ERROR(mSmbios->GetNext(mSmbios, &Handle, &WantedType, &Found, nullptr)) || Found == nullptr) return EFI_NOT_FOUND;
    if (++Seen != Instance) continue;
    const UINTN Size = RecordSize(Found);
    const EFI_STATUS Status = mBootServices->AllocatePool(EfiBootServicesData, Size, Record);
    if (EFI_ERROR(Status)) return Status;
    mBootServices->CopyMem(*Record, Found, Size);
    return EFI_SUCCESS;
  }
}

}  // namespace

EFI_STATUS AddBoardSlotRecords(EFI_BOOT_SERVICES *BootServices) {
  mBootServices = BootServices;
  VOID *Interface = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&kSmbiosProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  mSmbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  for (UINT8 Index = 0; Index < sizeof(mSlotNames) / sizeof(mSlotNames[0]) && !EFI_ERROR(Status); Index++) Status = AddSlot(Index);
  for (UINT8 Index = 0; Index < sizeof(mAdditionalInfoReferences) / sizeof(mAdditionalInfoReferences[0]) && !EFI_ERROR(Status); Index++) {
    Status = AddAdditionalInformation(Index);
  }
  return Status;
}

EFI_STATUS InstallSmbiosEdit(EFI_BOOT_SERVICES *BootServices) {
  mBootServices = BootServices;
  VOID *Interface = nullptr;
  const EFI_STATUS Status = BootServices->LocateProtocol(&kSmbiosProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  mSmbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  mSmbiosEdit.DeleteRecord = DeleteRecord;
  mSmbiosEdit.ReadRecordByType = ReadRecordByType;
  return InstallOnNewHandle(BootServices, &gSmbiosEditProtocolGuid, &mSmbiosEdit);
}

// The entry point and the structure table it names, as the firmware publishes them now.
VOID DumpSmbios(const EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *EntryTitle, const CHAR8 *TableTitle) {
  const EFI_PHYSICAL_ADDRESS Smbios3 = FindConfigurationTable(SystemTable, &kSmbios3TableGuid);
  const EFI_PHYSICAL_ADDRESS Smbios2 = FindConfigurationTable(SystemTable, &kSmbiosTableGuid);
  if (Smbios3 != 0) {
    // 64-bit entry point: length at 6, table maximum size at 12, table address at 16.
    DumpMemory(EntryTitle, Smbios3, MmioRead8(Smbios3 + 6));
    DumpMemory(TableTitle, MmioRead64(Smbios3 + 16), MmioRead32(Smbios3 + 12));
  } else if (Smbios2 != 0) {
    // 32-bit entry point: length at 5, table length at 22, table address at 24.
    DumpMemory(EntryTitle, Smbios2, MmioRead8(Smbios2 + 5));
    DumpMemory(TableTitle, MmioRead32(Smbios2 + 24), MmioRead16(Smbios2 + 22));
  } else {
    DebugWrite("QemuPlatformAdapter: no SMBIOS table\n");
  }
}
