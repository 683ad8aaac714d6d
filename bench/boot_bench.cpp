// Whole boots: the default board, boards that grow in PCI functions, and a board with every bus.
#include <benchmark/benchmark.h>

#include "bench_boards.h"
#include "board/board_parser.h"
#include "board/default_board.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "util/large_heap.h"

namespace {

void ParseDefaultBoard(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sim::ParseBoardText(sim::DefaultBoardJson(), "default", "."));
}
BENCHMARK(ParseDefaultBoard);

// Reading is linear in the text: an array of N small objects, refused at its first element once read.
void ParseArrayOfSmallObjects(benchmark::State& state) {
  std::string text = R"({"name": "array", "pci": {"root_buses": [)";
  for (int64_t index = 0; index < state.range(0); ++index) text += index == 0 ? "{}" : ",{}";
  text += "]}}";
  for (auto _ : state) {
    try {
      sim::ParseBoardText(text, "array", ".");
    } catch (const sim::BoardError&) {
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseArrayOfSmallObjects)->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A board of 8192 endpoint functions (the most the generator places), parsed and checked.
void ParseLargeBoard(benchmark::State& state) {
  const std::string text = bench::BoardWithEndpointFunctions(8192);
  for (auto _ : state) benchmark::DoNotOptimize(sim::ParseBoardText(text, "large", "."));
}
BENCHMARK(ParseLargeBoard)->Unit(benchmark::kMillisecond);

// Through all three modules; the description parsed once, outside the loop. The boot's own
// processor accesses, as the ledger counts them, give its floor: what the same number of raw host
// reads costs.
void BootDefaultBoard(benchmark::State& state) {
  const sim::BoardDescription board = sim::ParseBoardText(sim::DefaultBoardJson(), "default", ".");
  const sim::OperationCounts work = sim::RunBoot(board).machine->Costs().Now().work;
  for (auto _ : state) benchmark::DoNotOptimize(sim::RunBoot(board));
  state.counters["accesses"] = static_cast<double>(work.configuration + work.mmio + work.memory + work.port);
}
BENCHMARK(BootDefaultBoard)->Unit(benchmark::kMicrosecond);

void BootDefaultBoardFromText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(sim::RunBoot(sim::ParseBoardText(sim::DefaultBoardJson(), "default", ".")));
  }
}
BENCHMARK(BootDefaultBoardFromText)->Unit(benchmark::kMicrosecond);

// Boot cost against the number of PCI functions the firmware walks: it should grow linearly.
void BootWithFunctions(benchmark::State& state) {
  const unsigned functions = static_cast<unsigned>(state.range(0));
  const sim::BoardDescription board =
      sim::ParseBoardText(bench::BoardWithEndpointFunctions(functions), "functions", ".");
  for (auto _ : state) benchmark::DoNotOptimize(sim::RunBoot(board));
  state.SetComplexityN(functions);
  state.counters["functions"] = functions;
}
BENCHMARK(BootWithFunctions)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

void BootWithEveryBusPopulated(benchmark::State& state) {
  const sim::BoardDescription board = sim::ParseBoardText(bench::BoardWithEveryBusPopulated(), "every-bus", ".");
  for (auto _ : state) benchmark::DoNotOptimize(sim::RunBoot(board));
}
BENCHMARK(BootWithEveryBusPopulated)->Unit(benchmark::kMicrosecond);

// Segment 0 populated over 16, 64 and 256 buses (4096, 16384 and 65536 functions), from the parsed
// description to the report: the cost per function should stay the same up to a full segment. A
// warm-up boot first: the first boot of a full segment also pays for faulting in its few hundred
// MB, which the process-level timing (bench/process_time.sh) shows.
void BootPopulatedBuses(benchmark::State& state) {
  const unsigned buses = static_cast<unsigned>(state.range(0));
  const sim::BoardDescription board = sim::ParseBoardText(bench::BoardWithPopulatedBuses(buses), "populated", ".");
  const sim::PciIdDatabase ids(sim::PciIdDatabase::SystemPath());
  // As boardsim prepares its heap for a large board: otherwise the kernel's page faults and the TLB,
  // not the simulator, set the cost per function.
  sim::ReserveLargeHeap(size_t{1} << 30);
  for (auto _ : state) {
    sim::BootResult result = sim::RunBoot(board);
    benchmark::DoNotOptimize(sim::BuildBootReport(board, result, ids));
  }
  state.SetComplexityN(buses * 256);
  state.counters["functions"] = buses * 256;
}
BENCHMARK(BootPopulatedBuses)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->MinWarmUpTime(0.5)
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
