#include "boot/pei_module.h"

#include "board_hooks_pei.h"
#include "machine.h"

namespace sim {

EFI_STATUS PeiModuleImage::LoadAndStart(Machine& machine) {
  BoardHooksPeiResetState();
  // The file handle is the dispatcher's; the module only passes it along.
  return BoardHooksPeiEntry(machine.Markers().Next(), machine.Pei().Services());
}

std::string PeiModuleImage::NotifyFunctionName(EFI_PEIM_NOTIFY_ENTRY_POINT function) {
  if (function == OnIpmiTransportReady) return "OnIpmiTransportReady";
  if (function == OnEndOfPei) return "OnEndOfPei";
  return {};
}

}  // namespace sim
