// Base memory as a legacy BIOS leaves it, on a machine whose firmware has no legacy BIOS: an EBDA
// at the top of 640 KiB with its segment at 0x40E and its size in KiB as its first byte, the base
// memory size at 0x413, the legacy BIOS extension that grows the EBDA downwards, and a copy of the
// ACPI root pointer in the BIOS area, where an operating system without UEFI looks for it.
#include "debug_console.h"
#include "ebda_tables.h"
#include "hardware_access.h"
#include "legacy_bios_ext_protocol.h"
#include "memory_services.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {


constexpr UINT32 KIB = 1024;
constexpr UINT32 BASE_MEMORY_TOP = 0xA0000;
// The EBDA takes at most 64 KiB below its top, and its top lies at most 64 KiB below 640 KiB.
constexpr UINT32 EBDA_ROOM = 0x10000;
constexpr UINT32 EBDA_LOWEST_TOP = BASE_MEMORY_TOP - EBDA_ROOM;
constexpr UINT32 EBDA_INITIAL_KIB = 1;
constexpr EFI_PHYSICAL_ADDRESS BASE_MEMORY_SIZE_ADDRESS = 0x413;

// q35's PAM registers (host bridge configuration 0x90-0x96) map 0xC0000-0xFFFFF to DRAM or to the
// firmware's ROM alias. PAM5's low nibble covers 0xE0000-0xE3FFF: 3 is read and write to DRAM.
constexpr UINT32 Q35_PAM5_OFFSET = 0x95;
constexpr UINT8 PAM_LOW_READ_WRITE = 0x03;
// Once the copy is in, reads go to DRAM and writes nowhere, as a legacy BIOS leaves its area.
constexpr UINT8 PAM_LOW_READ_ONLY = 0x01;
constexpr EFI_PHYSICAL_ADDRESS RSDP_COPY_ADDRESS = 0xE0000;
constexpr UINT32 RSDP_LENGTH_ACPI_10 = 20;
constexpr UINT32 RSDP_LENGTH_OFFSET = 20;
constexpr UINT32 RSDP_REVISION_OFFSET = 15;

LEGACY_BIOS_EXT_PROTOCOL mLegacyBiosExt;
// The EBDA's top and the lowest address it may grow down to, once set up.
UINT32 mEbdaTop;
UINT32 mEbdaLowest;

UINT32 EbdaStart() { return static_cast<UINT32>(MmioRead16(EBDA_SEGMENT_ADDRESS)) * 16; }

VOID SetEbda(UINT32 Start, UINT8 SizeKib) {
  MmioWrite16(EBDA_SEGMENT_ADDRESS, static_cast<UINT16>(Start / 16));
  MmioWrite16(BASE_MEMORY_SIZE_ADDRESS, static_cast<UINT16>(Start / KIB));
  MmioWrite8(Start, SizeKib);
}

// Moves the whole EBDA down by Size KiB, as the BIOS's own copy does; the new area is its top.
EFI_STATUS EFIAPI ReserveEbdaArea(LEGACY_BIOS_EXT_PROTOCOL *This, UINT8 Size, UINT32 *Address, UINT32 *Offset) {
  if (This != &mLegacyBiosExt || Size == 0 || Address == nullptr || Offset == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 Start = EbdaStart();
  const UINT32 SizeKib = MmioRead8(Start);
  if (mEbdaTop == 0) return EFI_NOT_READY;
  if (SizeKib + Size > 0xFF || Start - mEbdaLowest < Size * KIB) return EFI_OUT_OF_RESOURCES;
  const UINT32 NewStart = Start - Size * KIB;
  for (UINT32 Index = 0; Index < SizeKib * KIB; Index++) MmioWrite8(NewStart + Index, MmioRead8(Start + Index));
  SetEbda(NewStart, static_cast<UINT8>(SizeKib + Size));
  *Offset = SizeKib * KIB;
  *Address = NewStart + *Offset;
  DebugWrite("QemuPlatformAdapter: EBDA area of ");
  DebugHex(Size, 2);
  DebugWrite(" KiB reserved at offset ");
  DebugHex(*Offset, 4);
  DebugWrite(", EBDA now at segment ");
  DebugHex(NewStart / 16, 4);
  DebugWrite("\n");
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SetUpEbda(EFI_BOOT_SERVICES *BootServices) {
  const EFI_ALLOCATE_PAGES AllocatePages = reinterpret_cast<EFI_ALLOCATE_PAGES>(BootServices->AllocatePages);
  // The firmware leaves no EBDA (0x40E reads 0) and keeps some pages below 640 KiB for itself (the
  // SMM build reserves 0x9F000): the EBDA's top is the highest page boundary below 640 KiB under
  // which the 64 KiB it may grow into are free memory.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  UINT32 Top = BASE_MEMORY_TOP;
  for (; Top >= EBDA_LOWEST_TOP; Top -= 0x1000) {
    EFI_PHYSICAL_ADDRESS Reserved = Top - EBDA_ROOM;
    Status = AllocatePages(AllocateAddress, EfiReservedMemoryType, EBDA_ROOM / 0x1000, &Reserved);
    if (!EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) return Status;
  mEbdaLowest = Top - EBDA_ROOM;
  // The BIOS data area's page (0x40E, 0x413) is the legacy BIOS's too: nothing else may have it.
  // A firmware that keeps page 0 out of its memory map gives it to no one, which serves as well.
  EFI_PHYSICAL_ADDRESS BiosDataArea = 0;
  Status = AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &BiosDataArea);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  BootServices->SetMem(reinterpret_cast<VOID *>(static_cast<UINTN>(mEbdaLowest)), EBDA_ROOM, 0);
  SetEbda(Top - EBDA_INITIAL_KIB * KIB, EBDA_INITIAL_KIB);
  mEbdaTop = Top;
  DebugWrite("QemuPlatformAdapter: EBDA of 1 KiB at ");
  DebugHex(Top - EBDA_INITIAL_KIB * KIB, 5);
  DebugWrite(", free to grow down to ");
  DebugHex(mEbdaLowest, 5);
  DebugWrite("\n");
  return EFI_SUCCESS;
}

EFI_STATUS InstallLegacyBiosExt(EFI_BOOT_SERVICES *BootServices) {
  mLegacyBiosExt.ReserveEbdaArea = ReserveEbdaArea;
  return InstallOnNewHandle(BootServices, &gLegacyBiosExtProtocolGuid, &mLegacyBiosExt);
}

EFI_STATUS CopyRsdpToBiosArea(EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_PHYSICAL_ADDRESS Rsdp = FindConfigurationTable(SystemTable, &gAcpi20TableGuid);
  if (Rsdp == 0) return EFI_NOT_FOUND;
  const UINT32 Length = MmioRead8(Rsdp + RSDP_REVISION_OFFSET) >= 2 ? MmioRead32(Rsdp + RSDP_LENGTH_OFFSET) : RSDP_LENGTH_ACPI_10;
  if (Length < RSDP_LENGTH_ACPI_10 || Length > 64) return EFI_UNSUPPORTED;

  // The copy goes where the ROM alias would otherwise answer: give that range to DRAM first.
  PCI_EXPRESS_WINDOW Window;
  if (!FindPciExpressWindow(SystemTable, &Window)) return EFI_NOT_FOUND;
  const EFI_PHYSICAL_ADDRESS Pam5 = Window.Base + Q35_PAM5_OFFSET;
  MmioWrite8(Pam5, static_cast<UINT8>((MmioRead8(Pam5) & 0xF0) | PAM_LOW_READ_WRITE));
  for (UINT32 Index = 0; Index < Length; Index++) MmioWrite8(RSDP_COPY_ADDRESS + Index, MmioRead8(Rsdp + Index));
  MmioWrite8(Pam5, static_cast<UINT8>((MmioRead8(Pam5) & 0xF0) | PAM_LOW_READ_ONLY));
  for (UINT32 Index = 0; Index < Length; Index++) {
    if (MmioRead8(RSDP_COPY_ADDRESS + Index) != MmioRead8(Rsdp + Index)) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
