#include "hob_list.h"

#include "acpi_lookup.h"
#include "hardware_access.h"
#include "pei_services.h"
#include "platform_services.h"

namespace {

// A list that has not ended within this many bytes is damaged; the walk stops there.
constexpr UINTN HOB_LIST_LIMIT = 16 * 1024 * 1024;

BOOLEAN NameIs(EFI_PHYSICAL_ADDRESS Hob, const EFI_GUID *Name) {
  const UINT8 *Wanted = reinterpret_cast<const UINT8 *>(Name);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (MmioRead8(Hob + sizeof(EFI_HOB_GENERIC_HEADER) + Index) != Wanted[Index]) return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_PHYSICAL_ADDRESS HobListStart(const EFI_SYSTEM_TABLE *SystemTable) { return FindConfigurationTable(SystemTable, &gEfiHobListGuid); }

UINTN HobListLength(EFI_PHYSICAL_ADDRESS Start) {
  for (UINTN Offset = 0; Offset + sizeof(EFI_HOB_GENERIC_HEADER) <= HOB_LIST_LIMIT;) {
    const UINT16 Type = MmioRead16(Start + Offset);
    const UINT16 Length = MmioRead16(Start + Offset + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) return Offset + (Length < sizeof(EFI_HOB_GENERIC_HEADER) ? sizeof(EFI_HOB_GENERIC_HEADER) : Length);
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) return Offset;
    Offset += Length;
  }
  return 0;
}

EFI_PHYSICAL_ADDRESS FindGuidHob(EFI_PHYSICAL_ADDRESS Start, const EFI_GUID *Name, EFI_PHYSICAL_ADDRESS After) {
  if (Start == 0) return 0;
  const UINTN Length = HobListLength(Start);
  for (UINTN Offset = 0; Offset < Length;) {
    const EFI_PHYSICAL_ADDRESS Hob = Start + Offset;
    const UINT16 Type = MmioRead16(Hob);
    const UINT16 HobLength = MmioRead16(Hob + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && HobLength >= sizeof(EFI_HOB_GUID_TYPE) && Hob > After && NameIs(Hob, Name)) return Hob;
    Offset += HobLength;
  }
  return 0;
}
