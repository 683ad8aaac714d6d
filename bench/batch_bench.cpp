// A product line's matrix of boards: 10,000 generated variants of the default board booted by one
// `boardsim batch --jobs 2`, and side by side the same boards as 10,000 `boardsim boot` processes, two
// at a time so both use the same two cores. The batch pays process start-up once per worker.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_boards.h"
#include "board/board_parser.h"
#include "boot/boot_session.h"

extern char** environ;

namespace {

constexpr unsigned kBoards = 10000;
constexpr unsigned kJobs = 2;

// The variants as board files, written once for both benchmarks and removed at exit.
class VariantFolder {
 public:
  VariantFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "board-variants-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder for the board variants");
    folder_ = name;
    for (unsigned index = 0; index < kBoards; ++index) {
      char name[32];
      std::snprintf(name, sizeof name, "variant-%05u.json", index);
      files_.push_back(folder_ / name);
      std::ofstream(files_.back()) << bench::BoardVariant(index);
    }
  }
  ~VariantFolder() { std::filesystem::remove_all(folder_); }
  VariantFolder(const VariantFolder&) = delete;
  VariantFolder& operator=(const VariantFolder&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  const std::vector<std::filesystem::path>& Files() const { return files_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
};

const VariantFolder& Variants() {
  static const VariantFolder variants;
  return variants;
}

// Starts `arguments` with its output to `output`; the caller waits for it.
pid_t Start(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 for a process killed by a signal.
int ExitStatusOf(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// Every variant boots to the end; anything else (an internal error, bad input, a crash) voids the
// measurement.
constexpr int kBootCompleted = 0;

void BootBoardsAsProcesses(benchmark::State& state) {
  const VariantFolder& variants = Variants();
  std::map<int, size_t> statuses;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0, running = 0;
    while (next < variants.Files().size() || running > 0) {
      if (next < variants.Files().size() && running < kJobs) {
        if (Start({BOARDSIM_EXECUTABLE, "boot", "--board", variants.Files()[next++].string()}) > 0) {
          ++running;
        } else {
          ++statuses[-2];
        }
        continue;
      }
      int wait_status = 0;
      if (wait(&wait_status) < 0) break;
      --running;
      ++statuses[ExitStatusOf(wait_status)];
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  for (const auto& [status, count] : statuses) {
    if (status != kBootCompleted) {
      state.SkipWithError((std::to_string(count) + " boardsim boot processes ended with status " + std::to_string(status) +
                           " (-1: a signal, -2: not started)")
                              .c_str());
    }
  }
  state.counters["boards"] = kBoards;
}
BENCHMARK(BootBoardsAsProcesses)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BootBoardsInBatch(benchmark::State& state) {
  const VariantFolder& variants = Variants();
  const std::filesystem::path lines = variants.Folder().parent_path() / (variants.Folder().filename().string() + ".jsonl");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        Start({BOARDSIM_EXECUTABLE, "batch", "--json", "--jobs", std::to_string(kJobs), variants.Folder().string()}, lines.string());
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) {
      state.SkipWithError("cannot run boardsim batch");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The summary, the last line, must count every variant as booted to the end.
    std::ifstream in(lines);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    const nlohmann::json summary = nlohmann::json::parse(last, nullptr, false);
    const nlohmann::json expected = {{"summary", {{"boards", kBoards}, {"by_result", {{"boot completed", kBoards}}}, {"exit_status", 0}, {"jobs", kJobs}}}};
    if (ExitStatusOf(wait_status) != kBootCompleted || summary != expected) {
      state.SkipWithError(("boardsim batch did not boot every variant to the end: " + last).c_str());
    }
  }
  std::filesystem::remove(lines);
  state.counters["boards"] = kBoards;
}
BENCHMARK(BootBoardsInBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What a batch worker does for a board, in this process: read its file, parse it, boot it. One
// variant in ten, each once; the time is per board.
void BootVariantsInProcess(benchmark::State& state) {
  const VariantFolder& variants = Variants();
  constexpr unsigned kEvery = 10;
  for (auto _ : state) {
    for (size_t index = 0; index < variants.Files().size(); index += kEvery) {
      const sim::BoardDescription board = sim::LoadBoardFile(variants.Files()[index]);
      benchmark::DoNotOptimize(sim::RunBoot(board));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kBoards / kEvery)));
  state.counters["boards"] = kBoards / kEvery;
}
BENCHMARK(BootVariantsInProcess)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
