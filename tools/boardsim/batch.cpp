#include "batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "board/board_parser.h"
#include "boot/boot_report.h"
#include "boot/time_budget.h"
#include "boot/boot_session.h"
#include "boot/exports.h"
#include "boot/report_diff.h"
#include "exit_status.h"
#include "util/input_file.h"
#include "util/printable.h"
#include "util/dump_json.h"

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

// A board of the batch: its path as given or found, and what its shard is chosen by.
struct BoardFile {
  std::string path;
  std::string shard_key;  // the path below the folder given, or the file's path as given
};

// The board files a folder holds: its *.json entries in name order. An entry that cannot be a
// board (a dangling link, a FIFO, a folder named x.json) is still listed: it gets its own
// bad-input line, and the other boards are booted. Subfolders are not entered; the user is told
// which were passed over, so that boards in them are not taken for booted.
std::vector<BoardFile> FolderBoards(const std::string& folder) {
  std::error_code error;
  std::vector<BoardFile> found;
  std::vector<std::string> skipped;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code kind;
    if (entry.path().extension() == ".json") {
      found.push_back({entry.path().string(), entry.path().filename().string()});
    } else if (entry.is_directory(kind)) {
      skipped.push_back(entry.path().filename().string());
    }
  }
  if (error) throw sim::BoardError(folder, "", "cannot list the folder: " + error.message());
  std::sort(found.begin(), found.end(), [](const BoardFile& a, const BoardFile& b) { return a.path < b.path; });
  if (!skipped.empty()) {
    std::sort(skipped.begin(), skipped.end());
    std::string names;
    for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + sim::Printable(name);
    std::cerr << "boardsim: batch: " << sim::Printable(folder) << ": skipped " << skipped.size()
              << (skipped.size() == 1 ? " subfolder" : " subfolders") << " (" << names
              << "): a folder gives its own *.json files; name a subfolder to boot the boards in it\n";
  }
  return found;
}

// The names `-` stands for: one board file or folder a line, blank lines skipped.
std::vector<std::string> NamesFromStandardInput() {
  std::vector<std::string> names;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// The board files the inputs name: files as given, folders' *.json files in name order, and for
// `-` the files and folders standard input lists.
std::vector<BoardFile> CollectBoards(const std::vector<std::string>& inputs) {
  std::vector<BoardFile> boards;
  for (const std::string& input : inputs) {
    if (input == sim::kStandardInputName) {
      const std::vector<std::string> listed = NamesFromStandardInput();
      if (listed.empty()) throw sim::BoardError(sim::kStandardInputSource, "", "lists no board files; expected one a line");
      if (std::find(listed.begin(), listed.end(), sim::kStandardInputName) != listed.end()) {
        throw sim::BoardError(sim::kStandardInputSource, "", "lists -; expected board files and folders");
      }
      const std::vector<BoardFile> found = CollectBoards(listed);
      boards.insert(boards.end(), found.begin(), found.end());
      continue;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(input, error);
    if (std::filesystem::is_directory(status)) {
      const std::vector<BoardFile> found = FolderBoards(input);
      boards.insert(boards.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(status)) {
      boards.push_back({input, std::filesystem::path(input).lexically_normal().generic_string()});
    } else if (std::filesystem::exists(status)) {
      throw sim::BoardError(input, "", "is neither a board file nor a folder of them");
    } else {
      throw sim::BoardError(input, "", error && error != std::errc::no_such_file_or_directory ? "cannot be read: " + error.message()
                                                                                                : "no such board file or folder");
    }
  }
  return boards;
}

// A golden report's file: the board file's name, which must be unique in the batch.
std::string GoldenName(const std::string& board) { return std::filesystem::path(board).stem().string() + ".report.json"; }

std::string ResultText(const json& line) { return line.value("result", std::string("internal error")); }

// A golden report as `diff` reads a report: anything else in its place is bad input naming the file.
json GoldenReport(const std::filesystem::path& golden) {
  std::string text;
  try {
    text = sim::ReadInputFile(golden, sim::kLargeInputFileLimit);
  } catch (const sim::InputFileError& error) {
    throw sim::BoardError(golden.string(), "", error.what());
  }
  std::optional<json> report = sim::ReadBootReport(text, golden.string());
  if (!report) throw sim::BoardError(golden.string(), "", "is not a boot report; expected one that --record wrote");
  return std::move(*report);
}

// Boots one board in this worker and says how it went, as the JSON object of its line.
json BootOne(const std::string& file, const BatchOptions& options, const sim::PciIdDatabase& ids) {
  json line = {{"file", sim::Utf8OrEscaped(file)}, {"board", nullptr}, {"modelled_us", nullptr}};
  try {
    const sim::BoardDescription board = sim::LoadBoardFile(file);
    sim::BootResult result = sim::RunBoot(board, {.external_bmc = sim::ConnectExternalBmc(board)});
    int status = kExitBootRan;
    std::string outcome = "boot completed";
    if (!result.machine->Errors().Entries().empty()) {
      status = kExitSimulatorErrors;
      outcome = "simulator errors";
    } else if (result.halt) {
      status = kExitHalted;
      outcome = "halted in " + result.halt->module;
    }
    line["board"] = board.name;
    line["modelled_us"] = sim::ModelledMicroseconds(*result.machine, board.timing);
    // The whole report only when it is recorded or compared: a line needs none of it.
    const json report = options.record || options.expect ? sim::BuildBootReport(board, result, ids) : json();
    if (options.record) sim::WriteWholeFile(std::filesystem::path(*options.record) / GoldenName(file), sim::DumpJson(report, 2) + "\n");
    if (options.expect) {
      const std::filesystem::path golden = std::filesystem::path(*options.expect) / GoldenName(file);
      json differences = json::array();
      if (!std::filesystem::exists(golden)) {
        differences.push_back("no golden report " + golden.string());
      } else {
        const json expected = GoldenReport(golden);
        for (const sim::Difference& difference : sim::DiffReports(expected, sim::AsWritten(report))) {
          differences.push_back(difference.member + (difference.key.empty() ? "" : " " + difference.key));
        }
      }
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
      const std::string answer = sim::DumpJson(BootOne(boards[index], options, ids)) + "\n";
      for (size_t written = 0; written < answer.size();) {
        const ssize_t put = write(to_parent, answer.data() + written, answer.size() - written);
        if (put <= 0) _exit(1);
        written += static_cast<size_t>(put);
      }
    }
  }
}

// Two boards per worker: one booting, one waiting in its pipe.
constexpr size_t kBoardsInFlight = 2;

struct Worker {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  // The boards given to it, in order: it boots the first and finds the next waiting in its pipe
  // when it is done, rather than waiting for the parent to wake and hand it one.
  std::deque<size_t> boards;
  Clock::time_point started;  // when it started the first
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
    // Whatever goes wrong in here ends this process; it must never unwind into the parent's code.
    try {
      WorkerLoop(down[0], up[1], boards, options);
    } catch (...) {
    }
    _exit(1);
  }
  close(down[0]);
  close(up[1]);
  return Worker{pid, down[1], up[0], {}, {}, {}};
}

// Why a worker stopped, for the board it was booting.
std::string HowItEnded(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "the worker disappeared";
  if (WIFSIGNALED(status)) return "the worker was killed by signal " + std::to_string(WTERMSIG(status));
  return "the worker exited with status " + std::to_string(WEXITSTATUS(status));
}

// Writes to a worker's pipe. A worker that died between boards has closed its end: the write fails
// with EPIPE, and the SIGPIPE it raises is held off and taken back, so it cannot end the batch.
bool WriteToWorker(int to, const std::string& text) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t put = write(to, text.data(), text.size());
  if (put < 0 && errno == EPIPE) {
    const timespec now{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return put == static_cast<ssize_t>(text.size());
}

bool Assign(Worker& worker, size_t board) {
  if (!WriteToWorker(worker.to, std::to_string(board) + "\n")) return false;  // the worker is gone; its end of the pipe shows it
  if (worker.boards.empty()) worker.started = Clock::now();
  worker.boards.push_back(board);
  return true;
}

// Boots every board in worker processes; `finished` sees each board's line in the boards' order, as
// soon as that board and every one before it are done, so a long batch shows its progress.
std::vector<json> RunWorkers(const std::vector<std::string>& boards, const BatchOptions& options,
                             const std::function<void(const json&)>& finished) {
  std::vector<json> results(boards.size());
  std::vector<Worker> workers;
  size_t next = 0, done = 0, shown = 0;
  // Boards a worker died before taking: handed to the next worker, once.
  std::vector<size_t> handed_back;
  std::set<size_t> handed_back_once;
  const auto boards_left = [&] { return next < boards.size() || !handed_back.empty(); };
  const auto show_ready = [&] {
    for (; shown < results.size() && !results[shown].is_null(); ++shown) finished(results[shown]);
  };
  const size_t jobs = std::max<size_t>(1, std::min<size_t>(options.jobs, boards.size()));
  for (size_t index = 0; index < jobs; ++index) workers.push_back(StartWorker(boards, options, workers));
  // A worker that ends costs the board it was booting; the ones waiting behind it never started
  // and go to the next worker.
  const auto lost = [&](Worker& worker, const std::string& why) {
    if (!worker.boards.empty()) {
      const size_t board = worker.boards.front();
      results[board] = {{"file", sim::Utf8OrEscaped(boards[board])}, {"board", nullptr},          {"modelled_us", nullptr},
                        {"result", "internal error"},   {"exit_status", kExitSimulatorErrors}, {"error", why}};
      ++done;
      show_ready();
      handed_back.insert(handed_back.end(), worker.boards.rbegin(), worker.boards.rend() - 1);
    }
    close(worker.to);
    close(worker.from);
    worker = Worker{};  // its numbers may come back for the next worker's pipes
    if (boards_left()) worker = StartWorker(boards, options, workers);
  };
  const auto give_one = [&](Worker& worker) {
    size_t board = next;
    if (!handed_back.empty()) {
      board = handed_back.back();
      handed_back.pop_back();
    } else {
      ++next;
    }
    if (Assign(worker, board)) return;
    if (handed_back_once.insert(board).second) {
      handed_back.push_back(board);
    } else if (worker.boards.empty()) {
      worker.boards.push_back(board);  // two workers gone before taking it: it is this board's fault
    } else {
      handed_back.push_back(board);  // this worker is gone, and takes its first board with it
    }
  };
  while (done < boards.size()) {
    // Every worker gets a board before any gets a second, and a second only while more boards are
    // left than there are workers: near the end, a board waiting behind a slow one would leave
    // another worker idle.
    for (size_t depth = 1; depth <= kBoardsInFlight; ++depth) {
      const auto running = static_cast<size_t>(std::count_if(workers.begin(), workers.end(), [](const Worker& worker) { return worker.pid > 0; }));
      for (Worker& worker : workers) {
        if (worker.pid <= 0 || worker.boards.size() >= depth || !boards_left()) continue;
        if (depth > 1 && boards.size() - next + handed_back.size() < running) continue;
        give_one(worker);
      }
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
        // Each line answers the first board still waiting, in the order they were given.
        for (size_t end = worker.received.find('\n'); end != std::string::npos && !worker.boards.empty();
             end = worker.received.find('\n')) {
          results[worker.boards.front()] = json::parse(worker.received.substr(0, end));
          worker.received.erase(0, end + 1);
          worker.boards.pop_front();
          worker.started = Clock::now();
          ++done;
        }
        show_ready();
        continue;
      }
      if (!worker.boards.empty() && Clock::now() - worker.started > std::chrono::seconds(options.timeout_seconds)) {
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
  const std::string board = line.contains("board") && line["board"].is_string() ? line["board"].get<std::string>() : "-";
  std::string text = sim::Printable(line.value("file", std::string())) + "  " + sim::Printable(board) + "  " +
                     sim::Printable(ResultText(line)) + "  exit " + std::to_string(line.value("exit_status", 1));
  if (line.contains("modelled_us") && line["modelled_us"].is_number_unsigned()) {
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

// With golden reports the batch answers whether the boots match them, not how each boot went: a
// board that halts as its golden report recorded matches. Bad input stays bad input; a board that
// never got as far as a comparison (an internal error, a lost worker) cannot be said to match.
int ComparisonStatus(const json& line) {
  if (line.value("exit_status", kExitSimulatorErrors) == kExitBadInput) return kExitBadInput;
  if (!line.contains("differences") || !line["differences"].is_array()) return kExitSimulatorErrors;
  return line["differences"].empty() ? kExitBootRan : kExitSimulatorErrors;
}

// The folder golden reports are written to: made if missing, writable, and holding none of the
// batch's boards, whose files a golden report could replace and which would join the next batch.
void CheckRecordFolder(const std::string& record, const std::vector<std::string>& boards) {
  std::error_code error;
  std::filesystem::create_directories(record, error);
  if (!std::filesystem::is_directory(record)) throw sim::BoardError(record, "", "cannot make the folder for golden reports");
  std::set<std::filesystem::path> folders;
  for (const std::string& board : boards) folders.insert(std::filesystem::path(board).parent_path());
  for (const std::filesystem::path& folder : folders) {
    if (sim::SamePlace(folder.empty() ? "." : folder, record)) {
      throw sim::BoardError(record, "", "holds boards of this batch; expected a folder of its own for golden reports");
    }
  }
  // A golden report goes where nothing but a regular file stands: found now, not after every boot.
  for (const std::string& board : boards) {
    const std::filesystem::path golden = std::filesystem::path(record) / GoldenName(board);
    const auto status = std::filesystem::symlink_status(golden, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw sim::BoardError(golden.string(), "", "is in the way of the golden report of " + board + "; expected a regular file or nothing there");
    }
  }
  const std::filesystem::path probe = std::filesystem::path(record) / (".boardsim-probe-" + std::to_string(getpid()));
  const bool writable = static_cast<bool>(std::ofstream(probe));
  std::filesystem::remove(probe, error);
  if (!writable) throw sim::BoardError(record, "", "cannot write into the folder for golden reports");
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

bool InShard(const std::string& key, const BatchShard& shard) { return PathHash(key) % shard.count == shard.index; }

namespace {

// The summary every batch ends with, from its board lines, printed as RunBatch prints it.
int PrintSummary(const std::vector<json>& lines, bool compared, unsigned jobs, bool as_json) {
  int worst = kExitBootRan;
  std::map<std::string, size_t> by_result;
  size_t differing = 0;
  for (const json& line : lines) {
    worst = std::max(worst, compared ? ComparisonStatus(line) : line.value("exit_status", kExitSimulatorErrors));
    ++by_result[ResultText(line).rfind("halted", 0) == 0 ? "halted" : ResultText(line)];
    if (line.contains("differences") && !line["differences"].empty()) ++differing;
  }
  const json summary = {{"boards", lines.size()}, {"by_result", by_result}, {"exit_status", worst}, {"jobs", jobs}};
  if (as_json) {
    json with_differing = summary;
    if (compared) with_differing["differing"] = differing;
    std::cout << sim::DumpJson(json{{"summary", with_differing}}) << "\n";
  } else {
    std::cout << lines.size() << (lines.size() == 1 ? " board" : " boards");
    for (const auto& [result, count] : by_result) std::cout << ", " << count << " " << result;
    if (compared) std::cout << "; " << differing << " differing from their golden reports";
    std::cout << "; exit status " << worst << "\n";
  }
  return worst;
}

}  // namespace

int MergeBatches(const BatchOptions& options) {
  std::map<std::string, std::pair<json, std::string>> boards;  // by file: the line and the shard output it came from
  bool compared = false;
  unsigned jobs = 0;
  for (const std::string& input : options.inputs) {
    std::string text;
    try {
      text = sim::ReadInputFile(input, sim::kLargeInputFileLimit);
    } catch (const sim::InputFileError& error) {
      throw sim::BoardError(input, "", error.what());
    }
    std::istringstream stream(text);
    bool summarised = false;
    size_t number = 0;
    for (std::string line; std::getline(stream, line);) {
      ++number;
      if (line.empty()) continue;
      const std::string at = "line " + std::to_string(number);
      if (summarised) throw sim::BoardError(input, at, "follows the summary; expected the summary to end the output");
      const json object = json::parse(line, nullptr, false);
      if (object.is_discarded() || !object.is_object()) throw sim::BoardError(input, at, "expected a line of boardsim batch --json");
      if (object.contains("summary")) {
        const json& summary = object["summary"];
        if (!summary.is_object()) throw sim::BoardError(input, at + ": summary", "expected an object");
        compared = compared || summary.contains("differing");
        jobs += summary.value("jobs", 0u);
        summarised = true;
        continue;
      }
      if (!object.contains("file") || !object["file"].is_string() || !object.contains("result") || !object["result"].is_string() ||
          !object.contains("exit_status") || !object["exit_status"].is_number_integer()) {
        throw sim::BoardError(input, at, "expected a board's line {\"file\", \"result\", \"exit_status\", ...}");
      }
      const std::string file = object["file"];
      const auto [existing, added] = boards.emplace(file, std::pair{object, input});
      if (!added) {
        throw sim::BoardError(input, at, "reports " + sim::Printable(file) + ", which " + sim::Printable(existing->second.second) +
                                             " reports too; expected each board in one shard");
      }
    }
    if (!summarised) throw sim::BoardError(input, "", "has no summary line; expected the whole output of a batch that finished");
  }
  std::vector<json> lines;
  for (const auto& [file, entry] : boards) {
    lines.push_back(entry.first);
    std::cout << (options.json ? sim::DumpJson(entry.first) : TextLine(entry.first)) << "\n";
  }
  return PrintSummary(lines, compared, jobs, options.json);
}

int RunBatch(const BatchOptions& options) {
  if (options.merge) return MergeBatches(options);
  std::vector<std::string> boards;
  for (const BoardFile& board : CollectBoards(options.inputs)) {
    if (!options.shard || InShard(board.shard_key, *options.shard)) boards.push_back(board.path);
  }
  if (options.record || options.expect) {
    std::map<std::string, std::string> names;
    for (const std::string& board : boards) {
      const auto [at, added] = names.emplace(GoldenName(board), board);
      if (!added) {
        throw sim::BoardError(board, "", at->second == board ? "is given twice; golden reports are named by the file name"
                                                             : "has the same file name as " + at->second + "; golden reports are named by it");
      }
    }
  }
  if (options.record) CheckRecordFolder(*options.record, boards);
  if (options.expect && !std::filesystem::is_directory(*options.expect)) {
    throw sim::BoardError(*options.expect, "", "no such folder of golden reports");
  }
  int worst = kExitBootRan;
  std::map<std::string, size_t> by_result;
  size_t differing = 0;
  const auto finished = [&](const json& line) {
    worst = std::max(worst, options.expect ? ComparisonStatus(line) : line.value("exit_status", kExitSimulatorErrors));
    ++by_result[ResultText(line).rfind("halted", 0) == 0 ? "halted" : ResultText(line)];
    if (line.contains("differences") && !line["differences"].empty()) ++differing;
    std::cout << (options.json ? sim::DumpJson(line) : TextLine(line)) << std::endl;  // a line as each board is done
  };
  const std::vector<json> results = boards.empty() ? std::vector<json>{} : RunWorkers(boards, options, finished);
  const json summary = {{"boards", results.size()}, {"by_result", by_result}, {"exit_status", worst}, {"jobs", options.jobs}};
  if (options.json) {
    json with_differing = summary;
    if (options.expect) with_differing["differing"] = differing;
    std::cout << sim::DumpJson(json{{"summary", with_differing}}) << "\n";
  } else {
    std::cout << results.size() << (results.size() == 1 ? " board" : " boards");
    for (const auto& [result, count] : by_result) std::cout << ", " << count << " " << result;
    if (options.expect) std::cout << "; " << differing << " differing from their golden reports";
    std::cout << "; exit status " << worst << "\n";
  }
  return worst;
}

}  // namespace boardsim
