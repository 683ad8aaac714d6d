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
