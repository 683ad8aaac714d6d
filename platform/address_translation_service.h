// AddressTranslationService: the silicon's SMM service that decodes a system physical address into
// the socket, memory controller, channel and DIMM slot that hold it. Only the function at index 32
// is called by the board; the other 32 belong to the silicon and are not described here.
#pragma once

#include "uefi_status.h"

// Fills the result record (112 bytes, supplied by the caller) and returns EFI_SUCCESS, or an error
// with the record's bytes unspecified.
typedef EFI_STATUS(EFIAPI *ADDRESS_TRANSLATION_TRANSLATE_SYSTEM_ADDRESS)(UINT64 SystemAddress, VOID *Result);

constexpr UINTN ADDRESS_TRANSLATION_SERVICE_FUNCTIONS = 33;

struct ADDRESS_TRANSLATION_SERVICE {
  VOID *SiliconFunctions[32];
  ADDRESS_TRANSLATION_TRANSLATE_SYSTEM_ADDRESS TranslateSystemAddress;
};

// The result record and the bytes of it that name the DIMM.
constexpr UINTN ADDRESS_TRANSLATION_RESULT_SIZE = 112;
constexpr UINTN ADDRESS_TRANSLATION_SOCKET_OFFSET = 32;
constexpr UINTN ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET = 35;
constexpr UINTN ADDRESS_TRANSLATION_CHANNEL_OFFSET = 56;
constexpr UINTN ADDRESS_TRANSLATION_DIMM_OFFSET = 82;

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(ADDRESS_TRANSLATION_SERVICE, TranslateSystemAddress) == 256);
#endif
