// A board made from a boot's exports boots as the board they came from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"

namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using sim::testing::CommandOutcome;
using sim::testing::ReadTextFile;

CommandOutcome Boardsim(const std::string& arguments) {
  return sim::testing::RunCommand(std::string(BOARDSIM_PATH) + " " + arguments);
}

class TempDir : public sim::testing::TempDir {
 public:
  TempDir() : sim::testing::TempDir("boardsim-from-export") {}
};

// Every example board, and the built-in one, through boot --export, from-export, boot again and
// diff: the second boot must agree with the first in everything diff compares.
TEST(FromExport, EveryExampleBoardBootsToTheSameReportFromItsExports) {
  std::vector<std::string> boards = {""};
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (entry.path().extension() == ".json") boards.push_back(entry.path().string());
  }
  ASSERT_GT(boards.size(), 10u);
  for (const std::string& board : boards) {
    SCOPED_TRACE(board.empty() ? "the built-in board" : board);
    TempDir directory;
    const std::string exports = (directory.path() / "exports").string();
    const std::string again = (directory.path() / "again.json").string();
    const CommandOutcome first = Boardsim("boot" + (board.empty() ? "" : " --board " + board) + " --export " + exports);
    ASSERT_NE(first.exit_code, 2) << first.err;
    const CommandOutcome made = Boardsim("from-export " + exports + " --output " + again);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, "");
    const CommandOutcome second = Boardsim("boot --board " + again);
    EXPECT_EQ(second.exit_code, first.exit_code) << second.err;
    const CommandOutcome diff = Boardsim("diff " + exports + "/report.json " + again);
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    EXPECT_EQ(diff.out, "");
  }
}

// A board of more functions than 16 MiB of lspci text holds (1,400 endpoints behind a switch):
// its exported captures read back into a board that boots to the same report.
TEST(FromExport, CapturesOfABoardPastSixteenMebibytesReadBack) {
  TempDir directory;
  json devices = json::array();
  constexpr unsigned kPorts = 6, kEndpointsPerPort = 240;
  const auto bdf = [](unsigned bus, unsigned device, unsigned function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%u", bus, device, function);
    return std::string(text);
  };
  // Below each switch port a PCI bridge, behind which endpoints may take every device number.
  constexpr unsigned kLastBus = 2 + 2 * kPorts;
  devices.push_back({{"bdf", "00:1c.0"}, {"kind", "root-port"}, {"secondary", 1}, {"subordinate", kLastBus}});
  devices.push_back({{"bdf", "01:00.0"}, {"kind", "switch-upstream"}, {"secondary", 2}, {"subordinate", kLastBus}});
  for (unsigned port = 0; port < kPorts; ++port) {
    const unsigned bridge_bus = 3 + 2 * port, endpoint_bus = bridge_bus + 1;
    devices.push_back({{"bdf", bdf(2, port, 0)}, {"kind", "switch-downstream"}, {"secondary", bridge_bus}, {"subordinate", endpoint_bus}});
    devices.push_back({{"bdf", bdf(bridge_bus, 0, 0)}, {"kind", "bridge"}, {"secondary", endpoint_bus}, {"subordinate", endpoint_bus}});
    for (unsigned index = 0; index < kEndpointsPerPort; ++index) {
      devices.push_back({{"bdf", bdf(endpoint_bus, index / 8, index % 8)}, {"kind", "endpoint"}, {"device", "0x1234"}, {"class", "0x020000"}});
    }
  }
  const std::filesystem::path board = directory.path() / "large.json";
  std::ofstream(board) << json{{"name", "large"}, {"pci", {{"devices", devices}}}}.dump();
  const std::string exports = (directory.path() / "exports").string();
  const CommandOutcome first = Boardsim("boot --board " + board.string() + " --export " + exports);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_GT(std::filesystem::file_size(exports + "/pci-before.lspci"), 16u << 20);
  const std::string again = (directory.path() / "again.json").string();
  const CommandOutcome made = Boardsim("from-export " + exports + " --output " + again);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const CommandOutcome diff = Boardsim("diff " + exports + "/report.json " + again);
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
}

// What no capture holds comes from board.json: the VMD's functions come back from the capture's
// domain 10000, the LAN MACs as pci.lan_macs; printed, the paths are relative to where boardsim
// runs, so the description can be piped straight back in.
TEST(FromExport, PrintedBoardNamesTheCapturesAndWhatTheyCannotHold) {
  TempDir directory;
  const CommandOutcome first = Boardsim("boot --json --export " + directory.path().string() + "/out");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const CommandOutcome made = sim::testing::RunCommand("cd " + directory.path().string() + " && " + BOARDSIM_PATH + " from-export out");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const json board = json::parse(made.out);
  EXPECT_EQ(board["pci"]["lspci_dump"], "out/pci-before.lspci");
  EXPECT_EQ(board["acpi"]["acpidump"], "out/acpi-before.txt");
  EXPECT_EQ(board["smbios"]["dump"], "out/smbios-before.bin");
  EXPECT_EQ(board["pci"]["lan_macs"][3], json::parse(R"({"bdf": "0000:01:00.3", "mac": "02:00:5E:10:00:03"})"));
  EXPECT_FALSE(board.contains("pch")) << "00:1f.0 is in the capture";
  EXPECT_THAT(ReadTextFile(directory.path() / "out/pci-before.lspci"), HasSubstr("10000:01:00.0 "));

  const CommandOutcome again = sim::testing::RunCommand("cd " + directory.path().string() + " && " + BOARDSIM_PATH +
                                                        " from-export out | " + BOARDSIM_PATH + " boot --json --board -");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const json report = json::parse(again.out);
  const json original = json::parse(first.out);
  EXPECT_EQ(report["lan"], original["lan"]);
  EXPECT_EQ(report["acpi"], original["acpi"]);
  EXPECT_EQ(report["pci"]["changes"], original["pci"]["changes"]);
}

// A board made from exports carries its captured LAN functions' MACs on to the next export's
// board; a LAN function no request reaches (below a link that is down) is in no capture and takes
// no MAC.
TEST(FromExport, ABoardMadeFromExportsRoundTripsAgain) {
  TempDir directory;
  const std::filesystem::path& at = directory.path();
  ASSERT_EQ(Boardsim("boot --export " + (at / "first").string()).exit_code, 0);
  ASSERT_EQ(Boardsim("from-export " + (at / "first").string() + " -o " + (at / "again.json").string()).exit_code, 0);
  ASSERT_EQ(Boardsim("boot --board " + (at / "again.json").string() + " --export " + (at / "second").string()).exit_code, 0);
  const CommandOutcome made = Boardsim("from-export " + (at / "second").string() + " -o " + (at / "third.json").string());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const CommandOutcome diff = Boardsim("diff " + (at / "first/report.json").string() + " " + (at / "third.json").string());
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;

  json board = json::parse(Boardsim("show-default").out);
  board["pci"]["devices"][0]["link_up"] = false;  // 00:1c.0, the port above the LAN
  std::ofstream(at / "down.json") << board.dump();
  ASSERT_EQ(Boardsim("boot --board " + (at / "down.json").string() + " --export " + (at / "down").string()).exit_code, 0);
  const CommandOutcome down = Boardsim("from-export " + (at / "down").string());
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_FALSE(json::parse(down.out)["pci"].contains("lan_macs"));
}

// --output writes a regular file beside the exports, never over one of them or through a link.
TEST(FromExport, OutputThatWouldReplaceAnExportOrALinkIsRefused) {
  TempDir directory;
  const std::filesystem::path& at = directory.path();
  ASSERT_EQ(Boardsim("boot --export " + (at / "out").string()).exit_code, 0);
  const std::string capture = ReadTextFile(at / "out/pci-before.lspci");
  std::ofstream(at / "real.json") << "mine";
  std::filesystem::create_symlink(at / "real.json", at / "link.json");
  struct Case {
    std::string output;
    const char* message;
  };
  const Case cases[] = {
      {(at / "out/pci-before.lspci").string(), "is one of the exports in"},
      {(at / "out/../out/board.json").string(), "is one of the exports in"},
      {(at / "link.json").string(), "link.json is in the way: expected a regular file or nothing there"},
      {(at / "missing/again.json").string(), "its folder"},
      {(at / "out").string(), "is in the way"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    const CommandOutcome made = Boardsim("from-export " + (at / "out").string() + " -o " + test.output);
    EXPECT_EQ(made.exit_code, 2);
    EXPECT_THAT(made.err, HasSubstr(test.message));
  }
  EXPECT_EQ(ReadTextFile(at / "out/pci-before.lspci"), capture);
  EXPECT_EQ(ReadTextFile(at / "real.json"), "mine");
  EXPECT_TRUE(std::filesystem::is_symlink(at / "link.json"));
}

// An export lacking a file, or with a board.json that is no board, is refused naming the file, and
// nothing is written.
TEST(FromExport, IncompleteExportsAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    const char* remove;      // an export file taken away
    const char* board_json;  // or board.json replaced by this
    const char* pointer;     // or this member of board.json set to `value`
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"no board.json", "board.json", nullptr, nullptr, nullptr, "out/board.json: cannot read the file"},
      {"no PCI capture", "pci-before.lspci", nullptr, nullptr, nullptr, "out/pci-before.lspci: missing; expected the pci-before.lspci"},
      {"no ACPI capture", "acpi-before.txt", nullptr, nullptr, nullptr, "out/acpi-before.txt: missing; expected the acpi-before.txt"},
      {"board.json not JSON", nullptr, "{\"name\": ", nullptr, nullptr, "out/board.json: not a board description"},
      {"board.json without a name", nullptr, "{\"pci\": {}}", nullptr, nullptr, "out/board.json: name: missing"},
      {"a bad setting", nullptr, nullptr, "/cmos/signature", "\"TOO LONG\"", "out/board.json: cmos.signature"},
      {"a bad LAN device", nullptr, nullptr, "/pci/devices/1/macs", "[1, 2, 3, 4]", "out/board.json: pci.devices[1].macs[0]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir directory;
    const std::string out = (directory.path() / "out").string();
    ASSERT_EQ(Boardsim("boot --export " + out).exit_code, 0);
    if (test.remove != nullptr) std::filesystem::remove(directory.path() / "out" / test.remove);
    if (test.board_json != nullptr) std::ofstream(directory.path() / "out/board.json") << test.board_json;
    if (test.pointer != nullptr) {
      json board = json::parse(ReadTextFile(directory.path() / "out/board.json"));
      board[json::json_pointer(test.pointer)] = json::parse(test.value);
      std::ofstream(directory.path() / "out/board.json") << board.dump();
    }
    const CommandOutcome made = Boardsim("from-export " + out + " --output " + (directory.path() / "again.json").string());
    EXPECT_EQ(made.exit_code, 2);
    EXPECT_THAT(made.err, HasSubstr(test.message));
    EXPECT_EQ(made.out, "");
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "again.json"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), std::filesystem::directory_iterator{}), 1)
        << "only the export directory";
  }
}

// lspci shows what answers a configuration request: below a link that is down nothing does. The
// report still lists the function the board has there.
TEST(FromExport, LspciExportsHoldOnlyFunctionsThatAnswer) {
  TempDir directory;
  json board = json::parse(Boardsim("show-default").out);
  for (json& device : board["pci"]["devices"]) {
    if (device["bdf"] == "19:01.0") device["link_up"] = false;
  }
  std::ofstream(directory.path() / "board.json") << board.dump();
  const CommandOutcome run = Boardsim("boot --json --board " + (directory.path() / "board.json").string() + " --export " +
                                      (directory.path() / "out").string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* file : {"pci-before.lspci", "pci.lspci"}) {
    const std::string lspci = ReadTextFile(directory.path() / "out" / file);
    EXPECT_THAT(lspci, HasSubstr("0000:19:01.0 ")) << file;
    EXPECT_THAT(lspci, ::testing::Not(HasSubstr("0000:1b:00.0 "))) << file;
    EXPECT_THAT(lspci, HasSubstr("0000:1c:00.0 ")) << file;
  }
  EXPECT_THAT(run.out, HasSubstr("\"bdf\": \"0000:1b:00.0\""));
}

}  // namespace
