#pragma once

#include <optional>
#include <vector>

#include "machine.h"
#include "machine/access_trace.h"
#include "peers/silicon_init_peer.h"

namespace sim {

// One register-access call the board asked the silicon code to make, and what came of it.
struct RegisterAccessOutcome {
  RegisterAccessRequest::Operation operation = RegisterAccessRequest::Operation::Read;
  REGISTER_ADDRESS record{};      // as the service received it
  REGISTER_ADDRESS record_after{};  // as it left it (a CSR gets its register's width)
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint32_t> address;  // get address: its answer; otherwise the first register it reached
  std::vector<Access> accesses;     // register accesses, the host data record and debug output left out
  std::vector<uint8_t> buffer;      // read: the caller's buffer afterwards
  bool halted = false;
};

// Makes the board's `silicon.register_accesses` calls through the PEI module's service, in order,
// appending each outcome as it ends. A call that halts the processor is recorded, and the halt goes
// on to end the boot.
void RunBoardRegisterAccesses(Machine& machine, std::vector<RegisterAccessOutcome>& outcomes);

const char* RegisterAccessOperationName(RegisterAccessRequest::Operation operation);

}  // namespace sim
