// boardsim batch: every example board recorded, then compared with its golden report; a changed
// board named with the member that differs; shards that cover every board once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace sim::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

CommandOutcome Boardsim(const std::string& arguments) { return RunCommand(std::string(BOARDSIM_PATH) + " " + arguments); }

size_t CountBoards(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.path().extension() == ".json" ? 1 : 0;
  return count;
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

TEST(BoardsimBatch, RecordedReportsAreExpectedAndAChangedBoardIsNamedWithWhatDiffers) {
  TempDir directory("batch");
  const std::filesystem::path boards = directory.path() / "boards";
  std::filesystem::copy(BOARDS_DIR, boards, std::filesystem::copy_options::recursive);
  const std::string golden = (directory.path() / "golden").string();

  const CommandOutcome record = Boardsim("batch --jobs 2 --record " + golden + " " + boards.string());
  EXPECT_EQ(record.exit_code, 3) << "the halting example board is the worst\n" << record.err;
  EXPECT_THAT(record.out, HasSubstr("silicon-csr-halt.json  silicon-csr-halt  halted in BoardHooksPei  exit 3"));
  const size_t board_count = CountBoards(boards);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(golden), std::filesystem::directory_iterator()),
            static_cast<std::ptrdiff_t>(board_count));

  // Every boot matches its golden report, the halting board's included: the batch passes.
  const CommandOutcome same = Boardsim("batch --json --jobs 2 --expect " + golden + " " + boards.string());
  EXPECT_EQ(same.exit_code, 0) << same.err;
  std::vector<json> lines = JsonLines(same.out);
  ASSERT_EQ(lines.size(), board_count + 1) << same.err;
  for (size_t index = 0; index < board_count; ++index) {
    EXPECT_EQ(lines[index]["differences"], json::array()) << lines[index];
    for (const char* member : {"file", "board", "result", "exit_status", "modelled_us"}) EXPECT_TRUE(lines[index].contains(member));
  }
  EXPECT_EQ(lines.back()["summary"]["differing"], 0);
  EXPECT_EQ(lines.back()["summary"]["boards"], board_count);

  // The button flags changed on one board: that board differs in the FADT and the batch exits 1,
  // while the board's line shows how its boot went (exit 0).
  json board = json::parse(ReadTextFile(boards / "variant-split-io-module.json"));
  board["setup"]["bytes"]["301"] = 1;
  std::ofstream(boards / "variant-split-io-module.json") << board.dump();
  const CommandOutcome changed = Boardsim("batch --expect " + golden + " " + (boards / "variant-split-io-module.json").string() + " " +
                                          (boards / "minimal.json").string());
  EXPECT_EQ(changed.exit_code, 1) << changed.out << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("variant-split-io-module  boot completed  exit 0  modelled "));
  EXPECT_THAT(changed.out, HasSubstr("differs: acpi fadt[0].flags_after"));
  EXPECT_THAT(changed.out, HasSubstr("minimal.json  minimal  boot completed  exit 0"));
  EXPECT_THAT(changed.out, HasSubstr("2 boards, 2 boot completed; 1 differing from their golden reports; exit status 1\n"));
}

TEST(BoardsimBatch, ShardsCoverEveryBoardOnce) {
  std::map<std::string, int> seen;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    const CommandOutcome run = Boardsim(std::string("batch --json --shard ") + shard + " " + BOARDS_DIR);
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.err;
    lines.pop_back();  // the summary
    for (const json& line : lines) ++seen[line["file"].get<std::string>()];
  }
  const size_t board_count = CountBoards(BOARDS_DIR);
  EXPECT_EQ(seen.size(), board_count);
  for (const auto& [file, times] : seen) EXPECT_EQ(times, 1) << file;
}

// A worker killed in the middle of a board (once the first board's line is out, with many still to
// go): that board is an internal error naming the signal, a new worker takes the rest, and every
// board still gets its line.
// Segment 0 with `buses` - 1 buses of 256 endpoints behind bridges on bus 0: a board that keeps its
// worker busy for a while.
std::string PopulatedBoard(unsigned buses) {
  json devices = json::array();
  const auto bdf = [](unsigned bus, unsigned slot) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%u", bus, slot / 8, slot % 8);
    return std::string(text);
  };
  for (unsigned bus = 1; bus < buses; ++bus) {
    devices.push_back({{"bdf", bdf(0, bus - 1)}, {"kind", "bridge"}, {"secondary", bus}, {"subordinate", bus}});
    for (unsigned slot = 0; slot < 256; ++slot) devices.push_back({{"bdf", bdf(bus, slot)}, {"kind", "endpoint"}});
  }
  return json{{"name", "populated"}, {"pci", {{"devices", devices}}}}.dump();
}

// The worker is killed while it boots the second board, which takes long enough for the kill to land
// there; the board queued behind it goes to the next worker.
TEST(BoardsimBatch, AKilledWorkerCostsOnlyTheBoardItWasBooting) {
  TempDir directory("batch-kill");
  const std::string first = (directory.path() / "first.json").string();
  const std::string slow = (directory.path() / "slow.json").string();
  std::ofstream(first) << R"({"name": "first"})";
  std::ofstream(slow) << PopulatedBoard(64);
  std::string boards = first + " " + slow + " ";
  for (int copy = 0; copy < 3; ++copy) boards += std::string(BOARDS_DIR) + " ";
  const std::string out = (directory.path() / "out.jsonl").string();
  const CommandOutcome run = RunCommand("sh -c '" + std::string(BOARDSIM_PATH) + " batch --jobs 1 --json " + boards + " > " + out +
                                        " & batch=$!; for wait in $(seq 2000); do [ -s " + out + " ] && break; sleep 0.01; done; pkill -KILL -P $batch; wait $batch'");
  EXPECT_EQ(run.exit_code, 3) << run.err;
  std::vector<json> lines = JsonLines(ReadTextFile(out));
  ASSERT_EQ(lines.size(), 2 + 3 * CountBoards(BOARDS_DIR) + 1);
  EXPECT_EQ(lines[0]["result"], "boot completed");
  EXPECT_EQ(lines[1]["file"], slow);
  EXPECT_EQ(lines[1]["result"], "internal error");
  EXPECT_EQ(lines[1]["error"], "the worker was killed by signal 9");
  EXPECT_EQ(lines[1]["exit_status"], 1);
  for (size_t index = 2; index + 1 < lines.size(); ++index) {
    EXPECT_NE(lines[index]["result"], "internal error") << lines[index].dump();
  }
}

TEST(BoardsimBatch, BadInputStopsBeforeAnythingBoots) {
  TempDir directory("batch-bad");
  const std::filesystem::path twin = directory.path() / "twin";
  std::filesystem::create_directories(twin);
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", twin / "minimal.json");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"batch --shard 3/3 " + std::string(BOARDS_DIR), "--shard \"3/3\": expected K/N"},
      {"batch --shard x " + std::string(BOARDS_DIR), "expected K/N"},
      {"batch " + (directory.path() / "nowhere").string(), "nowhere: no such board file or folder"},
      {"batch --record a --expect b " + std::string(BOARDS_DIR), "excludes"},
      {"batch --jobs 0 " + std::string(BOARDS_DIR), "--jobs"},
      {"batch --record " + (directory.path() / "golden").string() + " " + BOARDS_DIR + " " + twin.string(),
       "has the same file name as"},
      {"batch --record " + twin.string() + " " + twin.string() + "/minimal.json", "holds boards of this batch"},
      {"batch --shard '' " + std::string(BOARDS_DIR), "--shard \"\": expected K/N"},
      {"batch /dev/null", "/dev/null: is neither a board file nor a folder of them"},
      {"batch --record " + (directory.path() / "linked").string() + " " + twin.string(), "linked/minimal.report.json: is in the way"},
      {"batch - < /dev/null", "<standard input>: lists no board files"},
  };
  std::filesystem::create_directories(directory.path() / "linked");
  std::filesystem::create_symlink("/dev/null", directory.path() / "linked" / "minimal.report.json");
  for (const auto& test : cases) {
    const CommandOutcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments << "\n" << run.out;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    EXPECT_TRUE(run.out.empty()) << test.arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "golden" / "minimal.report.json"));
  EXPECT_FALSE(std::filesystem::exists(twin / "minimal.report.json"));
}

// Among a folder's boards, entries that cannot be boards (a dangling link, a link loop, a FIFO, a
// folder named x.json) get a bad-input line each and the rest boot; names that are not UTF-8 stay
// apart; standard input can list the boards; the default worker count follows the CPU affinity.
// The JSON Lines of a batch's shards merge into that batch; what is not a finished shard's output,
// or a board two shards report, is bad input naming the file and the line.
TEST(BoardsimBatch, ShardOutputsMergeIntoOneBatch) {
  TempDir directory("batch-merge");
  std::filesystem::create_directories(directory.path());
  std::vector<std::string> shards;
  for (int shard = 0; shard < 3; ++shard) {
    const std::string out = (directory.path() / ("shard-" + std::to_string(shard) + ".jsonl")).string();
    RunCommand(std::string(BOARDSIM_PATH) + " batch --json --shard " + std::to_string(shard) + "/3 " + BOARDS_DIR + " > " + out);
    shards.push_back(out);
  }
  const CommandOutcome merged = RunCommand(std::string(BOARDSIM_PATH) + " batch --merge --json " + shards[0] + " " + shards[1] + " " + shards[2]);
  const CommandOutcome local = RunCommand(std::string(BOARDSIM_PATH) + " batch --json " + BOARDS_DIR);
  EXPECT_EQ(merged.exit_code, local.exit_code) << merged.err;
  std::vector<json> from_shards = JsonLines(merged.out), from_one = JsonLines(local.out);
  ASSERT_EQ(from_shards.size(), from_one.size());
  EXPECT_EQ(from_shards.back()["summary"]["by_result"], from_one.back()["summary"]["by_result"]);
  const auto files = [](const std::vector<json>& lines) {
    std::vector<std::string> names;
    for (const json& line : lines) {
      if (line.contains("file")) names.push_back(line["file"]);
    }
    return names;
  };
  std::vector<std::string> expected = files(from_one);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(from_shards), expected) << "every board once, sorted by file";

  const std::string unfinished = (directory.path() / "unfinished.jsonl").string();
  std::ofstream(unfinished) << "{\"file\": \"a.json\", \"result\": \"boot completed\", \"exit_status\": 0}\n";
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case refused[] = {
      {shards[0] + " " + shards[0], "line 1: reports"},
      {unfinished, "unfinished.jsonl: has no summary line"},
      {std::string(BOARDS_DIR) + "/minimal.json", "minimal.json: line 1: expected a line of boardsim batch --json"},
  };
  for (const Case& test : refused) {
    const CommandOutcome run = RunCommand(std::string(BOARDSIM_PATH) + " batch --merge " + test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    EXPECT_TRUE(run.out.empty()) << test.arguments;
  }
}

TEST(BoardsimBatch, EntriesThatAreNoBoardsCostThemselvesAlone) {
  TempDir directory("batch-entries");
  const std::filesystem::path boards = directory.path() / "boards";
  std::filesystem::create_directories(boards / "folder.json");
  std::filesystem::create_directories(boards / "nested");
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", boards / "nested" / "inside.json");
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", boards / "a.json");
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", boards / "z.json");
  std::filesystem::create_symlink("nowhere.json", boards / "dangling.json");
  std::filesystem::create_symlink("loop.json", boards / "loop.json");
  ::mkfifo((boards / "fifo.json").c_str(), 0600);
  std::filesystem::copy_file(boards / "a.json", boards / "b\xfe.json");
  std::filesystem::copy_file(boards / "a.json", boards / "b\xff.json");

  const CommandOutcome run = RunCommand("taskset -c 0 " + std::string(BOARDSIM_PATH) + " batch --json " + boards.string());
  EXPECT_EQ(run.exit_code, 2) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 9u) << run.out << run.err;
  std::map<std::string, std::string> results;
  for (size_t index = 0; index + 1 < lines.size(); ++index) {
    results[std::filesystem::path(lines[index]["file"].get<std::string>()).filename().string()] = lines[index]["result"];
  }
  for (const char* good : {"a.json", "z.json", "b\\xFE.json", "b\\xFF.json"}) EXPECT_EQ(results[good], "boot completed") << good;
  for (const char* bad : {"dangling.json", "loop.json", "fifo.json", "folder.json"}) EXPECT_EQ(results[bad], "bad input") << bad;
  EXPECT_EQ(lines.back()["summary"]["jobs"], 1) << "one core to run on";
  // A subfolder is not entered, and the user is told so.
  EXPECT_THAT(run.err, HasSubstr(": skipped 1 subfolder (nested): a folder gives its own *.json files"));

  const CommandOutcome listed = RunCommand("printf '%s\\n\\n%s\\n' " + (boards / "a.json").string() + " " + (boards / "z.json").string() +
                                           " | " + BOARDSIM_PATH + " batch --json -");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  const std::vector<json> from_stdin = JsonLines(listed.out);
  ASSERT_EQ(from_stdin.size(), 3u) << listed.out;
  EXPECT_EQ(from_stdin[0]["file"], (boards / "a.json").string());
  EXPECT_EQ(from_stdin[1]["file"], (boards / "z.json").string());
}

// What a worker cannot turn into JSON or read as a golden report costs that board alone: a file name
// that is not UTF-8 still gets a valid line, and a golden report that is no report is bad input
// naming the golden file.
TEST(BoardsimBatch, OddFileNamesAndGoldenReportsAreThatBoardsProblem) {
  TempDir directory("batch-odd");
  const std::filesystem::path boards = directory.path() / "boards";
  const std::filesystem::path golden = directory.path() / "golden";
  std::filesystem::create_directories(boards);
  std::filesystem::create_directories(golden);
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", boards / "a.json");
  std::filesystem::copy_file(std::string(BOARDS_DIR) + "/minimal.json", boards / "b\xff.json");
  std::ofstream(golden / "a.report.json") << R"({"name": "a board, not a report"})";
  std::ofstream(golden / "b\xff.report.json") << "{oops";

  const CommandOutcome run = Boardsim("batch --json --expect " + golden.string() + " " + boards.string());
  EXPECT_EQ(run.exit_code, 2) << run.err;
  std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  for (size_t index = 0; index < 2; ++index) {
    EXPECT_EQ(lines[index]["result"], "bad input") << lines[index];
    EXPECT_EQ(lines[index]["board"], "minimal") << lines[index];
  }
  EXPECT_THAT(lines[0]["error"].get<std::string>(), HasSubstr("a.report.json: is not a boot report"));
  EXPECT_THAT(lines[1]["file"].get<std::string>(), HasSubstr("b\\xFF.json")) << "the byte escaped, the line kept";
  EXPECT_EQ(lines[2]["summary"]["by_result"]["bad input"], 2);
}

// A golden report edited by hand, with a register change missing a member or holding one of another
// type: that board's bad input, naming the golden file and the member.
TEST(BoardsimBatch, AGoldenReportWithAMalformedMemberIsThatBoardsBadInput) {
  TempDir directory("batch-malformed-golden");
  const std::string board = std::string(BOARDS_DIR) + "/variant-no-button-flags.json";
  const std::filesystem::path golden = directory.path() / "golden";
  ASSERT_EQ(Boardsim("batch --record " + golden.string() + " " + board).exit_code, 0);
  const json recorded = json::parse(ReadTextFile(golden / "variant-no-button-flags.report.json"));
  ASSERT_GE(recorded["pci"]["changes"].size(), 2u);
  struct Case {
    std::function<void(json&)> edit;
    const char* error;
  };
  const Case cases[] = {
      {[](json& report) { report["pci"]["changes"][1].erase("bdf"); }, "pci.changes[1].bdf: expected the function as text"},
      {[](json& report) { report["pci"]["changes"][0]["offset"] = "0x04"; }, "pci.changes[0].offset: expected a number"},
      {[](json& report) { report["pci"]["changes"] = json::object(); }, "pci.changes: expected an array"},
  };
  for (const Case& c : cases) {
    json edited = recorded;
    c.edit(edited);
    std::ofstream(golden / "variant-no-button-flags.report.json") << edited.dump();
    const CommandOutcome run = Boardsim("batch --json --expect " + golden.string() + " " + board);
    EXPECT_EQ(run.exit_code, 2) << c.error << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[0]["result"], "bad input");
    EXPECT_THAT(lines[0]["error"].get<std::string>(), HasSubstr("variant-no-button-flags.report.json: " + std::string(c.error)));
  }
}

// The README's CI recipe, as written there, in a checkout's copy of the example boards: the golden
// reports recorded once, then every shard of the matrix and of the array job passes.
TEST(BoardsimBatch, TheReadmesCiRecipePassesOnTheExampleBoards) {
  TempDir directory("batch-readme");
  std::filesystem::copy(BOARDS_DIR, directory.path() / "boards", std::filesystem::copy_options::recursive);
  std::vector<std::string> commands;
  std::istringstream readme(ReadTextFile(std::filesystem::path(SOURCE_DIR) / "README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("    boardsim batch ", 0) == 0 && line.find(" golden/ ") != std::string::npos) commands.push_back(line.substr(std::string("    boardsim ").size()));
  }
  ASSERT_EQ(commands.size(), 3u) << "the recording, the matrix and the array job";
  ASSERT_THAT(commands[0], HasSubstr("--record golden/"));
  const CommandOutcome record = RunCommand("cd " + directory.path().string() + " && " + BOARDSIM_PATH + " " + commands[0]);
  ASSERT_TRUE(std::filesystem::is_directory(directory.path() / "golden")) << record.err;
  const std::pair<std::string, unsigned> placeholders[] = {{"${{ matrix.shard }}", 3}, {"${SLURM_ARRAY_TASK_ID}", 10}};
  for (size_t index = 1; index < commands.size(); ++index) {
    const auto& [placeholder, shards] = placeholders[index - 1];
    const size_t at = commands[index].find(placeholder);
    ASSERT_NE(at, std::string::npos) << commands[index];
    for (unsigned shard = 0; shard < shards; ++shard) {
      std::string command = commands[index];
      command.replace(at, placeholder.size(), std::to_string(shard));
      const CommandOutcome run = RunCommand("cd " + directory.path().string() + " && " + BOARDSIM_PATH + " " + command);
      EXPECT_EQ(run.exit_code, 0) << command << "\n" << run.out << run.err;
    }
  }
}

}  // namespace
}  // namespace sim::testing
