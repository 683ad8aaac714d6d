// One processor access through the simulated board beside one read of host memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board/default_board.h"
#include "board/machine_builder.h"
#include "machine.h"
#include "processor.h"

namespace {

constexpr uint64_t kEcamBase = 0x80000000;
// 00:1c.0's vendor and device, the hub's root port on the default board.
constexpr uint64_t kRootPortId = kEcamBase + (0x1CULL << 15);

// The default board's machine, built once for the access benchmarks.
struct DefaultMachine {
  DefaultMachine() : board(sim::ParseBoardText(sim::DefaultBoardJson(), "default", ".")) {
    sim::ConfigureMachine(machine, board);
  }
  sim::BoardDescription board;
  sim::Machine machine;
};

DefaultMachine& Default() {
  static DefaultMachine instance;
  return instance;
}

void RawHostRead(benchmark::State& state) {
  std::vector<uint32_t> memory(1024, 0x12345678);
  size_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory[index]);
    index = (index + 1) & 1023;
  }
}
BENCHMARK(RawHostRead);

void EcamConfigRead(benchmark::State& state) {
  sim::Machine& machine = Default().machine;
  const sim::ActiveMachine running(machine);
  for (auto _ : state) benchmark::DoNotOptimize(sim::ProcessorReadMemory(machine, kRootPortId, 4));
}
BENCHMARK(EcamConfigRead);

// The legacy mechanism: the address through 0xCF8, the data through 0xCFC.
void PortConfigRead(benchmark::State& state) {
  sim::Machine& machine = Default().machine;
  const sim::ActiveMachine running(machine);
  for (auto _ : state) {
    sim::ProcessorWritePort(machine, 0xCF8, 4, 0x8000E000);
    benchmark::DoNotOptimize(sim::ProcessorReadPort(machine, 0xCFC, 4));
  }
}
BENCHMARK(PortConfigRead);

void SimulatedRamRead(benchmark::State& state) {
  sim::Machine& machine = Default().machine;
  const sim::ActiveMachine running(machine);
  uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sim::ProcessorReadMemory(machine, 0x100000 + offset, 4));
    offset = (offset + 4) & 0xFFF;
  }
}
BENCHMARK(SimulatedRamRead);

}  // namespace
