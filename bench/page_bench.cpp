// The HTML page of large boards: drawing it, and how long headless Chromium takes to open it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench_boards.h"
#include "board/board_parser.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "report/html_report.h"

namespace {

nlohmann::json ReportWithFunctions(unsigned functions) {
  const sim::BoardDescription board = sim::ParseBoardText(bench::BoardWithEndpointFunctions(functions), "functions", ".");
  sim::BootResult result = sim::RunBoot(board);
  return sim::BuildBootReport(board, result);
}

// Drawing the page from the report: it should grow linearly with the functions.
void DrawPage(benchmark::State& state) {
  const unsigned functions = static_cast<unsigned>(state.range(0));
  const nlohmann::json report = ReportWithFunctions(functions);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = sim::HtmlReportPage(report);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetComplexityN(functions);
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(DrawPage)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Headless Chromium opening a page and drawing it (a screenshot of the first screen), started afresh
// each time as a person opening the artifact would. Arg 0 is an empty page: Chromium's own start-up,
// which the page's time is the rest of. The goal for a 4096-function board's page is under 2 s over
// that start-up.
void OpenPageInChromium(benchmark::State& state) {
  const unsigned functions = static_cast<unsigned>(state.range(0));
  const std::string chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) {
    state.SkipWithError("chromium is not installed (make setup installs it)");
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("page-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path page = folder / "report.html";
  const std::string html =
      functions == 0 ? std::string("<!DOCTYPE html><title>empty</title>") : sim::HtmlReportPage(ReportWithFunctions(functions));
  std::ofstream(page) << html;
  const std::string command = chromium + " --headless --no-sandbox --disable-gpu --disable-background-networking --no-first-run" +
                              " --disable-component-update --disable-sync --user-data-dir=" + (folder / "profile").string() +
                              " --window-size=1200,900 --screenshot=" + (folder / "shot.png").string() + " file://" + page.string() +
                              " > /dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("chromium failed to open the page");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["page_bytes"] = static_cast<double>(html.size());
  state.counters["functions"] = functions;
  std::filesystem::remove_all(folder);
}
BENCHMARK(OpenPageInChromium)->Arg(0)->Arg(4096)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
