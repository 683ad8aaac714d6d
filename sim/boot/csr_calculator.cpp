/*
 * Finds the address a CSR query resolves to by running the PEI module's own translation on a fresh
 * machine that lasts for one call. The query is packed into a register record, which the module
 * translates to bus, device and function. A second call into the module then yields the address,
 * and a halt in either is returned in the answer.
 */
#include "boot/csr_calculator.h"

#include "active_machine.h"
#include "board/machine_builder.h"
#include "boot/pei_module.h"
#include "csr_box_types.h"

namespace sim {

CsrAnswer CalculateCsrAddress(const BoardDescription& board, const CsrQuery& query) {
  if (!board.silicon.host_data) {
    throw BoardError(board.source, "silicon.host_data", "null, but a CSR is translated through the host data record");
  }
  Machine machine;
  ConfigureMachine(machine, board);
  ActiveMachine running(machine);
  // The token store the translation falls back on, as PEI has it.
  InstallPeiPlatformPpis(machine);
  machine.Silicon().PlaceHostData();
  CsrAnswer answer;
  answer.record = {CsrOffset(query.box, query.block, query.size, query.offset), CsrLocation(query.socket, query.instance),
                   RegisterAttributes(REG_ADDR_CSR, query.size), machine.Silicon().Result().host_data_address.value_or(0)};
  try {
    const REGISTER_ADDRESS view = PeiModuleImage::TranslateCsr(answer.record);
    answer.bus = PcieLocationBus(view.Location);
    answer.device = PcieLocationDevice(view.Location);
    answer.function = PcieLocationFunction(view.Location);
    // The call gets a copy, so the answer keeps the record as built.
    REGISTER_ADDRESS record = answer.record;
    PeiModuleImage::CallRegisterAccess(machine, 0, &record, &answer.address, nullptr);
  } catch (const ProcessorHalted& halted) {
    answer.halt = Halt{halted.what(), PeiModuleImage::kName};
  }
  return answer;
}

}  // namespace sim
