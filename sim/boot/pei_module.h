#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pei_services.h"
#include "register_address.h"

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
  // The module's name for one of its functions the simulator calls (entry, callbacks, hooks), or empty.
  static std::string FunctionName(const void* function);
  // The module's register-access service, as silicon code calls it: the operation of `row` (0 get
  // address, 1 read, 2 write, 3 modify) for the record's address type (0 to 2).
  static EFI_STATUS CallRegisterAccess(Machine& machine, unsigned row, REGISTER_ADDRESS* record, void* first, void* second);
  // The bus, device and function of a CSR (in a PCI Express view record), or a halt.
  static REGISTER_ADDRESS TranslateCsr(const REGISTER_ADDRESS& record);
};

}  // namespace sim
