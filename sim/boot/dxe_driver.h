#pragma once

#include <string>

#include "uefi_system_table.h"

namespace sim {

class Machine;

// BoardHooksDxe as the DXE dispatcher sees it: an image with one entry point.
struct DxeDriverImage {
  static constexpr const char* kName = "BoardHooksDxe";
  // Returns the module to its load-time state, then runs its entry with the machine's system table.
  static EFI_STATUS LoadAndStart(Machine& machine);
  // Whether the driver holds a register-access interface (it looks once, at entry).
  static bool HoldsRegisterAccess();
  // The driver's name for one of its notify functions, or empty.
  static std::string NotifyFunctionName(EFI_EVENT_NOTIFY function);
  // The module's name for one of its functions the simulator calls (entry, callbacks, hooks), or empty.
  static std::string FunctionName(const void* function);
};

}  // namespace sim
