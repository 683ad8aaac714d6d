// Runs the benchmarks, then prints each simulated path's ratio to its physical baseline and the
// goals the project holds the simulator to.
#include <benchmark/benchmark.h>

#include "bench_boards.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The console's report, with each benchmark's time per iteration kept in nanoseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Nanoseconds() const { return nanoseconds_; }

 private:
  std::map<std::string, double> nanoseconds_;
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

void PrintSummary(const std::map<std::string, double>& ns) {
  const Ratio ratios[] = {
      {"EcamConfigRead", "RawHostRead", 10},
      {"PortConfigRead", "RawHostRead", 0},
      {"SimulatedRamRead", "RawHostRead", 0},
      {"CsrTranslationCacheHit", "CsrTranslationCacheMiss", 0.2},
      {"BootDefaultBoardFromText", "BootDefaultBoard", 0},
      {"BootWithFunctions/16", "BootWithFunctions/1", 0},
      {"BootWithFunctions/256", "BootWithFunctions/16", 0},
      {"BootWithFunctions/4096", "BootWithFunctions/256", 0},
  };
  const Limit limits[] = {{"BootDefaultBoard", 200e3}, {"DimmLookupRoundTrip", 5e3}};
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
  const auto page = ns.find("OpenPageInChromium/4096/iterations:3/manual_time");
  const auto empty = ns.find("OpenPageInChromium/0/iterations:3/manual_time");
  if (page != ns.end() && empty != ns.end()) {
    const double own = page->second - empty->second;
    std::printf("  %-26s %10.0f ns  goal < 2000000000 ns beyond Chromium's start-up (%.0f ns): %s\n", "4096-function page", own,
                empty->second, own < 2e9 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `--print-board=N` writes the generated board with N endpoint functions, for timing a whole
  // boardsim process on it.
  constexpr std::string_view kPrintBoard = "--print-board=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kPrintBoard)) {
    const std::string count(std::string_view(argv[1]).substr(kPrintBoard.size()));
    char* end = nullptr;
    const unsigned long functions = std::strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || functions == 0 || functions > 8192) {
      std::fprintf(stderr, "board_bench: --print-board expects a count of functions from 1 to 8192 (32 switch ports of 256), not '%s'\n",
                   count.c_str());
      return 2;
    }
    std::fputs(bench::BoardWithEndpointFunctions(static_cast<unsigned>(functions)).c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Nanoseconds());
  return 0;
}
