#include "boot/pei_module.h"

#include "board_hooks_pei.h"
#include "machine.h"

namespace sim {

EFI_STATUS PeiModuleImage::LoadAndStart(Machine& machine) {
  BoardHooksPeiResetState();
  // The file handle is the dispatcher's; the module only passes it along.
  return BoardHooksPeiEntry(machine.Markers().Next(), machine.Pei().Services());
}

std::optional<std::pair<uint64_t, uint64_t>> PeiModuleImage::ModuleBuffer() {
  const MODULE_BUFFER_RECORD& buffer = gBoardHooksPei.ModuleBuffer;
  if (buffer.ReservedAddress == 0) return std::nullopt;
  return std::make_pair(uint64_t{buffer.ReservedAddress}, uint64_t{buffer.Size});
}

std::string PeiModuleImage::NotifyFunctionName(EFI_PEIM_NOTIFY_ENTRY_POINT function) {
  if (function == OnIpmiTransportReady) return "OnIpmiTransportReady";
  if (function == OnEndOfPei) return "OnEndOfPei";
  return {};
}

EFI_STATUS PeiModuleImage::CallRegisterAccess(unsigned row, REGISTER_ADDRESS* record, void* first, void* second) {
  const unsigned column = RegisterAddressType(record->Attributes);
  return RegisterAccessTable[row * REGISTER_ACCESS_COLUMNS + column](record, first, second);
}

REGISTER_ADDRESS PeiModuleImage::TranslateCsr(const REGISTER_ADDRESS& record) {
  REGISTER_ADDRESS view{};
  TranslateCsrLocation(&record, record.Host + HOST_DATA_TOPOLOGY, &view);
  return view;
}

}  // namespace sim
