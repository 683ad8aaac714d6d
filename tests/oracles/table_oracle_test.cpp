// The SMBIOS and ACPI exports read back by dmidecode, iasl and acpixtract, tools we did not write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "support/process.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using sim::testing::RunCommand;

// Boots a board (a file of boards/, or the default board with changes) and keeps its exports.
class ExportedBoot {
 public:
  ExportedBoot(const std::string& name, const json& changes = json::object())
      : directory_("table-oracle-" + std::regex_replace(name, std::regex("[^a-z0-9-]"), "-")) {
    std::string board = std::string(BOARDS_DIR) + "/" + name;
    if (!changes.empty()) {
      json description = json::parse(RunCommand(std::string(BOARDSIM_PATH) + " show-default").out);
      description.merge_patch(changes);
      board = (directory_.path() / "board.json").string();
      std::ofstream(board) << description.dump();
    }
    const auto boot = RunCommand(std::string(BOARDSIM_PATH) + " boot --board " + board + " --export " +
                                 (directory_.path() / "out").string());
    EXPECT_EQ(boot.exit_code, 0) << boot.err;
  }
  std::filesystem::path File(const std::string& name) const { return directory_.path() / "out" / name; }

  // dmidecode's decoding of the structures of one type.
  sim::testing::CommandOutcome Dmidecode(int type) const {
    return RunCommand("timeout 60 dmidecode --from-dump " + File("smbios.bin").string() + " -t " + std::to_string(type));
  }
  // iasl's disassembly of the exported FADT, with what iasl said while making it. Each tool gets a
  // minute: iasl spins for ever on some malformed tables, and that must fail the test, not stall it.
  std::string DisassembledFadt() const {
    const auto run = RunCommand("cd " + File("acpi").string() + " && timeout 60 iasl -d FACP.dat 2>&1");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    return run.out + sim::testing::ReadTextFile(File("acpi/FACP.dsl"));
  }

 private:
  sim::testing::TempDir directory_;
};

std::set<std::string> Handles(const std::string& decoded) {
  std::set<std::string> handles;
  const std::regex handle("Handle (0x[0-9A-F]{4}), DMI type");
  for (auto match = std::sregex_iterator(decoded.begin(), decoded.end(), handle); match != std::sregex_iterator(); ++match) {
    handles.insert((*match)[1]);
  }
  return handles;
}

// The default board has no I/O-module split, so the fifth slot and the records that refer to it in
// their first entry go; on the split variant all stay. dmidecode reads the dump without complaint.
TEST(TableOracle, DmidecodeSeesTheFifthSlotGoneOnlyWhereThePortIsNotSplit) {
  struct Case {
    const char* board;
    std::set<std::string> slots;
    std::set<std::string> additional;
  };
  const Case cases[] = {
      {"default", {"0x0900", "0x0901", "0x0902", "0x0903"}, {"0x2801", "0x2802"}},
      {"variant-split-io-module.json", {"0x0900", "0x0901", "0x0902", "0x0903", "0x0904"},
       {"0x2800", "0x2801", "0x2802", "0x2803"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    const ExportedBoot boot = std::string(c.board) == "default" ? ExportedBoot("default", {{"name", "default-board"}})
                                                                 : ExportedBoot(c.board);
    const auto slots = boot.Dmidecode(9);
    ASSERT_EQ(slots.exit_code, 0) << slots.err;
    EXPECT_THAT(slots.out, HasSubstr("SMBIOS 3.2.0 present."));
    EXPECT_EQ(slots.err, "") << "dmidecode complains about the dump";
    EXPECT_THAT(slots.out, Not(HasSubstr("nvalid")));
    EXPECT_EQ(Handles(slots.out), c.slots);
    EXPECT_EQ(Handles(boot.Dmidecode(40).out), c.additional);
  }
}

// The power and sleep buttons become control methods, and the checksum holds after the edit: iasl
// warns about a wrong one (as it does on the same board when Setup byte 301 keeps the FADT as built
// with a wrong checksum), and not once the firmware has edited it.
TEST(TableOracle, IaslSeesTheButtonFlagsAndAValidChecksum) {
  const json wrong = {{"acpi", {{"fadt", {{"checksum", "wrong"}}}}}};
  json kept = wrong;
  kept["setup"] = {{"bytes", {{"301", 1}}}};

  const std::string edited = ExportedBoot("default-wrong-checksum", wrong).DisassembledFadt();
  EXPECT_THAT(edited, HasSubstr("Control Method Power Button (V1) : 1"));
  EXPECT_THAT(edited, HasSubstr("Control Method Sleep Button (V1) : 1"));
  EXPECT_THAT(edited, Not(HasSubstr("Incorrect checksum")));

  const std::string untouched = ExportedBoot("default-wrong-checksum-kept", kept).DisassembledFadt();
  EXPECT_THAT(untouched, HasSubstr("Incorrect checksum"));
  EXPECT_THAT(untouched, HasSubstr("Control Method Power Button (V1) : 0"));

  // The captured board's FADT came with its checksum one off.
  const std::string captured = ExportedBoot("from-captures.json").DisassembledFadt();
  EXPECT_THAT(captured, HasSubstr("Control Method Power Button (V1) : 1"));
  EXPECT_THAT(captured, Not(HasSubstr("Incorrect checksum")));
}

// acpixtract finds in acpi.txt every table exported one by one.
TEST(TableOracle, AcpixtractListsEveryTable) {
  for (const char* board : {"variant-no-button-flags.json", "from-captures.json"}) {
    SCOPED_TRACE(board);
    const ExportedBoot boot(board);
    const auto listing = RunCommand("timeout 60 acpixtract -l " + boot.File("acpi.txt").string());
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    std::multiset<std::string> listed;
    const std::regex row(R"(^ *\d+\)\s+([A-Z0-9]{4})\s)");
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, match, row)) listed.insert(match[1]);
    }
    std::multiset<std::string> exported;
    for (const auto& entry : std::filesystem::directory_iterator(boot.File("acpi"))) {
      if (entry.path().extension() == ".dat") exported.insert(entry.path().stem().string().substr(0, 4));
    }
    EXPECT_EQ(listed, exported);
    EXPECT_GE(listed.size(), 4u);
  }
}

}  // namespace
