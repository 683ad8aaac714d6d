#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pei_services.h"

namespace sim {

class Machine;

// BoardHooksPei as the PEI dispatcher sees it: a PEIM with one entry point.
struct PeiModuleImage {
  static constexpr const char* kName = "BoardHooksPei";
  // Returns the module to its load-time state, then runs its entry with the core's services.
  static EFI_STATUS LoadAndStart(Machine& machine);
  // Where the module's buffer of boot-services pages lies, and its size, once reserved.
  static std::optional<std::pair<uint64_t, uint64_t>> ModuleBuffer();
  // The module's name for one of its notify functions, or empty.
  static std::string NotifyFunctionName(EFI_PEIM_NOTIFY_ENTRY_POINT function);
};

}  // namespace sim
