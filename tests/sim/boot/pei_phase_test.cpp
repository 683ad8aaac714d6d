#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board_hooks_pei.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"

namespace sim::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Boots a board given as JSON fields and keeps the report; a simulator error fails the test.
struct BootedBoard {
  explicit BootedBoard(const std::string& fields) {
    board = ParseBoardText(R"({"name": "pei-phase")" + fields + "}", "pei.json", ".");
    result = RunBoot(board);
    report = BuildBootReport(board, result);
    EXPECT_EQ(report["simulator_errors"], json::array()) << report["simulator_errors"].dump();
  }
  const json& Pei() const { return report["pei"]; }
  uint64_t Token(unsigned number) const { return report["tokens"][std::to_string(number)].get<uint64_t>(); }
  std::vector<std::string> PeiBmcMessages() const {
    std::vector<std::string> messages;
    for (const json& message : report["bmc"]["messages"]) {
      if (message["phase"] == "pei") messages.push_back(message["data"].get<std::string>());
    }
    return messages;
  }

  BoardDescription board;
  BootResult result;
  json report;
};

json Codes(std::vector<unsigned> socket0, std::vector<unsigned> socket1) { return {{"socket0", socket0}, {"socket1", socket1}}; }

struct PolicyCase {
  const char* name;
  const char* fields;
  json before;
  json after;
  unsigned board_flags;
  uint64_t token126;
};

// The silicon initialisation starts from the board's split codes and the board's hook decides the
// rest; the riser PPI's changes reach the record, socket 0's group 1 is always split, and only codes
// 0xFF become the default.
TEST(PeiPhase, TheHookDecidesTheSplitCodesTheFlagsAndTheSlotTokens) {
  const PolicyCase cases[] = {
      {"nothing set", "", Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}),
       Codes({4, 3, 4, 4, 4}, {4, 4, 4, 4, 4}), 0, 0},
      {"listed LPC id", R"(, "pch": {"lpc_device": "0xA1C6"}, "gpio": {"board_strap": 9})",
       Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}), Codes({4, 3, 4, 4, 4}, {4, 3, 4, 4, 4}), 1, 0},
      {"split strap", R"(, "gpio": {"board_strap": 9})", Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}),
       Codes({4, 3, 4, 4, 4}, {4, 3, 4, 4, 4}), 1, 0x00220010},
      {"other strap", R"(, "gpio": {"board_strap": 15})", Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}),
       Codes({4, 3, 4, 4, 4}, {4, 4, 4, 4, 4}), 0, 0},
      {"set codes stay", R"(, "silicon": {"split_codes": {"socket0": [3, 0, 2, 255, 1], "socket1": [3, 2, 0, 9, 255]}})",
       Codes({3, 0, 2, 255, 1}, {3, 2, 0, 9, 255}), Codes({3, 3, 2, 4, 1}, {3, 2, 0, 9, 4}), 6, 0},
      {"riser splits its slots",
       R"(, "silicon": {"riser": {"present": true, "set_split": {"socket0": [3, 7, null, null, 0], "socket1": [3, null, null, null, null]}}})",
       Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}), Codes({3, 3, 4, 4, 0}, {3, 4, 4, 4, 4}), 6, 0},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BootedBoard boot(c.fields);
    const json& pei = boot.Pei();
    EXPECT_EQ(pei["split_codes"]["before"], c.before);
    EXPECT_EQ(pei["split_codes"]["after"], c.after);
    EXPECT_EQ(pei["board_flags"], c.board_flags);
    EXPECT_EQ(boot.Token(123), 0x00110000u);
    EXPECT_EQ(boot.Token(124), 0x00210000u);
    EXPECT_EQ(boot.Token(125), 0x00220000u);
    EXPECT_EQ(boot.Token(126), c.token126);
    ASSERT_EQ(pei["hobs"].size(), 1u);
    EXPECT_EQ(pei["hobs"][0]["name"], "BoardFlagsHob");
    EXPECT_EQ(pei["hobs"][0]["length"], 32);
    char flags[3];
    std::snprintf(flags, sizeof flags, "%02X", c.board_flags);
    EXPECT_EQ(pei["hobs"][0]["data"], flags) << "BoardFlags, the one data byte at offset 24";
  }
}

TEST(PeiPhase, TheRiserPpiIsCalledThreeTimesWithTheSlotRecordsAndCopiesOfTheCodes) {
  const BootedBoard boot(R"(, "silicon": {"split_codes": {"socket0": [1, 2, 3, 4, 5], "socket1": [6, 7, 8, 9, 10]},
                                          "riser": {"present": true}})");
  const json& calls = boot.Pei()["riser_calls"];
  ASSERT_EQ(calls.size(), 3u);
  const json slots = json::array({{{"tag", 0xE2}, {"number", 1}, {"location", 0x00110000}, {"value", 0x10}},
                                  {{"tag", 0xE2}, {"number", 2}, {"location", 0x00210000}, {"value", 0x10}}});
  EXPECT_EQ(calls[0], (json{{"operation", "prepare"}, {"zero_arguments", true}, {"slots", slots}}));
  EXPECT_EQ(calls[1], (json{{"operation", "adjust"}, {"copies", {{"group0", {1, 6}}, {"group1", {2, 7}}, {"group2", {3, 8}}}}}));
  EXPECT_EQ(calls[2], (json{{"operation", "finish"}, {"zero_arguments", true}, {"slots", slots}}));
  EXPECT_THAT(boot.Pei()["ppis"][2]["name"], "RiserBifurcationPpi");
}

TEST(PeiPhase, TheFixedHooksAnswerWhatTheSiliconCodeAsks) {
  const BootedBoard boot("");
  const json& hooks = boot.Pei()["hooks"];
  EXPECT_EQ(hooks["null_slots"], json::array({1, 2, 8, 9, 10}));
  EXPECT_EQ(hooks["slot0"], false);
  EXPECT_EQ(hooks["slot3"], (json{{"settings", "01 1B 01 01"}, {"enable", 1}, {"result", 0}}));
  EXPECT_EQ(hooks["slot4"], true);
  EXPECT_EQ(hooks["socket_links"]["count"], 6);
  EXPECT_EQ(hooks["socket_links"]["result"], 1);
  EXPECT_EQ(hooks["socket_links"]["entries"],
            "00 03 01 00 00 00 3F 34 39 2E 3F 00 03 02 00 00 00 3F 35 39 2F 3F 00 03 04 00 00 00 3F 35 34 2A 3F "
            "01 03 01 00 00 00 3F 35 37 2D 3F 01 03 02 00 00 00 3F 34 3A 2F 3F 01 03 04 00 00 00 3F 37 32 2A 3F");
  EXPECT_EQ(hooks["slot6"], (json{{"settings", "01 01 01 01 01"}, {"result", 0}}));
  EXPECT_EQ(hooks["iio_config"]["status"], 0);
}

// Where the IPMI transport PPI appears decides which of the handshake's runs can talk to the BMC.
TEST(PeiPhase, TheHandshakeFollowsTheTransportPpi) {
  const std::vector<std::string> early = {"DF 00", "0D 62 00 0F 26"};
  const std::vector<std::string> confirm = {"C2 51 00 01 00", "C3 51 00 00 00"};
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Placement {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> notifications;
  };
  const Placement placements[] = {
      // Registered after the PPI is there: the callback runs at once, inside the entry.
      {"before-entry", join({early, confirm, confirm}), {"OnIpmiTransportReady", "OnEndOfPei"}},
      {"after-entry", join({early, confirm, confirm}), {"OnIpmiTransportReady", "OnEndOfPei"}},
      // The hook's confirmation finds no transport and sends nothing.
      {"after-silicon-init", join({early, confirm}), {"OnIpmiTransportReady", "OnEndOfPei"}},
      {"never", {}, {"OnEndOfPei"}},
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(placement.name);
    const BootedBoard boot(std::string(R"(, "boot": {"ipmi_ppi": ")") + placement.name + R"("})");
    EXPECT_EQ(boot.PeiBmcMessages(), placement.messages);
    std::vector<std::string> notifications;
    for (const json& run : boot.Pei()["notifications"]) notifications.push_back(run["notify"].get<std::string>());
    EXPECT_EQ(notifications, placement.notifications);
  }
  const BootedBoard no_bmc(R"(, "bmc": {"present": false})");
  EXPECT_TRUE(no_bmc.PeiBmcMessages().empty());
}

// A PEI core without the read-only variable PPI: Setup byte 17 counts as 0, whatever the variable holds.
TEST(PeiPhase, WithoutTheVariablePpiSetupByte17CountsAsZero) {
  const BootedBoard with(R"(, "setup": {"bytes": {"17": 1}})");
  EXPECT_EQ(with.PeiBmcMessages().at(1), "0D 62 00 0F 00");
  const BootedBoard without(R"(, "setup": {"bytes": {"17": 1}}, "boot": {"variable_ppi": "never"})");
  EXPECT_EQ(without.PeiBmcMessages().at(1), "0D 62 00 0F 26");
  for (const json& ppi : without.Pei()["ppis"]) EXPECT_NE(ppi["name"], "ReadOnlyVariablePpi");
}

// Silicon code that calls the IIO hook again gets the policy re-applied: the same codes, the tokens
// written again, one more board flags HOB and one more confirmation of the BMC item.
TEST(PeiPhase, ASecondCallOfTheIioHookAddsAHob) {
  const BootedBoard once("");
  const BootedBoard twice(R"(, "silicon": {"iio_hook_calls": 2})");
  EXPECT_EQ(twice.Pei()["hooks"]["iio_config"]["calls"], 2);
  EXPECT_EQ(twice.Pei()["hobs"].size(), once.Pei()["hobs"].size() + 1);
  EXPECT_EQ(twice.Pei()["split_codes"], once.Pei()["split_codes"]);
  EXPECT_EQ(twice.PeiBmcMessages().size(), once.PeiBmcMessages().size() + 2);
}

// A board can make the firmware's PEI service calls fail; each failure costs only what depends on it.
TEST(PeiPhase, FailedServiceCallsFromTheBoard) {
  // The first pool allocation is the hook table's descriptor: no table for the silicon code, which
  // leaves the codes as they were; the notifications are still registered.
  const BootedBoard no_table(R"(, "boot": {"pei_faults": [{"service": "AllocatePool"}]})");
  EXPECT_FALSE(no_table.Pei()["hook_table_found"].get<bool>());
  EXPECT_TRUE(no_table.Pei()["hooks"].is_null());
  EXPECT_EQ(no_table.Pei()["split_codes"]["after"], Codes({255, 255, 255, 255, 255}, {255, 255, 255, 255, 255}));
  EXPECT_TRUE(no_table.Pei()["board_flags"].is_null());
  EXPECT_EQ(no_table.Pei()["notifications"].size(), 2u);
  EXPECT_EQ(no_table.PeiBmcMessages().size(), 4u) << "only the transport's own run of the handshake";

  EXPECT_EQ(no_table.Pei()["faults"], json::array({{{"service", "AllocatePool"}, {"call", 1}, {"status", EFI_OUT_OF_RESOURCES},
                                                     {"status_name", "EFI_OUT_OF_RESOURCES"}, {"fired", true}}}));

  // The module asks for pages once; a fault on a later call never fires and the report says so.
  const BootedBoard no_pages(R"(, "boot": {"pei_faults": [{"service": "AllocatePages", "status": "EFI_NOT_FOUND"},
                                                          {"service": "AllocatePages", "call": 2}]})");
  EXPECT_TRUE(no_pages.Pei()["module_buffer"].is_null());
  EXPECT_EQ(no_pages.Pei()["faults"][0]["fired"], true);
  EXPECT_EQ(no_pages.Pei()["faults"][1]["fired"], false);

  const BootedBoard no_hob(R"(, "boot": {"pei_faults": [{"service": "CreateHob", "status": "EFI_OUT_OF_RESOURCES"}]})");
  EXPECT_EQ(no_hob.Pei()["split_codes"]["after"], Codes({4, 3, 4, 4, 4}, {4, 4, 4, 4, 4}));
  EXPECT_TRUE(no_hob.Pei()["board_flags"].is_null());
  EXPECT_EQ(no_hob.Pei()["hobs"], json::array());
  EXPECT_EQ(no_hob.Token(125), 0x00220000u);

  // The third pool allocation is the end-of-PEI notification's descriptor.
  const BootedBoard no_end(R"(, "boot": {"pei_faults": [{"service": "AllocatePool", "call": 3}]})");
  EXPECT_EQ(no_end.Pei()["notifications"].size(), 1u);
  EXPECT_EQ(no_end.Pei()["notifications"][0]["notify"], "OnIpmiTransportReady");
}

TEST(PeiPhase, AMissingSignatureWritesTheCenturyAndTheReportShowsIt) {
  const BootedBoard boot(R"(, "cmos": {"signature": "ZEPX"})");
  EXPECT_EQ(boot.Pei()["cmos_writes"], json::array({{{"register", 0x32}, {"value", 0x20}}}));
  const BootedBoard signed_board("");
  EXPECT_EQ(signed_board.Pei()["cmos_writes"], json::array());
}

// The host data record sits in simulated DRAM where the register-access service reads it: the
// fields at their fixed offsets, and the window bases reaching the module's address resolution.
TEST(PeiPhase, HostDataIsPlacedInPermanentMemoryForTheRegisterAccessService) {
  BootedBoard boot(R"(, "silicon": {"host_data": {"pcie_base": ["0x80000000", "0x1C0000000", "0x90000000"],
        "bus_numbers": [[0, 23, 58, 93, 126, 127], "80 85 AE D7 FE FF"], "cpu_type": 0, "socket_present": 3,
        "fpga_present": "0x2", "instances_per_group": 2, "cache_enable": 1}})");
  const json& host = boot.Pei()["host_data"];
  ASSERT_TRUE(host.is_object());
  const auto base = host["address"].get<uint32_t>();
  EXPECT_EQ(base % 4096, 0u);
  Machine& machine = *boot.result.machine;
  PhysicalAddressSpace& memory = machine.Memory();
  EXPECT_EQ(memory.Read(base + 0x35898, 4), 0x1u) << "PcieBaseHigh[1]";
  EXPECT_EQ(memory.Read(base + 0x358A8, 4), 0xC0000000u) << "PcieBaseLow[1]";
  EXPECT_EQ(memory.Read(base + 0x358D0 + 0x04 + 6 * 1 + 2, 1), 0xAEu) << "BusNumber[1][2]";
  EXPECT_EQ(memory.Read(base + 0x358D0 + 0x2E, 4), 3u) << "SocketPresentMask";
  EXPECT_EQ(memory.Read(base + 0x358D0 + 0x32, 4), 2u) << "FpgaPresentMask";
  EXPECT_EQ(memory.Read(base + 0x358D0 + 0x3C, 1), 2u) << "InstancesPerGroup";
  EXPECT_EQ(memory.Read(base + 0x8EEE4, 1), 1u) << "CsrCacheEnable";

  ActiveMachine running(machine);
  for (uint32_t segment : {0u, 2u}) {
    REGISTER_ADDRESS address = {0x000F8000, segment, REG_ADDR_PCIE, base};
    UINT32 resolved = 0;
    PcieGetAddress(&address, &resolved);
    EXPECT_EQ(resolved, (segment == 0 ? 0x80000000u : 0x90000000u) + 0xF8000u);
  }
  EXPECT_TRUE(machine.Errors().Entries().empty());

  const BootedBoard none(R"(, "silicon": {"host_data": null})");
  EXPECT_TRUE(none.Pei()["host_data"].is_null());

  // SMRAM low in memory leaves half a MiB below it: permanent memory is the larger stretch above.
  const BootedBoard low_smram(R"(, "memory": {"smram": {"base": "0x180000", "size": "0x100000"}})");
  EXPECT_GE(low_smram.Pei()["host_data"]["address"].get<uint64_t>(), 0x280000u);
}

}  // namespace
}  // namespace sim::testing
