#pragma once

#include <compare>
#include <cstring>
#include <optional>
#include <string>

#include "uefi_base_types.h"

// In the global namespace, beside EFI_GUID, so that lookup finds it from any namespace.
inline bool operator==(const EFI_GUID& left, const EFI_GUID& right) {
  return std::memcmp(&left, &right, sizeof(EFI_GUID)) == 0;
}

namespace sim {

// EFI_LOADED_IMAGE_PROTOCOL: an image's own handle carries it, as the core installs it at load.
inline constexpr EFI_GUID kLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct GuidLess {
  bool operator()(const EFI_GUID& left, const EFI_GUID& right) const {
    return std::memcmp(&left, &right, sizeof(EFI_GUID)) < 0;
  }
};

// "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"
std::string FormatGuid(const EFI_GUID& guid);
// The name this board's firmware knows the GUID by, or its text form.
std::string GuidName(const EFI_GUID& guid);

}  // namespace sim
