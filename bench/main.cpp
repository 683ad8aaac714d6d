// Runs the benchmarks, then prints each simulated path's ratio to its physical baseline and the
// goals the project holds the simulator to.
#include <benchmark/benchmark.h>

#include "bench_boards.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The console's report, with each benchmark's time per iteration kept in nanoseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // How far the times stray from the fit to N, for benchmarks whose cost must stay linear.
      if (run.report_rms) rms_[run.run_name.function_name] = run.GetAdjustedRealTime();
      // A run that failed has no time worth a ratio.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      // By name and arguments alone ("BootWithFunctions/4096"), whatever the run's settings.
      const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      nanoseconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      for (const auto& [counter, value] : run.counters) counters_[name + " " + counter] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Nanoseconds() const { return nanoseconds_; }
  const std::map<std::string, double>& LinearFitRms() const { return rms_; }
  // "BootDefaultBoard accesses": a benchmark's counters by its name and theirs.
  const std::map<std::string, double>& Counters() const { return counters_; }

 private:
  std::map<std::string, double> counters_;
  std::map<std::string, double> nanoseconds_;
  std::map<std::string, double> rms_;
};

struct Ratio {
  const char* name;
  const char* baseline;
  double at_most;  // 0: no goal, shown for the record
};

struct Limit {
  const char* name;
  double at_most_ns;
};

void PrintSummary(const std::map<std::string, double>& ns, const std::map<std::string, double>& rms,
                  const std::map<std::string, double>& counters) {
  const Ratio ratios[] = {
      {"EcamConfigRead", "RawHostRead", 10},
      {"PortConfigRead", "RawHostRead", 0},
      {"SimulatedRamRead", "RawHostRead", 0},
      {"CsrTranslationCacheHit", "CsrTranslationCacheMiss", 0.2},
      {"BootDefaultBoardFromText", "BootDefaultBoard", 0},
      {"BootWithFunctions/16", "BootWithFunctions/1", 0},
      {"BootWithFunctions/256", "BootWithFunctions/16", 0},
      {"BootWithFunctions/4096", "BootWithFunctions/256", 0},
      {"BootPopulatedBuses/64", "BootPopulatedBuses/16", 0},
      {"BootPopulatedBuses/256", "BootPopulatedBuses/64", 0},
  };
  const Limit limits[] = {{"BootDefaultBoard", 200e3}, {"ParseDefaultBoard", 100e3}, {"DimmLookupRoundTrip", 5e3}};
  std::printf("\nRatios to their baselines (same run)\n");
  for (const Ratio& ratio : ratios) {
    const auto value = ns.find(ratio.name);
    const auto base = ns.find(ratio.baseline);
    if (value == ns.end() || base == ns.end() || base->second <= 0) continue;
    const double times = value->second / base->second;
    std::printf("  %-26s %10.2fx %-26s", ratio.name, times, ratio.baseline);
    if (ratio.at_most > 0) std::printf("  goal <= %gx: %s", ratio.at_most, times <= ratio.at_most ? "met" : "NOT met");
    std::printf("\n");
  }
  std::printf("Limits\n");
  for (const Limit& limit : limits) {
    const auto value = ns.find(limit.name);
    if (value == ns.end()) continue;
    std::printf("  %-26s %10.0f ns  goal < %.0f ns: %s\n", limit.name, value->second, limit.at_most_ns,
                value->second < limit.at_most_ns ? "met" : "NOT met");
  }
  // A page's own time in Chromium: opening it, less Chromium's start-up on an empty page.
  const auto page = ns.find("OpenPageInChromium/4096");
  const auto empty = ns.find("OpenPageInChromium/0");
  if (page != ns.end() && empty != ns.end()) {
    const double own = page->second - empty->second;
    std::printf("  %-26s %10.0f ns  goal < 2000000000 ns beyond Chromium's start-up (%.0f ns): %s\n", "4096-function page", own,
                empty->second, own < 2e9 ? "met" : "NOT met");
  }
  // Linear: the times of 4096 to 65,536 functions fit a straight line through zero within 10% RMS.
  if (const auto fit = rms.find("BootPopulatedBuses"); fit != rms.end()) {
    std::printf("  %-26s %9.1f%% RMS off a cost linear in the functions (4096 to 65,536)  goal <= 10%%: %s\n", "full segment boot",
                fit->second * 100, fit->second <= 0.10 ? "met" : "NOT met");
  }
  // The boot against its floor: its own counted accesses, each at the cost of a raw host read.
  const auto boot = ns.find("BootDefaultBoard");
  const auto raw = ns.find("RawHostRead");
  const auto accesses = counters.find("BootDefaultBoard accesses");
  if (boot != ns.end() && raw != ns.end() && accesses != counters.end()) {
    const double floor = accesses->second * raw->second;
    const double times = boot->second / floor;
    std::printf("  %-26s %10.0f ns  %.2fx its access floor (%.0f accesses x %.2f ns = %.0f ns)  goal <= 3x: %s\n", "default board boot",
                boot->second, times, accesses->second, raw->second, floor, times <= 3 ? "met" : "NOT met");
  }
  const auto processes = ns.find("BootBoardsAsProcesses");
  const auto batch = ns.find("BootBoardsInBatch");
  const auto in_process = ns.find("BootVariantsInProcess");
  const auto in_process_boards = counters.find("BootVariantsInProcess boards");
  if (processes == ns.end() || batch == ns.end() || batch->second <= 0) {
    std::printf("  %-26s not measured: a benchmark above failed or was filtered out\n", "10,000 board variants");
  } else {
    const double speedup = processes->second / batch->second;
    std::printf("  %-26s %10.2fx faster in one batch (%.1f s) than as processes (%.1f s)  goal >= 10x: %s\n", "10,000 board variants",
                speedup, batch->second / 1e9, processes->second / 1e9, speedup >= 10 ? "met" : "NOT met");
    if (in_process != ns.end() && in_process_boards != counters.end() && in_process_boards->second > 0) {
      // Per board and worker: the batch's two workers boot side by side.
      constexpr double kBatchBoards = 10000, kBatchJobs = 2;
      const double per_board = batch->second * kBatchJobs / kBatchBoards;
      const double alone = in_process->second / in_process_boards->second;
      const double times = per_board / alone;
      std::printf("  %-26s %10.0f ns  per board per worker, %.2fx an in-process boot of it (%.0f ns)  goal <= 1.5x: %s\n",
                  "a board in batch", per_board, times, alone, times <= 1.5 ? "met" : "NOT met");
    }
  }
}

// The number in `option` when it is `prefix` followed by a number from `least` to `most`; a complaint
// on stderr when it is the prefix with anything else.
std::optional<unsigned> NumberAfter(std::string_view option, std::string_view prefix, unsigned long least, unsigned long most) {
  if (!option.starts_with(prefix)) return std::nullopt;
  const std::string count(option.substr(prefix.size()));
  char* end = nullptr;
  const unsigned long value = std::strtoul(count.c_str(), &end, 10);
  if (count.empty() || *end != '\0' || value < least || value > most) {
    std::fprintf(stderr, "board_bench: %.*s expects a number from %lu to %lu, not '%s'\n", static_cast<int>(prefix.size() - 1), prefix.data(),
                 least, most, count.c_str());
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

}  // namespace

int main(int argc, char** argv) {
  // `--print-board=N` writes the generated board with N endpoint functions, `--print-buses=N` the
  // segment populated over N buses, for timing a whole boardsim process on it, and
  // `--print-variant=N` the batch benchmark's board variant N.
  if (argc == 2) {
    if (const auto count = NumberAfter(argv[1], "--print-board=", 1, 8192)) {
      std::fputs(bench::BoardWithEndpointFunctions(*count).c_str(), stdout);
      return 0;
    }
    if (const auto count = NumberAfter(argv[1], "--print-buses=", 1, 256)) {
      std::fputs(bench::BoardWithPopulatedBuses(*count).c_str(), stdout);
      return 0;
    }
    if (const auto index = NumberAfter(argv[1], "--print-variant=", 0, bench::kBoardVariants - 1)) {
      std::fputs(bench::BoardVariant(*index).c_str(), stdout);
      return 0;
    }
    const std::string_view option(argv[1]);
    if (option.starts_with("--print-board=") || option.starts_with("--print-buses=") || option.starts_with("--print-variant=")) return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Nanoseconds(), reporter.LinearFitRms(), reporter.Counters());
  return 0;
}
