// boardsim as a user runs it: boards booted from files, the report, the exports and the errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Outcome Boardsim(const std::string& arguments) {
  const auto err_path = std::filesystem::temp_directory_path() / ("boardsim-err-" + std::to_string(::getpid()));
  const std::string command = std::string(BOARDSIM_PATH) + " " + arguments + " 2>" + err_path.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buffer;
  size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), read);
  const int status = ::pclose(pipe);
  Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ReadFile(err_path)};
  std::filesystem::remove(err_path);
  return run;
}

std::string Board(const char* name) { return std::string(BOARDS_DIR) + "/" + name; }
std::string Data(const char* name) { return std::string(E2E_DATA_DIR) + "/" + name; }

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("boardsim-e2e-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(BoardsimBoot, DefaultBoardReportShowsWhatTheDriverDid) {
  const Outcome run = Boardsim("boot");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Board: zephyr-2s-reference"));
  EXPECT_THAT(run.out, HasSubstr("Setup variable read  EFI_SUCCESS (variable 341 bytes"));
  EXPECT_THAT(run.out, HasSubstr("DxeBoardHookTable    installed"));
  EXPECT_THAT(run.out, HasSubstr("1. OnReadyToBoot"));
  EXPECT_THAT(run.out, HasSubstr("7. ReserveLegacyAreas"));
  EXPECT_THAT(run.out, HasSubstr("Simulator errors: none"));
}

TEST(BoardsimBoot, JsonReportHasTheFixedMembers) {
  const Outcome run = Boardsim("boot --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["board"], "zephyr-2s-reference");
  EXPECT_TRUE(report["halt"].is_null());
  EXPECT_TRUE(report["time"]["virtual_us"].is_number_unsigned());
  EXPECT_EQ(report["tokens"]["7"], 0xE0);
  EXPECT_EQ(report["tokens"]["5"], 0x80000000u);
  EXPECT_EQ(report["tokens"]["6"].get<std::string>().substr(0, 11), "4D 43 46 47");
  EXPECT_EQ(report["dxe"]["hook_table"], true);
  EXPECT_EQ(report["dxe"]["setup_data_read"]["status_name"], "EFI_SUCCESS");
  std::vector<std::string> notifies;
  for (const json& event : report["dxe"]["events"]) notifies.push_back(event["notify"]);
  EXPECT_THAT(notifies, ::testing::ElementsAre("OnReadyToBoot", "AdjustSetupForm", "AdjustPlatformConfigurationForm",
                                               "PruneSlotRecords", "OnBootStarting", "OnBootStarting",
                                               "ReserveLegacyAreas"));
  EXPECT_TRUE(report["bmc"]["messages"].is_array());
}

TEST(BoardsimBoot, BoardWithoutSetupOrBmcFollowsItsBootOrder) {
  const Outcome run = Boardsim("boot --json --board " + Board("no-bmc-no-setup.json"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["dxe"]["setup_data_read"]["status_name"], "EFI_NOT_FOUND");
  EXPECT_EQ(report["bmc"]["present"], false);
  const json& events = report["dxe"]["events"];
  EXPECT_EQ(events[0]["runs"], 1) << "two ready-to-boot signals, one run";
  EXPECT_EQ(events[1]["runs"], 0) << "form customization was there before the entry";
  EXPECT_EQ(events[4]["runs"], 1);
  EXPECT_EQ(events[5]["runs"], 1);
  for (const json& step : report["steps"]) EXPECT_THAT(step["step"].get<std::string>(), ::testing::Not(HasSubstr("Ipmi")));
}

TEST(BoardsimBoot, OversizedSetupVariableLeavesSetupDataZero) {
  const Outcome run = Boardsim("boot --json --board " + Data("oversized-setup.json"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json read = json::parse(run.out)["dxe"]["setup_data_read"];
  EXPECT_EQ(read["status_name"], "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(read["variable_size"], 400);
}

TEST(BoardsimBoot, ExportWritesTheReportAndTheBmcLog) {
  TempDir directory;
  const Outcome run = Boardsim("boot --json --trace --export " + (directory.path() / "out").string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(ReadFile(directory.path() / "out" / "report.json")), json::parse(run.out));
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "out" / "bmc.log"));
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "out" / "trace.txt"));
}

TEST(BoardsimCommands, ShowDefaultPrintsADescriptionThatValidates) {
  TempDir directory;
  const Outcome shown = Boardsim("show-default");
  ASSERT_EQ(shown.exit_code, 0);
  std::filesystem::create_directories(directory.path());
  const auto file = directory.path() / "default.json";
  std::ofstream(file) << shown.out;
  const Outcome validated = Boardsim("validate " + file.string());
  EXPECT_EQ(validated.exit_code, 0) << validated.err;
  EXPECT_THAT(validated.out, HasSubstr("valid board description \"zephyr-2s-reference\""));
  const Outcome booted = Boardsim("boot --json --board " + file.string());
  EXPECT_EQ(json::parse(booted.out)["tokens"], json::parse(Boardsim("boot --json").out)["tokens"]);
}

TEST(BoardsimCommands, BadInputIsNamedAndExitsWithStatusTwo) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"boot --board /nonexistent/board.json", "/nonexistent/board.json: cannot read the file"},
      {"validate " + Data("unknown-field.json"), "unknown-field.json: bmc.fail_every_comand: unknown field"},
      {"boot --board " + Data("broken.json"), "broken.json: line 2, column 19: not valid JSON"},
      {"boot --colour", "--colour"},
      {"", "A subcommand is required"},
      {"validate", "FILE is required"},
  };
  for (const Case& test : cases) {
    const Outcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    EXPECT_TRUE(run.out.empty()) << test.arguments << ": no partial report";
  }
}

}  // namespace
