#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "smm_system_table.h"

namespace sim {

class Machine;

// DimmLocatorSmm as the SMM IPL sees it: an image loaded into SMRAM whose entry runs in SMM.
struct SmmDriverImage {
  static constexpr const char* kName = "DimmLocatorSmm";
  // Returns the module to its load-time state and runs its entry with the machine's system table,
  // in SMM unless told otherwise.
  static EFI_STATUS LoadAndStart(Machine& machine, bool in_smm = true);
  // The block offset the driver copied at initialisation, if it did.
  static std::optional<uint32_t> TranslationBlockOffset();
  // The driver's name for one of its SMI handlers, or empty.
  static std::string HandlerName(EFI_SMM_HANDLER_ENTRY_POINT2 handler);
  // The module's name for one of its functions the simulator calls (entry, callbacks, hooks), or empty.
  static std::string FunctionName(const void* function);
};

}  // namespace sim
