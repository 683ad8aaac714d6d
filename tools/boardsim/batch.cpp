#include "batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "board/board_parser.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "boot/exports.h"
#include "boot/report_diff.h"
#include "exit_status.h"
#include "util/input_file.h"
#include "util/printable.h"

namespace boardsim {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// FNV-1a: the same number for the same path on every machine and every run.
uint64_t PathHash(const std::string& path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : path) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// The board files the inputs name: files as given, folders' *.json files in name order.
std::vector<std::string> CollectBoards(const std::vector<std::string>& inputs) {
  std::vector<std::string> boards;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (std::filesystem::is_directory(input, error)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(input, error)) {
        if (entry.path().extension() == ".json" && entry.is_regular_file(error)) found.push_back(entry.path().string());
      }
      if (error) throw sim::BoardError(input, "", "cannot list the folder: " + error.message());
      std::sort(found.begin(), found.end());
      boards.insert(boards.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(input, error)) {
      boards.push_back(input);
    } else {
      throw sim::BoardError(input, "", "no such board file or folder");
    }
  }
  return boards;
}

// A golden report's file: the board file's name, which must be unique in the batch.
std::string GoldenName(const std::string& board) { return std::filesystem::path(board).stem().string() + ".report.json"; }

std::string ResultText(const json& line) { return line.value("result", std::string("internal error")); }

// Boots one board in this worker and says how it went, as the JSON object of its line.
json BootOne(const std::string& file, const BatchOptions& options, const sim::PciIdDatabase& ids) {
  json line = {{"file", file}};
  try {
    const sim::BoardDescription board = sim::LoadBoardFile(file);
    sim::BootResult result = sim::RunBoot(board, {.external_bmc = sim::ConnectExternalBmc(board)});
    const json report = sim::BuildBootReport(board, result, ids);
    int status = kExitBootRan;
    std::string outcome = "boot completed";
    if (!report["simulator_errors"].empty()) {
      status = kExitSimulatorErrors;
      outcome = "simulator errors";
    } else if (result.halt) {
      status = kExitHalted;
      outcome = "halted in " + result.halt->module;
    }
    line["board"] = board.name;
    line["modelled_us"] = report["time"]["modelled_us"];
    if (options.record) sim::WriteWholeFile(std::filesystem::path(*options.record) / GoldenName(file), report.dump(2) + "\n");
    if (options.expect) {
      const std::filesystem::path golden = std::filesystem::path(*options.expect) / GoldenName(file);
      json differences = json::array();
      if (!std::filesystem::exists(golden)) {
        differences.push_back("no golden report " + golden.string());
      } else {
        const json expected = json::parse(sim::ReadInputFile(golden));
        for (const sim::Difference& difference : sim::DiffReports(expected, report)) {
          differences.push_back(difference.member + (difference.key.empty() ? "" : " " + difference.key));
        }
      }
      if (!differences.empty()) status = std::max(status, kExitSimulatorErrors);
      line["differences"] = differences;
    }
    line["result"] = outcome;
    line["exit_status"] = status;
  } catch (const sim::BoardError& error) {
    line["result"] = "bad input";
    line["exit_status"] = kExitBadInput;
    line["error"] = error.what();
  } catch (const std::exception& error) {
    line["result"] = "internal error";
    line["exit_status"] = kExitSimulatorErrors;
    line["error"] = error.what();
  }
  return line;
}

// Reads board numbers, one a line, and answers each with its JSON line, until the parent closes.
[[noreturn]] void WorkerLoop(int from_parent, int to_parent, const std::vector<std::string>& boards, const BatchOptions& options) {
  // Read once for all the worker's boards: the database is a megabyte or more.
  const sim::PciIdDatabase ids(sim::PciIdDatabase::SystemPath());
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(from_parent, buffer, sizeof buffer);
    if (got <= 0) _exit(0);
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const size_t index = std::stoul(pending.substr(0, end));
      pending.erase(0, end + 1);
      const std::string answer = BootOne(boards[index], options, ids).dump() + "\n";
      for (size_t written = 0; written < answer.size();) {
        const ssize_t put = write(to_parent, answer.data() + written, answer.size() - written);
        if (put <= 0) _exit(1);
        written += static_cast<size_t>(put);
      }
    }
  }
}

struct Worker {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::optional<size_t> board;  // the board it is booting
  Clock::time_point started;
  std::string received;
};

Worker StartWorker(const std::vector<std::string>& boards, const BatchOptions& options, const std::vector<Worker>& others) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("cannot make a pipe to a worker");
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start a worker process");
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    for (const Worker& other : others) {  // the other workers' pipes are theirs
      if (other.pid <= 0) continue;
      close(other.to);
      close(other.from);
    }
    WorkerLoop(down[0], up[1], boards, options);
  }
  close(down[0]);
  close(up[1]);
  return Worker{pid, down[1], up[0], std::nullopt, {}, {}};
}

// Why a worker stopped, for the board it was booting.
std::string HowItEnded(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "the worker disappeared";
  if (WIFSIGNALED(status)) return "the worker was killed by signal " + std::to_string(WTERMSIG(status));
  return "the worker exited with status " + std::to_string(WEXITSTATUS(status));
}

void Assign(Worker& worker, size_t board) {
  const std::string text = std::to_string(board) + "\n";
  worker.board = board;
  worker.started = Clock::now();
  if (write(worker.to, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // The worker is gone; its end of the pipe shows it.
  }
}

// Boots every board in worker processes; `finished` sees each board's line in the boards' order, as
// soon as that board and every one before it are done, so a long batch shows its progress.
std::vector<json> RunWorkers(const std::vector<std::string>& boards, const BatchOptions& options,
                             const std::function<void(const json&)>& finished) {
  std::vector<json> results(boards.size());
  std::vector<Worker> workers;
  size_t next = 0, done = 0, shown = 0;
  const auto show_ready = [&] {
    for (; shown < results.size() && !results[shown].is_null(); ++shown) finished(results[shown]);
  };
  const size_t jobs = std::max<size_t>(1, std::min<size_t>(options.jobs, boards.size()));
  for (size_t index = 0; index < jobs; ++index) workers.push_back(StartWorker(boards, options, workers));
  const auto lost = [&](Worker& worker, const std::string& why) {
    if (worker.board) {
      results[*worker.board] = {{"file", boards[*worker.board]}, {"result", "internal error"}, {"exit_status", kExitSimulatorErrors},
                                {"error", why}};
      ++done;
      show_ready();
    }
    close(worker.to);
    close(worker.from);
    worker = Worker{};  // its numbers may come back for the next worker's pipes
    if (next < boards.size()) worker = StartWorker(boards, options, workers);
  };
  while (done < boards.size()) {
    for (Worker& worker : workers) {
      if (worker.pid > 0 && !worker.board && next < boards.size()) Assign(worker, next++);
    }
    std::vector<pollfd> polled;
    for (const Worker& worker : workers) {
      if (worker.pid > 0) polled.push_back({worker.from, POLLIN, 0});
    }
    poll(polled.data(), polled.size(), 1000);
    for (Worker& worker : workers) {
      if (worker.pid <= 0) continue;
      const auto found = std::find_if(polled.begin(), polled.end(), [&](const pollfd& entry) { return entry.fd == worker.from; });
      if (found != polled.end() && (found->revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[65536];
        const ssize_t got = read(worker.from, buffer, sizeof buffer);
        if (got <= 0) {
          lost(worker, HowItEnded(worker.pid));
          continue;
        }
        worker.received.append(buffer, static_cast<size_t>(got));
        const size_t end = worker.received.find('\n');
        if (end != std::string::npos && worker.board) {
          results[*worker.board] = json::parse(worker.received.substr(0, end));
          worker.received.erase(0, end + 1);
          worker.board.reset();
          ++done;
          show_ready();
        }
        continue;
      }
      if (worker.board && Clock::now() - worker.started > std::chrono::seconds(options.timeout_seconds)) {
        kill(worker.pid, SIGKILL);
        HowItEnded(worker.pid);
        lost(worker, "no answer within " + std::to_string(options.timeout_seconds) + " s: the board hung its worker");
      }
    }
  }
  for (Worker& worker : workers) {
    if (worker.pid <= 0) continue;
    close(worker.to);
    close(worker.from);
    waitpid(worker.pid, nullptr, 0);
  }
  return results;
}

std::string TextLine(const json& line) {
  std::string text = sim::Printable(line.value("file", std::string())) + "  " + sim::Printable(line.value("board", std::string("-"))) +
                     "  " + sim::Printable(ResultText(line)) + "  exit " + std::to_string(line.value("exit_status", 1));
  if (line.contains("modelled_us")) {
    char modelled[48];
    const uint64_t us = line["modelled_us"].get<uint64_t>();
    std::snprintf(modelled, sizeof modelled, "  modelled %llu.%03llu ms", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    text += modelled;
  }
  if (line.contains("error")) text += "  " + sim::Printable(line["error"].get<std::string>());
  if (line.contains("differences")) {
    const json& differences = line["differences"];
    if (differences.empty()) {
      text += "  as expected";
    } else {
      text += "  differs:";
      for (const json& difference : differences) text += " " + sim::Printable(difference.get<std::string>()) + ";";
      text.pop_back();
    }
  }
  return text;
}

}  // namespace

std::optional<BatchShard> ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  const auto number = [](const std::string& digits) -> std::optional<unsigned> {
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
    return static_cast<unsigned>(std::stoul(digits));
  };
  const auto index = number(text.substr(0, slash));
  const auto count = number(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
  return BatchShard{*index, *count};
}

bool InShard(const std::string& path, const BatchShard& shard) {
  return PathHash(std::filesystem::path(path).lexically_normal().generic_string()) % shard.count == shard.index;
}

int RunBatch(const BatchOptions& options) {
  std::vector<std::string> boards;
  for (const std::string& board : CollectBoards(options.inputs)) {
    if (!options.shard || InShard(board, *options.shard)) boards.push_back(board);
  }
  if (options.record || options.expect) {
    std::map<std::string, std::string> names;
    for (const std::string& board : boards) {
      const auto [at, added] = names.emplace(GoldenName(board), board);
      if (!added) {
        throw sim::BoardError(board, "", "has the same file name as " + at->second + "; golden reports are named by it");
      }
    }
  }
  if (options.record) {
    std::error_code error;
    std::filesystem::create_directories(*options.record, error);
    if (!std::filesystem::is_directory(*options.record)) {
      throw sim::BoardError(*options.record, "", "cannot make the folder for golden reports");
    }
  }
  if (options.expect && !std::filesystem::is_directory(*options.expect)) {
    throw sim::BoardError(*options.expect, "", "no such folder of golden reports");
  }
  int worst = kExitBootRan;
  std::map<std::string, size_t> by_result;
  size_t differing = 0;
  const auto finished = [&](const json& line) {
    worst = std::max(worst, line.value("exit_status", kExitSimulatorErrors));
    ++by_result[ResultText(line).rfind("halted", 0) == 0 ? "halted" : ResultText(line)];
    if (line.contains("differences") && !line["differences"].empty()) ++differing;
    std::cout << (options.json ? line.dump() : TextLine(line)) << std::endl;  // a line as each board is done
  };
  const std::vector<json> results = boards.empty() ? std::vector<json>{} : RunWorkers(boards, options, finished);
  const json summary = {{"boards", results.size()}, {"by_result", by_result}, {"exit_status", worst}};
  if (options.json) {
    json with_differing = summary;
    if (options.expect) with_differing["differing"] = differing;
    std::cout << json{{"summary", with_differing}}.dump() << "\n";
  } else {
    std::cout << results.size() << (results.size() == 1 ? " board" : " boards");
    for (const auto& [result, count] : by_result) std::cout << ", " << count << " " << result;
    if (options.expect) std::cout << "; " << differing << " differing from their golden reports";
    std::cout << "; exit status " << worst << "\n";
  }
  return worst;
}

}  // namespace boardsim
