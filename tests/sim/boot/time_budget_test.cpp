// The modelled time budget: which accesses count as what, which module function they count to, and
// how the board's per-access costs price them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board/default_board.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "machine.h"
#include "processor.h"

namespace sim::testing {
namespace {

using nlohmann::json;

int Anchor;
int Other;

TEST(CostLedger, WorkCountsToTheInnermostRunningFunction) {
  CostLedger ledger;
  ledger.Count(BusOperation::PortAccess);
  // RAM reads on the processor's short way are held back and must still land where they were made.
  ledger.CountMemoryRead();
  {
    const CostLedger::FirmwareCall outer(ledger, &Anchor, "entry");
    ledger.Count(BusOperation::ConfigurationAccess);
    ledger.CountMemoryRead();
    {
      const CostLedger::FirmwareCall inner(ledger, &Other, "event notification");
      ledger.Count(BusOperation::MmioAccess);
      ledger.CountBmcMessage(5);
      ledger.CountMemoryRead();
      ledger.CountMemoryRead();
    }
    ledger.CountMemoryRead();
    EXPECT_EQ(ledger.Now().work.memory, 5u) << "a moment counts what is held back";
    ledger.CountStall(7);
    ledger.CountBmcMessage(3);
  }
  {
    // A second call of the same function adds to its first entry.
    const CostLedger::FirmwareCall again(ledger, &Anchor, "entry");
    ledger.Count(BusOperation::MemoryAccess);
  }
  ledger.CountBmcMessage(2);
  ledger.CountMemoryRead();

  EXPECT_EQ(ledger.Outside().port, 1u);
  EXPECT_EQ(ledger.Outside().memory, 2u);
  EXPECT_EQ(ledger.Outside().bmc_messages, 1u);
  ASSERT_EQ(ledger.Entries().size(), 2u);
  const OperationCounts& outer = ledger.Entries()[0].counts;
  const OperationCounts& inner = ledger.Entries()[1].counts;
  EXPECT_EQ(ledger.Entries()[0].function, &Anchor);
  EXPECT_EQ(outer.configuration, 1u);
  EXPECT_EQ(outer.memory, 3u);
  EXPECT_EQ(outer.mmio, 0u);
  EXPECT_EQ(outer.stall_us, 7u);
  EXPECT_EQ(outer.bmc_messages, 1u);
  EXPECT_EQ(outer.bmc_bytes, 3u);
  EXPECT_EQ(inner.mmio, 1u);
  EXPECT_EQ(inner.memory, 2u);
  EXPECT_EQ(inner.bmc_bytes, 5u);
  EXPECT_EQ(inner.stall_us, 0u);
  EXPECT_THAT(ledger.BmcMessageSenders(), ::testing::ElementsAre(1u, 0u, CostLedger::kOutside));
}

// Configuration space is reached through the ECAM window or the 0xCFC data port; 0xCF8 only selects
// the register. RAM is memory, and an access nothing decodes still costs a bus cycle on the device side.
TEST(CostLedger, TheProcessorsAccessesAreCountedByWhatTheyReach) {
  Machine machine;
  constexpr uint64_t kEcam = 0x80000000;
  machine.Pci().AddSegment(0, kEcam, 1);
  machine.Memory().AddRam(0x100000, 0x100000, "DRAM");
  const ActiveMachine running(machine);

  ProcessorReadMemory(machine, kEcam, 4);
  ProcessorWriteMemory(machine, kEcam + 4, 2, 0);
  ProcessorWritePort(machine, 0xCF8, 4, 0x80000000);
  ProcessorReadPort(machine, 0xCFE, 2);
  ProcessorReadMemory(machine, 0x100010, 8);
  ProcessorReadMemory(machine, 0xFED00000, 4);
  ProcessorWritePort(machine, 0x70, 1, 0x32);

  const OperationCounts& counts = machine.Costs().Outside();
  EXPECT_EQ(counts.configuration, 3u);
  EXPECT_EQ(counts.port, 2u);
  EXPECT_EQ(counts.memory, 1u);
  EXPECT_EQ(counts.mmio, 1u);
}

json BootReport(const std::string& timing) {
  json document = json::parse(DefaultBoardJson());
  if (!timing.empty()) document["timing"] = json::parse(timing);
  const BoardDescription board = ParseBoardText(document.dump(), "timing.json", ".");
  BootResult result = RunBoot(board);
  json report = BuildBootReport(board, result);
  EXPECT_EQ(report["simulator_errors"], json::array()) << report["simulator_errors"].dump();
  return report;
}

const json& Function(const json& time, const std::string& name) {
  for (const json& function : time["by_function"]) {
    if (function["function"] == name) return function;
  }
  static const json none;
  ADD_FAILURE() << name << " not in the budget";
  return none;
}

// What the default board's firmware does is known from the board itself: the CMOS signature is four
// index-and-data pairs, each of the four LAN functions gives its MAC in one 32-bit and one 16-bit read,
// and the ready-to-boot sequence waits half a second between its two BMC messages.
TEST(TimeBudget, TheDefaultBoardsWorkIsCountedToTheFunctionsThatDidIt) {
  const json time = BootReport("")["time"];
  const json& entry = Function(time, "BoardHooksPeiEntry");
  EXPECT_EQ(entry["module"], "BoardHooksPei");
  EXPECT_EQ(entry["phase"], "PEI");
  EXPECT_EQ(entry["port_accesses"], 8);
  const json& lan = Function(time, "GetOnboardLanMacAddresses");
  EXPECT_EQ(lan["phase"], "DXE");
  EXPECT_EQ(lan["mmio_accesses"], 8);
  const json& ready = Function(time, "OnReadyToBoot");
  EXPECT_EQ(ready["phase"], "ready to boot");
  EXPECT_EQ(ready["stall_us"], 500000);
  EXPECT_EQ(ready["bmc_messages"], 2);
  EXPECT_EQ(Function(time, "OnBootStarting")["phase"], "boot");
  EXPECT_EQ(Function(time, "DimmLocatorEntry")["phase"], "SMM");

  // The parts add up: functions to phases, phases to the total.
  uint64_t by_function = 0;
  for (const json& function : time["by_function"]) by_function += function["modelled_ns"].get<uint64_t>();
  uint64_t by_phase = 0;
  for (const json& phase : time["by_phase"]) by_phase += phase["modelled_ns"].get<uint64_t>();
  EXPECT_EQ(by_function, time["modelled_ns"].get<uint64_t>());
  EXPECT_EQ(by_phase, time["modelled_ns"].get<uint64_t>());
  EXPECT_EQ(time["by_phase"][3]["phase"], "ready to boot");
  EXPECT_EQ(time["by_phase"][3]["modelled_ns"], ready["modelled_ns"]);
  EXPECT_EQ(time["modelled_us"], (time["modelled_ns"].get<uint64_t>() + 500) / 1000);
}

// Each cost prices its own count: with every other cost zero the total is that count times it.
TEST(TimeBudget, TheBoardsTimingPricesEachKindOfWork) {
  const json counts = BootReport("")["time"]["counts"];
  const std::string zero = R"("configuration_access_ns": 0, "mmio_access_ns": 0, "memory_access_ns": 0,
                              "port_access_ns": 0, "bmc_message_us": 0, "bmc_byte_us": 0)";
  struct Case {
    const char* field;
    const char* count;
    uint64_t ns_per_unit;
  };
  const Case cases[] = {{"configuration_access_ns", "configuration_accesses", 1},
                        {"mmio_access_ns", "mmio_accesses", 1},
                        {"memory_access_ns", "memory_accesses", 1},
                        {"port_access_ns", "port_accesses", 1},
                        {"bmc_message_us", "bmc_messages", 1000},
                        {"bmc_byte_us", "bmc_bytes", 1000}};
  const uint64_t stall_ns = counts["stall_us"].get<uint64_t>() * 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    json timing = json::parse("{" + zero + "}");
    timing[c.field] = 3;
    const json time = BootReport(timing.dump())["time"];
    EXPECT_EQ(time["costs"][c.field], 3);
    EXPECT_GT(counts[c.count].get<uint64_t>(), 0u);
    EXPECT_EQ(time["modelled_ns"].get<uint64_t>(), stall_ns + 3 * c.ns_per_unit * counts[c.count].get<uint64_t>());
  }
}

TEST(TimeBudget, EachBmcMessageNamesTheFunctionThatSentIt) {
  const json messages = BootReport("")["bmc"]["messages"];
  std::vector<std::string> senders;
  for (const json& message : messages) senders.push_back(message["function"].get<std::string>());
  EXPECT_THAT(senders, ::testing::ElementsAre("OnIpmiTransportReady", "OnIpmiTransportReady", "OnIpmiTransportReady",
                                              "OnIpmiTransportReady", "BoardIioConfigHook", "BoardIioConfigHook",
                                              "OnReadyToBoot", "OnReadyToBoot"));
}

}  // namespace
}  // namespace sim::testing
