#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "hardware_access.h"
#include "legacy_bios_ext_protocol.h"

// One reservation unit of the legacy BIOS (1 KiB) holds either table.
constexpr UINT8 EBDA_AREA_SIZE = 1;

// An EBDA area's address now; the EBDA moves when it grows, so it is never kept.
EFI_PHYSICAL_ADDRESS EbdaAddress(UINT32 Offset) {
  return static_cast<UINT32>(static_cast<UINT32>(MmioRead16(EBDA_SEGMENT_ADDRESS)) * 16U + Offset);
}

static VOID WriteSignature(EFI_PHYSICAL_ADDRESS Address, const CHAR8 (&Signature)[8]) {
  for (UINTN Index = 0; Index < sizeof(Signature); Index++) {
    MmioWrite8(Address + Index, static_cast<UINT8>(Signature[Index]));
  }
}

// Runs at every installation of the legacy BIOS extension after the entry; the event stays open.
// Each run reserves only the areas that earlier runs did not obtain, so a second installation
// cannot leave a second signed block behind or change the offset the protocol already published.
VOID EFIAPI ReserveLegacyAreas(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&gLegacyBiosExtProtocolGuid, nullptr, &Interface)) || Interface == nullptr) {
    return;
  }
  LEGACY_BIOS_EXT_PROTOCOL *LegacyBiosExt = static_cast<LEGACY_BIOS_EXT_PROTOCOL *>(Interface);

  UINT32 Address = 0;
  UINT32 Offset = 0;
  if (gBoardHooksDxe.SwitchPortTableOffset == EBDA_OFFSET_UNSET &&
      !EFI_ERROR(LegacyBiosExt->ReserveEbdaArea(LegacyBiosExt, EBDA_AREA_SIZE, &Address, &Offset))) {
    gBoardHooksDxe.SwitchPortTableOffset = Offset;
  }

  if (gBoardHooksDxe.TranslationBlockOffset != EBDA_OFFSET_UNSET ||
      EFI_ERROR(LegacyBiosExt->ReserveEbdaArea(LegacyBiosExt, EBDA_AREA_SIZE, &Address, &Offset))) {
    return;
  }
  WriteSignature(Address, TRANSLATION_REQUEST_SIGNATURE);
  // The interface is the offset itself, so it must hold its final value before the installation.
  gBoardHooksDxe.TranslationBlockOffset = Offset;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(BootServices->InstallProtocolInterface(&Handle, &gTranslationBlockProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &gBoardHooksDxe.TranslationBlockOffset))) {
    // No SMM driver will serve this block: take it back so that no caller finds it.
    static const CHAR8 NoSignature[sizeof(TRANSLATION_REQUEST_SIGNATURE)] = {};
    WriteSignature(Address, NoSignature);
    gBoardHooksDxe.TranslationBlockOffset = EBDA_OFFSET_UNSET;
  }
}
