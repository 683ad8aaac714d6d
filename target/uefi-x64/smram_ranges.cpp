// The real platform's answer to "does this range lie wholly outside SMRAM" for DimmLocatorSmm: the
// SMRAM ranges of EFI_MM_ACCESS_PROTOCOL (PI specification, volume 4), read with GetCapabilities.
// Without them nothing counts as outside: a handler that cannot tell must not touch the range.
#include "smram_ranges.h"

#include "smm_system_table.h"

namespace {

struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_MMRAM_DESCRIPTOR) == 32);

struct EFI_MM_ACCESS_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_CAPABILITIES)(const EFI_MM_ACCESS_PROTOCOL *This, UINTN *MmramMapSize,
                                               EFI_MMRAM_DESCRIPTOR *MmramMap);
struct EFI_MM_ACCESS_PROTOCOL {
  VOID *Open;
  VOID *Close;
  VOID *Lock;
  EFI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

constexpr EFI_GUID kMmAccessProtocolGuid = {0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
// More ranges than any machine of this kind reports (TSEG, perhaps the legacy window).
constexpr UINTN MAX_SMRAM_RANGES = 8;

EFI_MMRAM_DESCRIPTOR mRanges[MAX_SMRAM_RANGES];
UINTN mRangeCount;
BOOLEAN mKnown;

}  // namespace

EFI_STATUS RecordSmramRanges(EFI_BOOT_SERVICES *BootServices) {
  mKnown = FALSE;
  mRangeCount = 0;
  VOID *Interface = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&kMmAccessProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  const auto *Access = static_cast<const EFI_MM_ACCESS_PROTOCOL *>(Interface);
  UINTN Size = sizeof(mRanges);
  Status = Access->GetCapabilities(Access, &Size, mRanges);
  if (EFI_ERROR(Status)) return Status;
  if (Size % sizeof(EFI_MMRAM_DESCRIPTOR) != 0 || Size == 0) return EFI_UNSUPPORTED;
  mRangeCount = Size / sizeof(EFI_MMRAM_DESCRIPTOR);
  mKnown = TRUE;
  return EFI_SUCCESS;
}

BOOLEAN SmmIsBufferOutsideSmram(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  if (!mKnown) return FALSE;
  // A range that wraps past the top of the address space reaches everything.
  if (Length != 0 && Buffer + Length - 1 < Buffer) return FALSE;
  const EFI_PHYSICAL_ADDRESS Last = Length == 0 ? Buffer : Buffer + Length - 1;
  for (UINTN Index = 0; Index < mRangeCount; Index++) {
    const EFI_PHYSICAL_ADDRESS Start = mRanges[Index].CpuStart;
    const EFI_PHYSICAL_ADDRESS End = Start + mRanges[Index].PhysicalSize - 1;
    if (mRanges[Index].PhysicalSize != 0 && Buffer <= End && Last >= Start) return FALSE;
  }
  return TRUE;
}
