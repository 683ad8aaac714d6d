// boardsim as a user runs it: boards booted from files, the report, the exports and the errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include <sstream>
#include <regex>
#include <string>

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

using sim::testing::CommandOutcome;
using sim::testing::ReadTextFile;

// Builds one shell command line from its parts and hands it to RunCommand. The arguments are
// pasted in unquoted, so a caller can add a redirection such as "< board.json", and a path with a
// space would fall apart into two words. The environment is a single NAME=value inside single
// quotes, so it holds one variable and its value must not contain a single quote.
CommandOutcome Boardsim(const std::string& arguments, const std::string& environment = "") {
  return sim::testing::RunCommand((environment.empty() ? "" : "env '" + environment + "' ") + std::string(BOARDSIM_PATH) + " " +
                                  arguments);
}

// Board and Data give absolute or build-relative paths according to the macros BOARDS_DIR and
// E2E_DATA_DIR, which must be string literals or convert to std::string. Both return by value, so
// a test that keeps the path must keep the string and not its c_str().
std::string Board(const char* name) { return std::string(BOARDS_DIR) + "/" + name; }
std::string Data(const char* name) { return std::string(E2E_DATA_DIR) + "/" + name; }

// Fixes the prefix so that a test can write just "TempDir directory;". The derived class has the
// same name as its base, so inside it the plain name means the class itself, and the base has to
// be spelled with its namespace.
class TempDir : public sim::testing::TempDir {
 public:
  TempDir() : sim::testing::TempDir("boardsim-e2e") {}
};

TEST(BoardsimBoot, DefaultBoardReportShowsWhatTheDriverDid) {
  const CommandOutcome run = Boardsim("boot");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Board: zephyr-2s-reference"));
  // The sections follow the boot, each opening with what ran and its modelled time.
  size_t previous = 0;
  for (const char* heading : {"\nPEI  BoardHooksPei: entry EFI_SUCCESS  (", "\nDXE  BoardHooksDxe: entry EFI_SUCCESS  (",
                              "\nSMM  DimmLocatorSmm in SMRAM 0x7F000000", "\nReady to boot  OnReadyToBoot  (",
                              "\nBoot  OnBootStarting  (", "\nTime budget by module function", "\nSimulator errors: none"}) {
    const size_t at = run.out.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, previous) << heading;
    previous = at;
  }
  // These lines are compared as whole lines, spacing included, so a change of wording or column
  // width in the report shows up here. The FADT line can be checked by hand: flags 0x4A5 become
  // 0x4B5, which adds 0x10, and since the bytes of the table must sum to 0 modulo 256, the
  // checksum drops by the same 0x10, from 0xB6 to 0xA6.
  for (const char* line :
       {"\n  IIO split codes (groups 0 to 4): socket0 255 255 255 255 255 -> 4 3 4 4 4, socket1 255 255 255 255 255 -> 4 4 4 4 4\n",
        "\n  IIO links after: socket0 x16 x8x8 x16 x16 x16, socket1 x16 x16 x16 x16 x16\n",
        "\n  Setup variable read EFI_SUCCESS (variable 341 bytes, buffer 341 bytes); RegisterAccess located; DxeBoardHookTable installed\n",
        "\n  SMBIOS records deleted (6 remain): 0x2800 additional information for 0x0904,\n"
        "    0x2803 additional information for 0x0904, 0x0904 slot \"VARDO: CPU2 PCI-E 3.0 #2\"\n",
        "\n  FADT at 0xE0200: flags 0x000004A5 -> 0x000004B5 (PWR_BUTTON set), checksum 0xB6 -> 0xA6 ok\n",
        // Each BMC message under the function that sent it.
        "\n  BMC: write item 0x51 = 0 (30/70 [C2 51 00 00 00]), boot phase mark: ready to boot (30/70 [DF 01])\n",
        // Each item written and read back until the BMC confirms it, as one line.
        "\n  BMC: boot phase mark: early (30/70 [DF 00]), Master Write-Read (06/52 [0D 62 00 0F 26]),\n"
        "    item 0x51 = 1: 1 write, confirmed, item 0x51 = 1: 1 write, confirmed\n",
        "\n  PCI Express: 17 functions quiesced, 1 slot powered off, 1 indicator switched on; 89 registers changed in 17 functions of 19\n",
        // Which wait the stalls were.
        "\n  Stalls: 500.000 ms in OnReadyToBoot at 1.849 ms modelled (virtual 0 us)\n",
        "\n  OnReadyToBoot                      503244.400  2774 config, 104 memory, 2 BMC messages, 500000 us stalled\n"}) {
    EXPECT_THAT(run.out, HasSubstr(line));
  }
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Boot steps"))) << "the steps are behind --verbose";
  const CommandOutcome verbose = Boardsim("boot --verbose");
  // The order of the two positions stands for the order of the modules: the PEI module has to
  // start before the DXE driver. A missing PEI line gives npos, the largest value, and fails the
  // comparison.
  EXPECT_LT(verbose.out.find("start BoardHooksPei"), verbose.out.find("start BoardHooksDxe"));
  EXPECT_THAT(verbose.out, HasSubstr("\nBoard configuration tokens at the end\n"));
}

// A failure reads as the UEFI specification writes a status: the value, error bit included, and the name.
TEST(BoardsimBoot, FailureStatusesReadAsUefiWritesThem) {
  TempDir dir;
  const auto board = dir.path() / "failing.json";
  std::ofstream(board) << R"({"name": "failing", "setup": {"size": 400},
    "boot": {"pei_faults": [{"service": "AllocatePages", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}]}})";
  const CommandOutcome run = Boardsim("boot " + board.string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("injected fault: AllocatePages call 1 fails with 0x8000000000000009 EFI_OUT_OF_RESOURCES"));
  EXPECT_THAT(run.out, HasSubstr("Setup variable read 0x8000000000000005 EFI_BUFFER_TOO_SMALL (variable 400 bytes"));
  EXPECT_THAT(run.out, HasSubstr("BoardHooksDxe: entry EFI_SUCCESS"));
}

// The example boards that show the PEI module's variants do what their descriptions say.
TEST(BoardsimBoot, PeiExampleBoardsShowTheirVariant) {
  // One row for each board: the values that its variant changes, next to those that must stay as
  // on the default board, where flags, token 126 and CMOS writes are 0 and PEI sends 6 BMC
  // messages. A row thus also catches a variant that leaks into a neighbouring value.
  struct Example {
    const char* board;
    unsigned board_flags;
    uint64_t token126;
    size_t cmos_writes;
    size_t pei_bmc_messages;
  };
  const Example examples[] = {
      {"split-io-module.json", 7, 0x00220010, 0, 6},
      {"listed-lpc-id.json", 1, 0, 0, 6},
      {"bmc-i2c-retries.json", 0, 0, 0, 14},
      {"cmos-signature-lost.json", 0, 0, 1, 6},
  };
  for (const Example& example : examples) {
    // Names the board in any failure below, as the checks inside the loop are the same for all
    // rows.
    SCOPED_TRACE(example.board);
    const CommandOutcome run = Boardsim("boot --json --board " + Board(example.board));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json report = json::parse(run.out);
    EXPECT_EQ(report["pei"]["board_flags"], example.board_flags);
    EXPECT_EQ(report["tokens"]["126"], example.token126);
    EXPECT_EQ(report["pei"]["cmos_writes"].size(), example.cmos_writes);
    size_t pei_messages = 0;
    // The comparison yields a bool that adds 0 or 1, so this counts the messages PEI sent. The log
    // covers both phases; on the default board it holds 8 messages, of which 6 are from PEI and 2
    // from DXE.
    for (const json& message : report["bmc"]["messages"]) pei_messages += message["phase"] == "pei";
    EXPECT_EQ(pei_messages, example.pei_bmc_messages);
  }
}

TEST(BoardsimBoot, DefaultAndExampleBoardsBootWithoutSimulatorErrors) {
  // The empty string stands for the built-in board, booted with no --board option. The other
  // entries carry their own leading space, because they are appended directly to "boot --json".
  std::vector<std::string> boards = {""};
  // The directory is read at run time, so a board file added to it is booted here without a change
  // to the test. The iterator does not descend into subdirectories, which leaves the captures
  // folder out.
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (entry.path().extension() == ".json") boards.push_back(" --board " + entry.path().string());
  }
  // Guards against a wrong BOARDS_DIR, where the loop below would pass having tried little more
  // than the built-in board. The count includes the empty entry, so at least three files must have
  // been found.
  ASSERT_GE(boards.size(), 4u);
  for (const std::string& board : boards) {
    const CommandOutcome run = Boardsim("boot --json" + board);
    // A board may boot (0) or end in a firmware halt (3), since both are legitimate results of a
    // simulation. Any other status means there is no report to parse, so the test stops here and
    // does not go on to json::parse.
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 3) << board << ": " << run.err;
    const json report = json::parse(run.out);
    // Compares two conditions and not two values: status 3 with a null halt fails, and so does
    // status 0 with a halt in the report.
    EXPECT_EQ(run.exit_code == 3, !report["halt"].is_null()) << board << ": status 3 for a halt and only then";
    EXPECT_TRUE(report["simulator_errors"].empty()) << board << ": " << report["simulator_errors"].dump();
  }
}

TEST(BoardsimBoot, JsonReportHasTheFixedMembers) {
  const CommandOutcome run = Boardsim("boot --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The report is const, so operator[] looks members up without inserting them, and the member
  // named has to exist. On a non-const json a misspelled name would silently create a null
  // instead.
  const json report = json::parse(run.out);
  EXPECT_EQ(report["board"], "zephyr-2s-reference");
  EXPECT_TRUE(report["halt"].is_null());
  EXPECT_TRUE(report["time"]["virtual_us"].is_number_unsigned());
  EXPECT_EQ(report["tokens"]["7"], 0xE0);
  EXPECT_EQ(report["tokens"]["5"], 0x80000000u);
  // Token 6 is reported as a string of hex bytes. The first four take 11 characters, 4 x 2 digits
  // and 3 spaces between them.
  EXPECT_EQ(report["tokens"]["6"].get<std::string>().substr(0, 11), "4D 43 46 47");
  const json& pei = report["pei"];
  // An empty array and not null or a missing member: a reader of the report can loop over the
  // writes without first asking whether there were any.
  EXPECT_EQ(pei["cmos_writes"], json::array());
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
  // without them the commas inside the initializer would split it into several macro arguments.
  // The same goes for the other braced json values in these checks.
  EXPECT_EQ(pei["ppis"][2], (json{{"guid", "A0E5A45F-5374-46B3-B51E-D310B2C48AAE"},
                                  {"name", "PeiBoardHookTable"},
                                  {"installed_by", "BoardHooksPei"}}));
  EXPECT_EQ(pei["ppis"][1]["installed_by"], "platform");
  EXPECT_EQ(pei["module_buffer"]["size"], 0x10000);
  // Checked with ASSERT because the next lines index the first element. The figures have to agree
  // with each other: 16 pages of 4 KiB are 0x10000 bytes, the size of the module buffer, and both
  // entries give the same address.
  ASSERT_EQ(pei["page_allocations"].size(), 1u);
  EXPECT_EQ(pei["page_allocations"][0]["address"], pei["module_buffer"]["address"]);
  EXPECT_EQ(pei["page_allocations"][0]["pages"], 16);
  EXPECT_EQ(pei["page_allocations"][0]["memory_type_name"], "EfiBootServicesData");
  EXPECT_EQ(pei["hooks"]["iio_config"]["calls"], 1);
  EXPECT_EQ(pei["split_codes"]["after"]["socket0"], json::array({4, 3, 4, 4, 4}));
  EXPECT_EQ(pei["board_flags"], 0);
  EXPECT_EQ(pei["hobs"][0]["guid"], "8437D8F7-A0E3-4F34-B597-38D4D13C4C2B");
  EXPECT_EQ(report["tokens"]["123"], 0x00110000);
  EXPECT_EQ(report["dxe"]["hook_table"], true);
  // Each protocol of the driver's on a handle of its own, not on the image handle or another's.
  EXPECT_EQ(report["dxe"]["installed_protocols"],
            (json{{{"name", "DxeBoardHookTable"}, {"guid", "6B588D7C-C72E-4A78-8858-77E1DA8FC7F7"}, {"handle", "new"}},
                  {{"name", "TranslationBlockProtocol"}, {"guid", "F414229C-B0AA-4CA2-BC3F-65AE7636A168"}, {"handle", "new"}}}));
  EXPECT_EQ(report["dxe"]["setup_data_read"]["status_name"], "EFI_SUCCESS");
  EXPECT_EQ(report["setup"]["Platform Configuration"]["hidden"].size(), 16u);
  EXPECT_EQ(report["setup"]["Setup"]["hidden"].back(), 1238);
  EXPECT_EQ(report["setup"]["Setup"]["labels"]["1339"], "CHIPSET M.2 SLOT OPROM");
  // Token 126 is 0 on the default board: the fifth slot and the two records that refer to it first go.
  EXPECT_EQ(report["smbios"]["deleted"], json::array({0x2800, 0x2803, 0x0904}));
  // The flags by name and the checksum the firmware corrected, with its value before; numbers an
  // engineer reads in hex carry the hex text beside them.
  const json fadt_names_before = {"WBINVD", "PROC_C1", "SLP_BUTTON", "RTC_S4", "RESET_REG_SUP"};
  const json fadt_names_after = {"WBINVD", "PROC_C1", "PWR_BUTTON", "SLP_BUTTON", "RTC_S4", "RESET_REG_SUP"};
  // json::array is written out because the expected value has one element: a braced list with a
  // single item can be taken as a copy of that item, and the comparison would then be against an
  // object and not a list of one.
  EXPECT_EQ(report["acpi"]["fadt"],
            json::array({{{"address", 0xE0200}, {"address_hex", "0x000E0200"}, {"flags_before", 0x4A5},
                          {"flags_before_hex", "0x000004A5"}, {"flags_after", 0x4B5}, {"flags_after_hex", "0x000004B5"},
                          {"flags_before_names", fadt_names_before}, {"flags_after_names", fadt_names_after},
                          {"checksum_before", 0xB6}, {"checksum_before_hex", "0xB6"}, {"checksum_after", 0xA6},
                          {"checksum_after_hex", "0xA6"}, {"checksum_ok", true}}}));
  // The network stack asked the hook table for the four ports' addresses.
  EXPECT_EQ(report["lan"]["primary"], (json{{"count", 1}, {"mac", "02 00 5E 10 00 00"}}));
  EXPECT_EQ(report["lan"]["secondary"],
            (json{{"count", 3}, {"macs", {"02 00 5E 10 00 01", "02 00 5E 10 00 02", "02 00 5E 10 00 03"}}}));
  std::vector<std::string> notifies;
  // Keeps the order in which the report lists the events. Other tests and the diff output refer to
  // events by this position: 0 is OnReadyToBoot, 1 and 2 are the two form adjustments, 4 and 5 are
  // the two OnBootStarting entries. A change of the order here means changing those indices as
  // well.
  for (const json& event : report["dxe"]["events"]) notifies.push_back(event["notify"]);
  EXPECT_THAT(notifies, ::testing::ElementsAre("OnReadyToBoot", "AdjustSetupForm", "AdjustPlatformConfigurationForm",
                                               "PruneSlotRecords", "OnBootStarting", "OnBootStarting",
                                               "ReserveLegacyAreas"));
  EXPECT_TRUE(report["bmc"]["messages"].is_array());
  EXPECT_EQ(report["bmc"]["messages"][1]["response_capacity"], 32);
  // On the default board the firmware's memory and port accesses all reach something the board
  // models. A count above 0 means that an address was touched which no part of the board answers
  // for.
  for (const char* kind : {"memory_reads", "memory_writes", "io_reads", "io_writes"}) {
    EXPECT_EQ(report["unclaimed_accesses"][kind], 0) << kind;
  }
}

TEST(BoardsimBoot, BoardWithoutSetupOrBmcFollowsItsBootOrder) {
  const CommandOutcome run = Boardsim("boot --json --board " + Board("no-bmc-no-setup.json"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["dxe"]["setup_data_read"]["status_name"], "EFI_NOT_FOUND");
  EXPECT_EQ(report["bmc"]["present"], false);
  // The indices follow the event order that JsonReportHasTheFixedMembers checks: 0 is
  // OnReadyToBoot, 1 is AdjustSetupForm, and 4 and 5 are the two OnBootStarting events.
  const json& events = report["dxe"]["events"];
  EXPECT_EQ(events[0]["runs"], 1) << "two ready-to-boot signals, one run";
  EXPECT_EQ(events[1]["runs"], 0) << "form customization was there before the entry";
  EXPECT_EQ(events[4]["runs"], 1);
  EXPECT_EQ(events[5]["runs"], 1);
  // Looks at the steps as well as at the message list: with no BMC on the board, no step may
  // mention Ipmi at all, not even one that failed.
  for (const json& step : report["steps"]) EXPECT_THAT(step["step"].get<std::string>(), ::testing::Not(HasSubstr("Ipmi")));
  EXPECT_TRUE(report["bmc"]["messages"].empty());
  EXPECT_EQ(report["time"]["virtual_us"], 500000) << "the half second is waited for without a BMC too";
}

// The driver reads the Setup variable into a buffer of 341 bytes, as the default board's report
// shows. This board's variable has 400, so the read fails with EFI_BUFFER_TOO_SMALL and the report
// gives the size the variable really has. The boot still ends with status 0.
TEST(BoardsimBoot, OversizedSetupVariableLeavesSetupDataZero) {
  const CommandOutcome run = Boardsim("boot --json --board " + Data("oversized-setup.json"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Copied out by value on purpose of lifetime: the parsed document is a temporary that is gone at
  // the end of this statement, and a reference into it would dangle. The same holds where a test
  // takes pci changes or the tree straight from json::parse.
  const json read = json::parse(run.out)["dxe"]["setup_data_read"];
  EXPECT_EQ(read["status_name"], "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(read["variable_size"], 400);
}

TEST(BoardsimBoot, ReportListsEveryConfigurationRegisterTheWalkChanged) {
  const CommandOutcome run = Boardsim("boot --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Two of the changes are compared in full, member by member. The first goes from 0x0300 to
  // 0x0700, which sets bit 10 of slot control, the power controller control. PCI Express defines 1
  // there as power off, so the text "Power+" after the change goes with a slot that was switched
  // off. Bits 9 and 8 stay at 3, the indicator's Off.
  const json changes = json::parse(run.out)["pci"]["changes"];
  // Decoded as lspci -vvv decodes the register, where it does.
  const json powered_off = {{"bdf", "0000:19:00.0"}, {"offset", 0x58}, {"offset_hex", "0x058"}, {"width", 16},
                            {"before", 0x0300}, {"before_hex", "0x0300"}, {"after", 0x0700}, {"after_hex", "0x0700"},
                            {"register", "slot control"},
                            {"decoded_before", "SltCtl: Enable: AttnBtn- PwrFlt- MRL- PresDet- CmdCplt- HPIrq- LinkChg- Control: AttnInd Unknown, PwrInd Off, Power- Interlock-"},
                            {"decoded_after", "SltCtl: Enable: AttnBtn- PwrFlt- MRL- PresDet- CmdCplt- HPIrq- LinkChg- Control: AttnInd Unknown, PwrInd Off, Power+ Interlock-"}};
  const json vmd_domain = {{"bdf", "10000:00:00.0"}, {"offset", 0x18C}, {"offset_hex", "0x18C"}, {"width", 32},
                           {"before", 0x0F}, {"before_hex", "0x0000000F"}, {"after", 0x01}, {"after_hex", "0x00000001"},
                           {"register", "IIO error control"}};
  EXPECT_THAT(changes, ::testing::Contains(powered_off));
  EXPECT_THAT(changes, ::testing::Contains(vmd_domain));
  // A register written with the value it already had is not a change and must not be listed.
  for (const json& change : changes) EXPECT_NE(change["before"], change["after"]);

  const CommandOutcome verbose = Boardsim("boot --verbose");
  EXPECT_THAT(verbose.out, HasSubstr("  0000:19:01.0\n"));
  // The counterpart at 19:01.0: 0x0300 becomes 0x0100, so bits 9 and 8 go from 3 (indicator off)
  // to 1 (on) while the power bit stays clear. This is the one indicator switched on that the
  // default report counts.
  EXPECT_THAT(verbose.out, HasSubstr("0x058  slot control                  16  0x0300 -> 0x0100  SltCtl: Enable: AttnBtn- PwrFlt- "
                                      "MRL- PresDet- CmdCplt- HPIrq- LinkChg- Control: AttnInd Unknown, PwrInd On, Power- Interlock-"));
  // By default the text draws the hierarchy instead, each function marked with what the firmware did,
  // bridges with the buses behind them, devices named from the PCI ID database (here a small one).
  const CommandOutcome text = Boardsim("boot", "BOARDSIM_PCI_IDS=" + Data("pci.ids"));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("0x058  slot control")));
  for (const char* line : {"\n  -[0000:00]\n    +-00:1c.0-[01]  [8086:a190]  quiesced  Intel Corporation C620 Series Chipset Family "
                           "PCI Express Root Port #1\n    |  +-01:00.0  [8086:1521]  quiesced, decode enabled  Intel Corporation I350 "
                           "Gigabit Network Connection\n",
                           "\n          +-19:00.0-[1a]  [11f8:8534]  quiesced, slot powered off  PMC-Sierra Inc. PM8534 PFX 64xG3 PCIe Fanout Switch\n",
                           "\n          |  \\-1b:00.0  [144d:a808]  quiesced\n",
                           "\n    \\-00:1f.0  [8086:a1c3]  left alone  Intel Corporation Device a1c3\n",
                           "\n    \\-17:00.0-[18-1f]  [8086:2030]  quiesced  Intel Corporation Device 2030\n",
                           "\n  -[10000:00]\n    \\-00:00.0-[01]  [8086:2030]  quiesced  Intel Corporation Device 2030\n"}) {
    EXPECT_THAT(text.out, HasSubstr(line));
  }
  // Without a database the devices go unnamed, as lspci -n shows them.
  const CommandOutcome unnamed = Boardsim("boot", "BOARDSIM_PCI_IDS=");
  EXPECT_THAT(unnamed.out, HasSubstr("\n    \\-00:1f.0  [8086:a1c3]  left alone\n"));
  const json tree = json::parse(run.out)["pci"]["tree"];
  ASSERT_EQ(tree.size(), 4u) << "bus 0, socket 0's stack, the VMD's own bus, and the VMD domain";
  // The path goes down the hierarchy: tree[1] is socket 0's stack, its first function is the root
  // port 17:00.0, and two levels below that sits 19:00.0, the function that the text view marks as
  // "quiesced, slot powered off".
  EXPECT_EQ(tree[1]["functions"][0]["below"][0]["below"][0]["firmware"], json::parse(R"(["quiesced", "slot powered off"])"));
}

TEST(BoardsimBoot, ReadyToBootLeavesBothEbdaTablesAndTellsTheBmc) {
  const CommandOutcome run = Boardsim("boot --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  const json& ebda = report["ebda"];
  // Segments count in units of 16 bytes, so an area of 1 KiB is 0x40 of them, and 0x9FC0 less 2 x
  // 0x40 is 0x9F40. The tables then lie at offsets 0x400 and 0x800 from the new start, one in each
  // added area.
  EXPECT_EQ(ebda["segment"], 0x9F40) << "two 1 KiB areas below the board's 0x9FC0";
  EXPECT_EQ(ebda["translation_block"]["offset"], 0x800);
  const json& table = ebda["switch_port_table"];
  EXPECT_EQ(table["offset"], 0x400);
  EXPECT_EQ(table["count"], 24);
  EXPECT_EQ(table["length"], 66);
  EXPECT_EQ(table["checksum_ok"], true);
  ASSERT_EQ(table["entries"].size(), 24u);
  // An entry holds bus, device and function in 16 bits: bus << 8, device << 3, function. 19:00.0
  // is 0x1900 and 19:08.0 is 0x1940, since 8 << 3 is 0x40. 0xFFFF marks a position without a port;
  // entry 4 is the first of the four dashes in the text report checked at the end of this test.
  EXPECT_EQ(table["entries"][0], 0x1900);
  EXPECT_EQ(table["entries"][8], 0x1940);
  EXPECT_EQ(table["entries"][4], 0xFFFF);

  // One log across both phases: PEI's handshake (once when the transport appears, once more from the
  // silicon initialisation's hook), then DXE's ready-to-boot messages.
  std::vector<std::string> log;
  // Flattens phase and data into one string for each message, so that a single matcher checks
  // content, order and the border between the phases together. In the item messages C2 writes and
  // C3 reads back, and the fourth byte is the value written: 1 in PEI, 0 at ready to boot.
  for (const json& message : report["bmc"]["messages"]) {
    log.push_back(message["phase"].get<std::string>() + " " + message["data"].get<std::string>());
  }
  EXPECT_THAT(log, ::testing::ElementsAre("pei DF 00", "pei 0D 62 00 0F 26", "pei C2 51 00 01 00", "pei C3 51 00 00 00",
                                          "pei C2 51 00 01 00", "pei C3 51 00 00 00", "dxe C2 51 00 00 00", "dxe DF 01"));
  // The last message, DF 01, goes out after the half-second stall, so its time is the 500000 us of
  // virtual time.
  EXPECT_EQ(report["bmc"]["messages"].back()["time_us"], 500000);

  const CommandOutcome text = Boardsim("boot");
  EXPECT_THAT(text.out, HasSubstr("group 0: 19:00.0 19:01.0 19:02.0 19:03.0 - - - - 19:08.0"));
  EXPECT_THAT(text.out, HasSubstr("24 entries, 66 bytes, checksum ok"));
}

TEST(BoardsimBoot, WithoutTheLegacyBiosExtensionTheEbdaHoldsNoTables) {
  TempDir directory;
  const auto file = directory.path() / "no-legacy.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the simulator opens the file. A named stream would still be open when the next line runs,
  // perhaps with the text in its buffer. The tests that write boards below rely on the same thing.
  std::ofstream(file) << R"({"name": "no-legacy", "boot": {"legacy_bios_ext": "never"}})";
  const CommandOutcome run = Boardsim("boot --json --board " + file.string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  const json& ebda = report["ebda"];
  // Nothing was placed below the board's own EBDA, so the segment stays at 0x9FC0, and the two
  // tables are null and not empty objects.
  EXPECT_EQ(ebda["segment"], 0x9FC0);
  EXPECT_TRUE(ebda["switch_port_table"].is_null());
  EXPECT_TRUE(ebda["translation_block"].is_null());
}

TEST(BoardsimBoot, ExportWritesTheReportAndTheBmcLog) {
  TempDir directory;
  const CommandOutcome run = Boardsim("boot --json --trace --export " + (directory.path() / "out").string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Both sides are parsed before they are compared, so the file and the standard output may differ
  // in layout but not in content.
  EXPECT_EQ(json::parse(ReadTextFile(directory.path() / "out" / "report.json")), json::parse(run.out));
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "out" / "bmc.log"));
  // The trace says which module function made each access, and which function and register a
  // configuration access reached, through the ECAM window or the 0xCF8/0xCFC ports.
  const std::string trace = ReadTextFile(directory.path() / "out" / "trace.txt");
  // rfind with position 0 can match at the very start only, which makes this a test for a prefix.
  EXPECT_EQ(trace.rfind("# boardsim trace of board \"zephyr-2s-reference\"", 0), 0u);
  EXPECT_THAT(trace, HasSubstr("\n0 io-read 0xCFC 32 0xA1C38086  BoardIioConfigHook  0000:00:1f.0 0x000 vendor\n"));
  // The address follows from the ECAM layout: base 0x80000000, plus bus 0x19 << 20, plus offset
  // 0x58 gives 0x81900058. The trace must work that back to 0000:19:00.0 and register 0x058.
  EXPECT_THAT(trace, HasSubstr("\n500000 mem-write 0x81900058 16 0x0700  OnReadyToBoot  0000:19:00.0 0x058 slot control\n"));
  size_t traced = 0;
  const json report = json::parse(run.out);
  // Ties the two outputs together: a register that the report lists as changed must also turn up
  // in the trace, under the same function, offset and register name. The leading spaces and the
  // newline at the end of the target make it match the last field of a trace line completely.
  for (const json& change : report["pci"]["changes"]) {
    const std::string bdf = change["bdf"].get<std::string>();
    if (bdf.rfind("0000:", 0) != 0) continue;  // behind a VMD, reached through its own window
    const std::string target = "  " + bdf + " " + change["offset_hex"].get<std::string>() + " " + change["register"].get<std::string>() + "\n";
    EXPECT_NE(trace.find(target), std::string::npos) << target;
    ++traced;
  }
  // Keeps the loop from passing on an empty or nearly empty list. The default board has 89 changed
  // registers, and those behind the VMD are skipped above.
  EXPECT_GT(traced, 50u);
  const std::string dump = ReadTextFile(directory.path() / "out" / "pci.lspci");
  // The bytes are in memory order, so vendor 8086 and device a190 read as 86 80 90 a1. The row ff0
  // in the next check is the last of a 4096-byte configuration space, which shows that the
  // extended registers are dumped too.
  EXPECT_THAT(dump, HasSubstr("0000:00:1c.0 Class 0604: Device 8086:a190\n00: 86 80 90 a1"));
  EXPECT_THAT(dump, HasSubstr("\nff0: "));
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "out" / "pci-before.lspci"));
  const std::string ebda = ReadTextFile(directory.path() / "out" / "ebda.bin");
  // 0xA0000 is the end of conventional memory, and 0xA0000 less 0x9F400 is 0xC00, or 3072 bytes.
  // The image starts at the EBDA itself, so the offsets from the report, 0x400 and 0x800, can be
  // used in the file as they are.
  EXPECT_EQ(ebda.size(), 0xA0000u - 0x9F400u) << "the EBDA's own three KiB";
  EXPECT_EQ(ebda.substr(0x400, 8), "DIPIGET$");
  EXPECT_EQ(ebda.substr(0x800, 8), "TLDIGET$");
  EXPECT_EQ(static_cast<uint8_t>(ebda[0]), 3u) << "size byte: 1 KiB plus two areas";
  EXPECT_THAT(ReadTextFile(directory.path() / "out" / "bmc.log"),
              HasSubstr("dxe 500000us netfn=0x30 cmd=0x70 data=[DF 01] completion=0x00 capacity=32  # boot phase mark: "
                        "ready to boot: Normal; ipmitool raw 0x30 0x70 0xdf 0x01\n"));
}

// smbios.bin: an SMBIOS 3 entry point at 0 (valid checksum, table at 0x20 of the size it gives) and
// the structures left after the boot, ended by type 127.
TEST(BoardsimBoot, ExportsTheSmbiosTableAsADumpImage) {
  TempDir directory;
  const CommandOutcome run = Boardsim("boot --export " + directory.path().string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string image = ReadTextFile(directory.path() / "smbios.bin");
  ASSERT_GE(image.size(), 0x20u);
  EXPECT_EQ(image.substr(0, 5), "_SM3_");
  uint8_t sum = 0;
  // The 24 bytes of the entry point, its checksum byte included, must add up to 0 modulo 256. The
  // casts matter: char may be signed, and the sum has to wrap at 8 bits.
  for (size_t index = 0; index < 0x18; ++index) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(image[index]));
  EXPECT_EQ(sum, 0) << "entry point checksum";
  uint32_t table_size = 0;
  uint64_t table_address = 0;
  // Offsets 12 and 16 hold the table's size and address in an SMBIOS 3 entry point. memcpy avoids
  // reading through a misaligned pointer; the values come out right on a little-endian host, as
  // the fields are stored in that order. The address is relative to the file here, hence 0x20.
  std::memcpy(&table_size, &image[12], 4);
  std::memcpy(&table_address, &image[16], 8);
  EXPECT_EQ(table_address, 0x20u);
  EXPECT_EQ(image.size(), 0x20u + table_size);
  std::vector<std::pair<int, int>> structures;  // type, handle
  // Walks the table as a reader of SMBIOS does, since structures have no fixed size. Type, length
  // and a little-endian handle are in the first four bytes, so the loop needs at least that many
  // left.
  for (size_t offset = 0x20; offset + 4 <= image.size();) {
    const auto type = static_cast<uint8_t>(image[offset]);
    structures.emplace_back(type, static_cast<uint8_t>(image[offset + 2]) | static_cast<uint8_t>(image[offset + 3]) << 8);
    // The length covers the formatted part only. The strings follow it and end with two zero
    // bytes; the scan stops at that pair, and the 2 added afterwards steps over it. A structure
    // without strings has the pair right after its formatted part, so the scan does not move at
    // all.
    offset += static_cast<uint8_t>(image[offset + 1]);
    while (offset + 1 < image.size() && !(image[offset] == 0 && image[offset + 1] == 0)) ++offset;
    offset += 2;
  }
  ASSERT_FALSE(structures.empty());
  EXPECT_EQ(structures.back().first, 127);
  std::vector<int> handles;
  for (const auto& [type, handle] : structures) handles.push_back(handle);
  EXPECT_THAT(handles, ::testing::ElementsAre(0x0900, 0x0901, 0x0902, 0x0903, 0x2801, 0x2802, 0x2803))
      << "0x0904, 0x2800 and 0x2803 were deleted; the end structure takes the next free handle";
}

// The SMBIOS image and the ACPI tables are also exported as the board had them before the firmware
// ran: given back to the board as its captures, they boot to the same pruning and the same FADT edit.
TEST(BoardsimBoot, BeforeImagesOfSmbiosAndAcpiBootAsTheBoardDid) {
  TempDir directory;
  const CommandOutcome run = Boardsim("boot --json --export " + directory.path().string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json original = json::parse(run.out);
  // Starts from the complete built-in description and replaces the smbios and acpi sections as a
  // whole, so anything else on the board is the same in both boots and a difference must come from
  // the images.
  json board = json::parse(Boardsim("show-default").out);
  board["name"] = "from-before-images";
  board["smbios"] = {{"dump", (directory.path() / "smbios-before.bin").string()}};
  board["acpi"] = {{"acpidump", (directory.path() / "acpi-before.txt").string()}};
  std::ofstream(directory.path() / "board.json") << board.dump();
  const CommandOutcome again = Boardsim("boot --json --board " + (directory.path() / "board.json").string());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const json report = json::parse(again.out);
  // The SMBIOS section is compared whole, the FADT by its flags and checksum verdict only; its
  // address and the checksum bytes are left out of the comparison.
  EXPECT_EQ(report["smbios"], original["smbios"]);
  ASSERT_EQ(report["acpi"]["fadt"].size(), 1u);
  for (const char* member : {"flags_before", "flags_after", "checksum_ok"}) {
    EXPECT_EQ(report["acpi"]["fadt"][0][member], original["acpi"]["fadt"][0][member]) << member;
  }
}

// Real dmidecode images and PCI ID databases hold text that is not UTF-8: every JSON output, the
// exports and golden reports stay valid JSON, with U+FFFD for each such byte.
TEST(BoardsimBoot, TextThatIsNotUtf8ReachesEveryJsonOutputReplaced) {
  TempDir directory;
  ASSERT_EQ(Boardsim("boot --export " + (directory.path() / "first").string()).exit_code, 0);
  std::ifstream in(directory.path() / "first" / "smbios-before.bin", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = image.find("VARDO: CPU2 PCI-E 3.0 #2");
  ASSERT_NE(at, std::string::npos);
  image[at + 1] = '\xFF';  // the deleted slot's designation, which the report shows
  std::ofstream(directory.path() / "odd.bin", std::ios::binary) << image;
  json board = json::parse(Boardsim("show-default").out);
  board["smbios"] = {{"dump", (directory.path() / "odd.bin").string()}};
  const std::filesystem::path boards = directory.path() / "boards";
  std::filesystem::create_directories(boards);
  std::ofstream(boards / "odd.json") << board.dump();
  std::ofstream(directory.path() / "pci.ids") << "8086  Intel\xE9 Corporation\n";
  const std::string environment = "BOARDSIM_PCI_IDS=" + (directory.path() / "pci.ids").string();
  const std::string odd = (boards / "odd.json").string();

  const CommandOutcome boot = Boardsim("boot --json --export " + (directory.path() / "out").string() + " --board " + odd, environment);
  ASSERT_EQ(boot.exit_code, 0) << boot.err;
  const json report = json::parse(boot.out);
  EXPECT_EQ(report["smbios"]["deleted_records"][2]["designation"], "V\uFFFDRDO: CPU2 PCI-E 3.0 #2");
  EXPECT_THAT(boot.out, HasSubstr("Intel\uFFFD Corporation"));
  EXPECT_EQ(json::parse(ReadTextFile(directory.path() / "out" / "report.json")), report);
  const CommandOutcome record = Boardsim("batch --record " + (directory.path() / "golden").string() + " " + odd, environment);
  EXPECT_EQ(record.exit_code, 0) << record.out << record.err;
  EXPECT_EQ(Boardsim("batch --expect " + (directory.path() / "golden").string() + " " + odd, environment).exit_code, 0);
}

// The example board comes from captures (lspci, acpidump, a table file, a dmidecode image); the
// exports give its tables back as memory holds them after the boot: the FADT with the button flags
// and a checksum made right, the extra table unchanged, the SMBIOS structures of the dump less the
// pruned ones.
TEST(BoardsimBoot, TablesFromCapturesComeBackInTheExports) {
  TempDir directory;
  const CommandOutcome run = Boardsim("boot --json --board " + Board("from-captures.json") + " --export " +
                                      directory.path().string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["acpi"]["fadt"][0]["flags_before"], 0x4A5);
  EXPECT_EQ(report["acpi"]["fadt"][0]["flags_after"], 0x4B5);
  EXPECT_EQ(report["acpi"]["fadt"][0]["checksum_ok"], true);
  EXPECT_EQ(report["smbios"]["deleted"], json::parse("[10240, 2308]")) << "0x2800, then slot 5 (0x0904)";
  EXPECT_EQ(report["pci"]["functions"], 7) << "the lspci capture's six functions and the LPC bridge";

  const std::string fadt = ReadTextFile(directory.path() / "acpi/FACP.dat");
  ASSERT_EQ(fadt.size(), 276u);
  uint8_t sum = 0;
  for (const char byte : fadt) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
  EXPECT_EQ(sum, 0);
  // The flags are a 32-bit little-endian field at offset 112 of the FADT, so this is the low byte
  // of 0x4B5. The file thus has the edited flags, and the sum of 0 above shows that its checksum
  // was made to fit them.
  EXPECT_EQ(static_cast<uint8_t>(fadt[112]), 0xB5);
  EXPECT_EQ(ReadTextFile(directory.path() / "acpi/HEST.dat"), ReadTextFile(Board("captured/oem-hest.dat")));
  const std::string text = ReadTextFile(directory.path() / "acpi.txt");
  for (const char* header : {"RSD PTR @ 0x00000000000F0510", "RSDT @ 0x0000000000100000", "FACP @ ", "DSDT @ ", "FACS @ ",
                             "APIC @ ", "MCFG @ ", "HEST @ "}) {
    EXPECT_THAT(text, HasSubstr(header));
  }
  EXPECT_THAT(ReadTextFile(directory.path() / "smbios.bin"), HasSubstr("Zephyr")) << "the dump's BIOS record is kept";
}

// The example board's silicon code reads a CSR, modifies another, then names a register no stack has:
// the boot ends in BoardHooksPei's halt, with status 3, and nothing after it runs.
TEST(BoardsimBoot, ARegisterAccessThatHaltsEndsTheBoot) {
  const CommandOutcome run = Boardsim("boot --json --board " + Board("silicon-csr-halt.json"));
  ASSERT_EQ(run.exit_code, 3) << run.err;
  const json report = json::parse(run.out);
  // The message keeps the line breaks and the trailing space that the firmware printed. The step
  // list and the text report, checked further down, show it trimmed to one line.
  EXPECT_EQ(report["halt"], json::parse(R"({"message": "\nInvalid IIO_PCIE BoxInstance 21. \n", "module": "BoardHooksPei"})"));
  const json& calls = report["silicon"]["register_accesses"];
  ASSERT_EQ(calls.size(), 3u);
  // The ECAM address again: 0x80000000 plus bus 0xAE << 20 plus register 0x100 gives 0x8AE00100.
  EXPECT_EQ(calls[0]["address"], 0x8AE00100u) << "socket 1's stack 2 bus, 0xAE";
  EXPECT_EQ(calls[0]["accesses"].size(), 1u) << "one 32-bit read; the host data record is left out";
  EXPECT_EQ(calls[0]["accesses"][0]["width"], 32);
  EXPECT_EQ(calls[0]["data"], "FF FF FF FF") << "no function there: all ones";
  EXPECT_EQ(calls[1]["accesses"].size(), 2u) << "a 16-bit read and write";
  EXPECT_EQ(calls[2]["halted"], true);
  // The bad instance is noticed before any access is made, so the halted call is listed with an
  // empty access list and the two calls before it keep theirs.
  EXPECT_TRUE(calls[2]["accesses"].empty());
  EXPECT_EQ(report["dxe"]["started"], false);
  EXPECT_EQ(report["steps"].back()["step"], "halted in BoardHooksPei: Invalid IIO_PCIE BoxInstance 21.");
  EXPECT_TRUE(report["simulator_errors"].empty());
  const CommandOutcome text = Boardsim("boot --board " + Board("silicon-csr-halt.json"));
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_THAT(text.out, HasSubstr("Result: HALTED in BoardHooksPei: Invalid IIO_PCIE BoxInstance 21.\n"));
}

TEST(BoardsimCsr, TranslatesOrNamesTheHalt) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* output;
  };
  const Case cases[] = {
      {"--socket 1 --box 14 --instance 5 --block 0 --offset 0x100", 0,
       "bus 0xAE, device 0, function 0 -> memory address 0x8AE00100"},
      {"--socket 0 --box iio_dfx --instance 7 --block 2 --offset 16", 0, "bus 0x00, device 7, function 7 -> memory address 0x8003F010"},
      {"--socket 1 --box BOX_KTI_C --instance 2 --block 2 --offset 0 --size 3", 0, "record  0x0C026000 0x00000102 0x00000302"},
      {"--socket 0 --box BOX_IIO_PCIE --instance 21 --block 0 --offset 0", 3, "BoardHooksPei halts: Invalid IIO_PCIE BoxInstance 21.\n"},
      {"--socket 2 --box PCU --instance 0 --block 0 --offset 0", 3, "BoardHooksPei halts: Invalid Socket Id 2.\n"},
      {"--socket 0 --box 0x19 --instance 0 --block 0 --offset 0", 3, "BoardHooksPei halts: Invalid BoxType 25.\n"},
  };
  for (const Case& test : cases) {
    const CommandOutcome run = Boardsim(std::string("csr ") + test.arguments);
    EXPECT_EQ(run.exit_code, test.exit_code) << test.arguments << ": " << run.err;
    EXPECT_THAT(run.out, HasSubstr(test.output)) << test.arguments;
  }
  const CommandOutcome as_json = Boardsim("csr --json --socket 1 --box 14 --instance 5 --block 0 --offset 0x100");
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  const json answer = json::parse(as_json.out);
  EXPECT_EQ(answer["address"], 0x8AE00100u);
  EXPECT_EQ(answer["address_hex"], "0x8AE00100");
  EXPECT_EQ(answer["offset_hex"], "0x100");
  EXPECT_EQ(answer["record_hex"].size(), 3u);
  EXPECT_EQ(answer["bus"], 0xAE);
  EXPECT_TRUE(answer["halt"].is_null());

  const CommandOutcome help = Boardsim("csr --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("14 BOX_IIO_PCIE"));
}

// diff compares what the firmware did: nothing between a boot and its own exported report; a variant
// of the default board with Setup byte 301 set differs in the FADT alone.
TEST(BoardsimDiff, NamesWhatTheFirmwareDidDifferently) {
  TempDir directory;
  // The status tells a script the outcome: 0 for no difference, 1 for differences, 2 for input
  // that could not be used. With 0 nothing is printed, not even the two header lines.
  const CommandOutcome same = Boardsim("diff default default");
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_TRUE(same.out.empty());
  ASSERT_EQ(Boardsim("boot --export " + directory.path().string()).exit_code, 0);
  // A side of the diff may be an exported report as well as a board, so a boot saved earlier can
  // be compared without running it again.
  const CommandOutcome against_report = Boardsim("diff " + (directory.path() / "report.json").string() + " default");
  EXPECT_EQ(against_report.exit_code, 0) << against_report.out << against_report.err;

  json variant = json::parse(Boardsim("show-default").out);
  variant["name"] = "no-button-flags";
  variant["setup"]["bytes"]["301"] = 1;
  const std::filesystem::path file = directory.path() / "variant.json";
  std::ofstream(file) << variant.dump();
  const CommandOutcome differs = Boardsim("diff default " + file.string());
  EXPECT_EQ(differs.exit_code, 1);
  // The output is compared exactly, so it also proves what is absent: the flags differ by 0x10,
  // the power button's bit, and there is no line for the checksum.
  EXPECT_EQ(differs.out, "A: default (zephyr-2s-reference)\nB: " + file.string() +
                             " (no-button-flags)\nacpi fadt[0].flags_after: 1205 (0x4B5) -> 1189 (0x4A5)\n");

  const CommandOutcome missing = Boardsim("diff default " + (directory.path() / "nowhere.json").string());
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_THAT(missing.err, HasSubstr("nowhere.json"));
}

// Each variant of the default board changes what its one change implies, and diff names it.
// Records that name themselves pair by their names, wherever each stands in its list: one gone is
// that one, not every record after it.
TEST(BoardsimDiff, PairsRecordsByWhatNamesThem) {
  TempDir directory;
  std::filesystem::create_directories(directory.path());
  json report = json::parse(Boardsim("boot --json").out);
  const auto write = [&](const std::string& name, const json& document) {
    std::ofstream(directory.path() / name) << document.dump();
    return (directory.path() / name).string();
  };
  const std::string original = write("a.json", report);
  json& protocols = report["dxe"]["installed_protocols"];
  ASSERT_GE(protocols.size(), 2u);
  std::reverse(protocols.begin(), protocols.end());
  json& ppis = report["pei"]["ppis"];
  ASSERT_GE(ppis.size(), 3u);
  const std::string gone = ppis[0]["name"];
  ppis.erase(ppis.begin());
  std::reverse(ppis.begin(), ppis.end());
  json& functions = report["pci"]["tree"][0]["functions"];
  ASSERT_GE(functions.size(), 2u);
  std::reverse(functions.begin(), functions.end());
  const CommandOutcome run = Boardsim("diff " + original + " " + write("b.json", report));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string difference = "pei ppis[" + gone + "]: only in A: ";
  EXPECT_THAT(run.out, HasSubstr(difference));
  // The header's two lines and that one difference: nothing else moved.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
}

TEST(BoardsimDiff, EachVariantDiffersFromTheDefaultBoardAsItImplies) {
  struct Case {
    const char* board;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"variant-split-io-module.json",
       {"tokens 126 IO_MODULE_SECOND_LINK: 0 -> 2228240 (0x220010)", "pei board_flags: 0 -> 1", "pei split_codes.after.socket1[1]: 4 -> 3",
        "setup Setup.hidden: only in A [1347]", "smbios deleted: only in A [0x2800, 0x2803, 0x0904]"}},
      {"variant-no-button-flags.json", {"acpi fadt[0].flags_after: 1205 (0x4B5) -> 1189 (0x4A5)"}},
      {"variant-bmc-never-confirms.json", {"bmc messages[6].data: \"C2 51 00 00 00\" -> \"C2 51 00 01 00\""}},
      {"variant-early-form-customization.json", {"dxe events[1].runs: 1 -> 0", "dxe events[2].runs: 1 -> 0"}},
      {"variant-smm-before-legacy-bios.json", {"smm translation_block_offset: only in A: 2048 (0x800)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.board);
    const CommandOutcome run = Boardsim("diff default " + Board(test.board));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    for (const std::string& line : test.lines) EXPECT_THAT(run.out, HasSubstr("\n" + line + "\n"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("simulator_errors"))) << "a variant is still a sound board";
  }
  // The no-button-flags variant changes nothing else; as JSON, one difference with both values.
  const CommandOutcome only_fadt = Boardsim("diff default " + Board("variant-no-button-flags.json"));
  EXPECT_EQ(std::count(only_fadt.out.begin(), only_fadt.out.end(), '\n'), 3);
  const CommandOutcome as_json = Boardsim("diff --json default " + Board("variant-no-button-flags.json"));
  EXPECT_EQ(as_json.exit_code, 1);
  EXPECT_EQ(json::parse(as_json.out),
            json::parse(R"([{"member": "acpi", "key": "fadt[0].flags_after", "a": 1205, "b": 1189}])"));
  // PCI registers are keyed by function and offset.
  json quiet = json::parse(Boardsim("show-default").out);
  quiet["name"] = "no-root-port-status";
  quiet["pci"]["devices"][0]["status"] = "0x0010";
  TempDir directory;
  std::ofstream(directory.path() / "quiet.json") << quiet.dump();
  const CommandOutcome pci = Boardsim("diff default " + (directory.path() / "quiet.json").string());
  EXPECT_THAT(pci.out, HasSubstr("\npci.changes 0000:00:1c.0 0x006: status 0x4010 -> 0x10 in A, left alone in B\n"));
}

TEST(BoardsimBoot, FunctionsFromAnLspciCaptureAreExportedByteForByte) {
  TempDir directory;
  const CommandOutcome run = Boardsim("boot --json --board " + Board("from-lspci-capture.json") + " --export " +
                                      directory.path().string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string capture = ReadTextFile(std::string(BOARDS_DIR) + "/captured/cloud-host.lspci");
  const std::string exported = ReadTextFile(directory.path() / "pci-before.lspci");
  // The capture's first function, all 4096 bytes, comes back unchanged (lspci prints bytes in lower case).
  const auto first_bytes = capture.substr(capture.find("\n00: ") + 1, capture.find("\n\n") - capture.find("\n00: ") - 1);
  EXPECT_THAT(exported, HasSubstr(first_bytes));
  EXPECT_EQ(json::parse(run.out)["pci"]["functions"], 7) << "six captured functions and the LPC bridge";
}

// `--version`, and `-` for a board on standard input wherever a board file is named.
TEST(BoardsimCommands, VersionAndABoardFromStandardInput) {
  const CommandOutcome version = Boardsim("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("boardsim [0-9]+\\.[0-9]+\\.[0-9]+\n"));

  const std::string board = Board("split-io-module.json");
  // The redirection travels inside the argument string and is carried out by the shell.
  const CommandOutcome from_stdin = Boardsim("boot --json --board - < " + board);
  const CommandOutcome from_file = Boardsim("boot --json --board " + board);
  ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  // Compared byte for byte, so the report may not say where the board was read from.
  EXPECT_EQ(from_stdin.out, from_file.out);
  const CommandOutcome validate = Boardsim("validate - < " + board);
  EXPECT_EQ(validate.exit_code, 0) << validate.err;
  EXPECT_THAT(validate.out, ::testing::StartsWith("-: valid board description"));
  EXPECT_EQ(Boardsim("diff - " + board + " < " + board).exit_code, 0);
  const CommandOutcome broken =
      sim::testing::RunCommand("printf '{\"name\": 5}' | " + std::string(BOARDSIM_PATH) + " validate -");
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_THAT(broken.err, HasSubstr("<standard input>: name: expected a string"));
  // Standard input can be read once only, so two dashes are refused with status 2 instead of
  // comparing a board with an empty one.
  const CommandOutcome twice = Boardsim("diff - - < " + board);
  EXPECT_EQ(twice.exit_code, 2);
  EXPECT_THAT(twice.err, HasSubstr("both sides are standard input"));
}

TEST(BoardsimCommands, ShowDefaultPrintsADescriptionThatValidates) {
  TempDir directory;
  const CommandOutcome shown = Boardsim("show-default");
  ASSERT_EQ(shown.exit_code, 0);
  std::filesystem::create_directories(directory.path());
  const auto file = directory.path() / "default.json";
  std::ofstream(file) << shown.out;
  const CommandOutcome validated = Boardsim("validate " + file.string());
  EXPECT_EQ(validated.exit_code, 0) << validated.err;
  EXPECT_THAT(validated.out, HasSubstr("valid board description \"zephyr-2s-reference\""));
  const CommandOutcome booted = Boardsim("boot --json --board " + file.string());
  // A board that was printed and read back must lead to the same final tokens as the built-in one;
  // this catches a value lost or altered in the printed description.
  EXPECT_EQ(json::parse(booted.out)["tokens"], json::parse(Boardsim("boot --json").out)["tokens"]);
}

TEST(BoardsimCommands, BadInputIsNamedAndExitsWithStatusTwo) {
  // Holds std::string and not const char*, as in the other tables, because some rows are joined
  // from Data() at run time and a pointer into such a temporary would not outlive the row.
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Errors in a board name the file and then the place: a member path such as
  // bmc.fail_every_comand or pci.devices[0].bar0, or line and column where the text is not JSON at
  // all. Wrong command lines end with the same status 2.
  const Case cases[] = {
      {"boot --board /nonexistent/board.json", "/nonexistent/board.json: cannot read the file"},
      {"validate " + Data("unknown-field.json"), "unknown-field.json: bmc.fail_every_comand: unknown field"},
      {"boot --board " + Data("broken.json"), "broken.json: line 2, column 19: not valid JSON"},
      {"boot --colour", "--colour"},
      {"validate " + Data("overlapping-windows.json"), "overlapping-windows.json: pci.devices[0].bar0: LAN 0000:01:00.0 registers"},
      {"boot --board " + Data("unreachable-bus.json"),
       "unreachable-bus.json: pci.devices[1].subordinate: 0000:01:00.0: its bus range 0x02-0x04 lies outside the range "
       "0x01-0x02 of the bridge above it, 0000:00:1c.0"},
      {"", "A subcommand is required"},
      {"validate", "FILE is required"},
  };
  for (const Case& test : cases) {
    const CommandOutcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    // Standard output must stay empty on an error, so that a program reading the JSON never gets
    // half a report; the message goes to standard error.
    EXPECT_TRUE(run.out.empty()) << test.arguments << ": no partial report";
  }
}

TEST(BoardsimCommands, FollowsTheFieldsCommandLineConventions) {
  // `help` alone lists every command and topic.
  const CommandOutcome help = Boardsim("help");
  EXPECT_EQ(help.exit_code, 0) << help.err;
  for (const char* name : {"boot ", "batch ", "locate ", "csr ", "diff ", "from-export ", "validate ", "memory ", "exports "}) {
    EXPECT_THAT(help.out, HasSubstr(std::string("  ") + name)) << name;
  }
  // The board as a positional argument boots as --board does; both at once is refused.
  const std::string board = Board("minimal.json");
  const CommandOutcome positional = Boardsim("boot --json " + board);
  ASSERT_EQ(positional.exit_code, 0) << positional.err;
  EXPECT_EQ(positional.out, Boardsim("boot --json --board " + board).out);
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case refused[] = {
      {"boot " + board + " --board " + board, "the board is given twice, as FILE and as --board"},
      {"boot --bord " + board, "did you mean --board? (see boardsim boot --help)"},
      {"locate --jsn 0x0", "did you mean --json? (see boardsim locate --help)"},
      {"boot --xyzzy", "(see boardsim boot --help)"},
      {"boot --trace", "--trace writes every hardware access to trace.txt in the export; give --export DIR"},
  };
  for (const Case& test : refused) {
    const CommandOutcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    EXPECT_TRUE(run.out.empty()) << test.arguments;
  }
  EXPECT_THAT(Boardsim("boot --xyzzy").err, ::testing::Not(HasSubstr("did you mean")));
  // The board's `boot` section's topic says which it is and where the command is explained.
  EXPECT_THAT(Boardsim("help boot").out, HasSubstr("boardsim boot --help"));
}

// Every section of the board description has a help topic, and the timing topic states the defaults
// the built-in board uses.
TEST(BoardsimHelp, EverySectionOfTheBoardHasATopic) {
  const json board = json::parse(Boardsim("show-default").out);
  std::vector<std::string> topics = {"board", "exports"};
  // Takes the topics from the built-in board, so a section added there without a help topic fails
  // this test. name and description are plain texts and have no topic; board and exports are
  // topics but not sections, which is why they are added by hand and excused from the check for
  // the quoted name below.
  for (const auto& [field, value] : board.items()) {
    if (field != "name" && field != "description") topics.push_back(field);
  }
  for (const std::string& topic : topics) {
    const CommandOutcome run = Boardsim("help " + topic);
    EXPECT_EQ(run.exit_code, 0) << topic;
    if (topic != "board" && topic != "exports") {
      EXPECT_THAT(run.out, HasSubstr("`" + topic + "`")) << topic;
    }
  }
  const CommandOutcome timing = Boardsim("help timing");
  // The help text has to quote each default exactly as the JSON prints it, name and value. If a
  // default changes on the board and not in the help, this fails.
  for (const auto& [field, value] : board["timing"].items()) {
    EXPECT_THAT(timing.out, HasSubstr("\"" + field + "\": " + value.dump())) << field;
  }
  EXPECT_THAT(Boardsim("boot --help").out, HasSubstr("configuration accesses " + board["timing"]["configuration_access_ns"].dump() + " ns"));
}

}  // namespace

namespace {

// The page and the trace come with every export, and alone where the user names a file; they are
// the boot's: the same report, whichever way they were asked for.
TEST(BoardsimPage, PageAndTimelineComeWithTheExportsOrAlone) {
  TempDir directory;
  const std::string page = (directory.path() / "page.html").string();
  const std::string timeline = (directory.path() / "timeline.json").string();
  const CommandOutcome run = Boardsim("boot --export " + (directory.path() / "out").string() + " --html " + page +
                                      " --timeline " + timeline);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadTextFile(page), ReadTextFile(directory.path() / "out" / "report.html"));
  EXPECT_EQ(ReadTextFile(timeline), ReadTextFile(directory.path() / "out" / "timeline.json"));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<h1>Board zephyr-2s-reference</h1>"));
  // What the text report tells phase by phase is on the page too: PEI's split codes before and after
  // the hook, DXE's events with their runs, the boot's steps.
  const std::string text = ReadTextFile(page);
  EXPECT_THAT(text, HasSubstr("<tr><td>socket0</td><td>255 255 255 255 255</td><td>4 3 4 4 4</td><td>x16 x8x8 x16 x16 x16</td></tr>"));
  EXPECT_THAT(text, HasSubstr("<tr><td>3</td><td>settings [01 1B 01 01], enable 1, result 0</td></tr>"));
  EXPECT_THAT(text, HasSubstr("module buffer 64 KiB at 0x7EFF0000; host data record at 0x7EF61000"));
  EXPECT_THAT(text, HasSubstr("<tr><td>123</td><td>RISER_SLOT1</td><td>0x110000</td></tr>"));
  EXPECT_THAT(text, HasSubstr("<td>OnReadyToBoot</td><td>1</td>"));
  EXPECT_THAT(text, HasSubstr("<td>DxeBoardHookTable</td>"));
  EXPECT_THAT(text, HasSubstr("<section id=\"steps\">"));
  // Beside the 500 ms ready-to-boot stall, PEI's and DXE's bands keep a tenth of the timeline's
  // 820 units each.
  for (const char* phase : {"PEI", "DXE"}) {
    std::smatch band;
    const std::regex pattern(std::string("<rect x=\"[0-9.]+\" y=\"10.0\" width=\"([0-9.]+)\"[^>]*data-phase=\"") + phase + "\"");
    ASSERT_TRUE(std::regex_search(text, band, pattern)) << phase;
    EXPECT_GE(std::stod(band[1]), 82.0) << phase;
  }
  // The time budget draws the stall in a band of its own, cut by a break mark, so that
  // OnReadyToBoot's configuration accesses stay a bar of their own scale beside it.
  std::smatch bar;
  ASSERT_TRUE(std::regex_search(text, bar, std::regex("width=\"([0-9.]+)\"[^>]*class=\"part-config\" data-function=\"OnReadyToBoot\"")));
  EXPECT_GE(std::stod(bar[1]), 150.0);
  EXPECT_THAT(text, ::testing::ContainsRegex("class=\"part-stall\" data-function=\"OnReadyToBoot\" data-broken=\"true\"><title>"
                                             "OnReadyToBoot: stall 500.000 ms \\(not to scale\\)"));
  EXPECT_THAT(text, HasSubstr("<path class=\"axis-break\""));
  // The EBDA map names its marks on the figure, not only in hover titles.
  EXPECT_THAT(text, HasSubstr(">DIPIGET$ +0x0400</text>"));
  EXPECT_THAT(text, HasSubstr(">TLDIGET$ +0x0800</text>"));
  // In the text report's order.
  size_t last = 0;
  for (const char* section : {"pei", "dxe", "setup", "smbios", "ebda", "lan", "smm", "bmc", "pci", "fadt", "tokens", "time-budget", "steps"}) {
    const size_t at = text.find(std::string("<section id=\"") + section + "\"");
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, last) << section << " out of the text report's order";
    last = at;
  }
  const json trace = json::parse(ReadTextFile(timeline));
  EXPECT_FALSE(trace["traceEvents"].empty());
}

// A halted boot's page says so in red, with the firmware's message.
TEST(BoardsimPage, AHaltedBootsPageShowsTheHalt) {
  TempDir directory;
  const std::string page = (directory.path() / "page.html").string();
  const CommandOutcome run = Boardsim("boot --board " + Board("silicon-csr-halt.json") + " --html " + page);
  ASSERT_EQ(run.exit_code, 3) << run.err;
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<p class=\"result-halt\">Result: the firmware halted in BoardHooksPei</p>"));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("Invalid IIO_PCIE BoxInstance 21."));
  // The register-access calls that led to the halt are on the page; DXE never ran, and the SMBIOS
  // section says so rather than counting records.
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<section id=\"silicon\">"));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<tr><td>2</td><td>modify</td><td>0x04022084 0x00000000 0x00000102 0x7EF61000</td>"
                                            "<td>EFI_SUCCESS at 0x817F2084</td><td>mem-read 16-bit 0x817F2084 = 0xFFFF; "
                                            "mem-write 16-bit 0x817F2084 = 0xFFFF</td></tr>"));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<tr><td>3</td><td>read</td><td>0x0E004000 0x00000015 0x00000202 0x7EF61000</td>"
                                            "<td>halted</td><td>none</td></tr>"));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("The DXE driver never ran: nothing was pruned."));
  EXPECT_THAT(ReadTextFile(page), ::testing::Not(HasSubstr("records remain")));
}

// The DIMM map: every slot of every socket with its label, the absent DIMM marked, and each answer
// of locate --html in the DIMM it named (an address the locator could not place only in the table).
TEST(BoardsimPage, LocateAnswersSitOnTheDimmMap) {
  TempDir directory;
  const std::string page = (directory.path() / "locate.html").string();
  // The four addresses cover the cases: 0x0 and 0x140000000 fall in the same DIMM, 0x300 in
  // another, and the last one in none. An address that cannot be placed is an answer and not an
  // error, so the status is still 0.
  const CommandOutcome run = Boardsim("locate 0x0 0x140000000 0x300 0x7FFFFFFF0000 --html " + page);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string text = ReadTextFile(page);
  size_t slots = 0;
  // The search text stops before the closing quote of the class, so it finds plain, absent and
  // located slots alike. The search goes on from at + 1, as it would otherwise find the same cell
  // for ever.
  for (size_t at = text.find("<td class=\"dimm"); at != std::string::npos; at = text.find("<td class=\"dimm", at + 1)) ++slots;
  EXPECT_EQ(slots, 24u) << "2 sockets x 2 controllers x 3 channels x 2 slots";
  EXPECT_THAT(text, HasSubstr("<td class=\"dimm absent\" data-label=\"P2-DIMMF2\">"));
  EXPECT_THAT(text, HasSubstr("<td class=\"dimm located\" data-label=\"P1-DIMMA1\"><span class=\"dimm-label\">P1-DIMMA1</span>"
                              "<div class=\"locate-mark\">0x00000000</div><div class=\"locate-mark\">0x140000000</div></td>"));
  EXPECT_THAT(text, HasSubstr("<td class=\"dimm located\" data-label=\"P1-DIMMD1\">"));
  EXPECT_THAT(text, HasSubstr("<tr class=\"locate-answer\"><td>0x7FFFFFFF0000</td><td>EFI_NOT_FOUND</td><td></td></tr>"));
  // The boot's own page draws the map without answers.
  const CommandOutcome boot = Boardsim("boot --html " + page);
  ASSERT_EQ(boot.exit_code, 0) << boot.err;
  EXPECT_THAT(ReadTextFile(page), ::testing::Not(HasSubstr("<td class=\"dimm located")));
  EXPECT_THAT(ReadTextFile(page), HasSubstr("<td class=\"dimm absent\" data-label=\"P2-DIMMF2\">"));
}

TEST(BoardsimPage, DiffPagePutsTwoBootsSideBySide) {
  TempDir directory;
  const std::string page = (directory.path() / "diff.html").string();
  const CommandOutcome run = Boardsim("diff default " + Board("split-io-module.json") + " --html " + page);
  ASSERT_EQ(run.exit_code, 1) << run.err;
  const std::string text = ReadTextFile(page);
  EXPECT_THAT(text, HasSubstr("<tr class=\"differs\" data-member=\"tokens\" data-key=\"126\">"));
  EXPECT_THAT(text, HasSubstr("<tr class=\"same\" data-member=\"tokens\" data-key=\"123\"><td>tokens</td>"
                              "<td>123 RISER_SLOT1</td><td>1114112 (0x110000)</td></tr>"));
  EXPECT_THAT(text, HasSubstr("<td>tokens</td><td>126 IO_MODULE_SECOND_LINK</td><td>0</td><td>2228240 (0x220010)</td>"));
  // Tokens in number order, as `boot --verbose` lists them.
  EXPECT_LT(text.find("data-key=\"9\""), text.find("data-key=\"10\""));
  EXPECT_LT(text.find("data-key=\"126\""), text.find("data-key=\"233\""));
  // When a message went out is a time, not compared: the same messages are the same rows.
  EXPECT_THAT(text, HasSubstr("<tr class=\"same\" data-member=\"bmc.messages\" data-key=\"6\">"));
}

}  // namespace

namespace {

// A BMC that never confirms an item: the firmware's retries read as one line with their count, and
// I2C writes the BMC refuses as one line with the completion code's name.
TEST(BoardsimBoot, BmcRetriesReadAsOneLineWithTheirOutcome) {
  const CommandOutcome never = Boardsim("boot --board " + Board("variant-bmc-never-confirms.json"));
  // A BMC that never confirms does not stop the firmware: it gives up after 16 writes and the boot
  // ends normally, with status 0.
  ASSERT_EQ(never.exit_code, 0) << never.err;
  // Each function that asks gives up on its own: two lines, not one run of all the writes.
  EXPECT_THAT(never.out, HasSubstr("    item 0x51 = 1: 16 writes, never confirmed, gave up, item 0x51 = 1: 16 writes, never confirmed, "
                                   "gave up\n"));
  const CommandOutcome refused = Boardsim("boot --board " + Board("bmc-i2c-retries.json"));
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("Master Write-Read (06/52 [0D 62 00 0F 00]) failed 0x83 NAK on Write 4 times,\n"));
  EXPECT_THAT(refused.out, HasSubstr("item 0x51 = 1: 3 writes, confirmed"));
  // Read-backs the BMC answers with an error are counted in the line, by completion code.
  TempDir directory;
  json busy = json::parse(Boardsim("show-default").out);
  // Replaces the settings of this one item and keeps the rest of the BMC. The first three
  // read-backs answer with 0xC0, with no data, and with 0xC0 again; the fourth confirms. That
  // makes 4 writes and 2 answers counted as Node Busy, since the empty answer carries no error
  // code. The second function that asks finds the item confirmed after 1 write.
  busy["bmc"]["item_0x51"] = {{"confirm_after_reads", 4},
                              {"read_back_answers", {{{"completion", "0xC0"}}, {{"data", ""}}, {{"completion", "0xC0"}}}}};
  const std::filesystem::path busy_file = directory.path() / "busy.json";
  std::ofstream(busy_file) << busy.dump();
  const CommandOutcome answered = Boardsim("boot --board " + busy_file.string());
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
  EXPECT_THAT(answered.out, HasSubstr("item 0x51 = 1: 4 writes, confirmed; 2 answers 0xC0 Node Busy, item 0x51 = 1: 1 write, confirmed"));
  const json messages = json::parse(Boardsim("boot --json --board " + Board("bmc-i2c-retries.json")).out)["bmc"]["messages"];
  // The JSON report gives the same names as the text, on each message separately: here message 1,
  // the first of the refused I2C writes.
  EXPECT_EQ(messages[1]["name"], "Master Write-Read");
  EXPECT_EQ(messages[1]["completion_name"], "NAK on Write");
}

}  // namespace
