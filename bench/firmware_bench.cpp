// The modules' own hot paths on the simulated board: a CSR translation the host data cache answers
// beside one it does not, and one DIMM lookup from the operating system's side.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board/default_board.h"
#include "board/machine_builder.h"
#include "boot/boot_session.h"
#include "boot/pei_module.h"
#include "csr_box_types.h"
#include "dimm_locate_client.h"
#include "machine.h"
#include "register_address.h"
#include "simulated_machine_access.h"

namespace {

// A machine in PEI with the silicon's host data record placed, as the register-access service sees it.
struct PeiMachine {
  PeiMachine() : board(sim::ParseBoardText(sim::DefaultBoardJson(), "default", ".")) {
    sim::ConfigureMachine(machine, board);
    running.emplace(machine);
    sim::InstallPeiPlatformPpis(machine);
    machine.Silicon().PlaceHostData();
    host = machine.Silicon().Result().host_data_address.value_or(0);
    // The translations are asked from inside the silicon initialisation's call of the board's
    // code, as the hooks ask them: nested calls, each counted to the service, none a span of its own.
    caller.emplace(machine.Costs(), nullptr, "silicon initialisation");
  }
  REGISTER_ADDRESS Csr(uint8_t instance, uint32_t offset) const {
    return {CsrOffset(BOX_IIO_PCIE, 0, 2, offset), CsrLocation(1, instance), RegisterAttributes(REG_ADDR_CSR, 2), host};
  }
  sim::BoardDescription board;
  sim::Machine machine;
  std::optional<sim::ActiveMachine> running;
  std::optional<sim::CostLedger::FirmwareCall> caller;
  uint32_t host = 0;
};

void CsrTranslationCacheHit(benchmark::State& state) {
  PeiMachine pei;
  const REGISTER_ADDRESS csr = pei.Csr(5, 0x100);
  for (auto _ : state) {
    REGISTER_ADDRESS record = csr;
    uint32_t address = 0;
    sim::PeiModuleImage::CallRegisterAccess(pei.machine, 0, &record, &address, nullptr);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(CsrTranslationCacheHit);

// Two registers of different instances in turn: every translation misses the one-entry cache.
void CsrTranslationCacheMiss(benchmark::State& state) {
  PeiMachine pei;
  const REGISTER_ADDRESS csrs[] = {pei.Csr(5, 0x100), pei.Csr(4, 0x100)};
  unsigned next = 0;
  for (auto _ : state) {
    REGISTER_ADDRESS record = csrs[next];
    next ^= 1;
    uint32_t address = 0;
    sim::PeiModuleImage::CallRegisterAccess(pei.machine, 0, &record, &address, nullptr);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(CsrTranslationCacheMiss);

// The operating system's client writes the address into the EBDA block, raises SMI 0x18 through
// port 0xB2, the SMM driver's handler asks the translation service, and the client reads the answer.
void DimmLookupRoundTrip(benchmark::State& state) {
  sim::BootResult booted = sim::RunBoot(sim::ParseBoardText(sim::DefaultBoardJson(), "default", "."));
  os::SimulatedMachineAccess access(*booted.machine);
  os::DimmLocateClient client(access);
  for (auto _ : state) benchmark::DoNotOptimize(client.Locate(0x100000300));
}
BENCHMARK(DimmLookupRoundTrip);

}  // namespace
