/*
 * Links the simulator to the module's own functions and globals. LoadAndStart resets those globals
 * and runs the entry; the other methods read what the module has left there or call into it, and
 * hold no state themselves. The name lookups work backwards, from a function's address to a label
 * for reports. LoadAndStart and CallRegisterAccess open a CostLedger::FirmwareCall before they
 * enter the module.
 */
#include "boot/pei_module.h"

#include "board_hooks_pei.h"
#include "machine.h"

namespace sim {
namespace {

// Indexed by table row, so the order must follow the rows of RegisterAccessTable.
constexpr const char* kRowNames[] = {"get address", "read", "write", "modify"};
constexpr const char* kColumnNames[] = {"PCI Express", "PCI Express block", "CSR"};

}  // namespace

EFI_STATUS PeiModuleImage::LoadAndStart(Machine& machine) {
  // The module keeps its state in globals that outlast a run, so a second start in the same
  // process would otherwise begin with the first one's values.
  BoardHooksPeiResetState();
  // The file handle is the dispatcher's; the module only passes it along.
  const CostLedger::FirmwareCall call(machine.Costs(), reinterpret_cast<const void*>(BoardHooksPeiEntry), "entry");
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

std::string PeiModuleImage::FunctionName(const void* function) {
  if (function == reinterpret_cast<const void*>(BoardHooksPeiEntry)) return "BoardHooksPeiEntry";
  if (function == reinterpret_cast<const void*>(BoardIioConfigHook)) return "BoardIioConfigHook";
  // The fixed hooks are the module's own; silicon code knows them by their place in the table.
  const PEI_BOARD_HOOK_TABLE& table = gPeiBoardHookTable;
  const std::pair<const void*, const char*> slots[] = {{reinterpret_cast<const void*>(table.Slot0), "hook table slot 0"},
                                                       {reinterpret_cast<const void*>(table.Slot3), "hook table slot 3"},
                                                       {reinterpret_cast<const void*>(table.Slot4), "hook table slot 4"},
                                                       {reinterpret_cast<const void*>(table.SocketLinks), "hook table slot 5"},
                                                       {reinterpret_cast<const void*>(table.Slot6), "hook table slot 6"}};
  for (const auto& [slot, name] : slots) {
    // An empty slot is skipped, so a null pointer asked about does not take that slot's name.
    if (slot != nullptr && function == slot) return name;
  }
  // The register-access service's operations, by the row and columns of the table they serve.
  for (unsigned row = 0; row < REGISTER_ACCESS_ROWS; ++row) {
    // One operation may serve several columns of a row. If it fills columns 0 and 1 of row 1, the
    // result is "register access read (PCI Express, PCI Express block)". The first row with a
    // match ends the search.
    std::string columns;
    for (unsigned column = 0; column < REGISTER_ACCESS_COLUMNS; ++column) {
      if (reinterpret_cast<const void*>(RegisterAccessTable[row * REGISTER_ACCESS_COLUMNS + column]) == function) {
        columns += std::string(columns.empty() ? "" : ", ") + kColumnNames[column];
      }
    }
    if (!columns.empty()) return std::string("register access ") + kRowNames[row] + " (" + columns + ")";
  }
  return NotifyFunctionName(reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(const_cast<void*>(function)));
}

EFI_STATUS PeiModuleImage::CallRegisterAccess(Machine& machine, unsigned row, REGISTER_ADDRESS* record, void* first, void* second) {
  // The caller must pass a row below REGISTER_ACCESS_ROWS and a record whose type is a valid
  // column. With three columns, row 2 and type 1 pick entry 2 * 3 + 1 = 7.
  const unsigned column = RegisterAddressType(record->Attributes);
  const REGISTER_ACCESS_OPERATION operation = RegisterAccessTable[row * REGISTER_ACCESS_COLUMNS + column];
  const CostLedger::FirmwareCall call(machine.Costs(), reinterpret_cast<const void*>(operation),
                                      "register-access service");
  return operation(record, first, second);
}

REGISTER_ADDRESS PeiModuleImage::TranslateCsr(const REGISTER_ADDRESS& record) {
  REGISTER_ADDRESS view{};
  TranslateCsrLocation(&record, record.Host + HOST_DATA_TOPOLOGY, &view);
  return view;
}

}  // namespace sim
