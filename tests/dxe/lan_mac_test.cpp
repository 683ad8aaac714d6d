// The onboard LAN MAC hook: the controller's bus below the LAN root port, the command register rule
// and the two records.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/ecam.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::Ecam;
using testing::SimulatedBoard;

// The LAN root port 00:1c.0 (token 7 = 0xE0) with the given bus range and devices below it.
std::string LanBoard(unsigned secondary, unsigned subordinate, const std::string& below) {
  return R"({"name": "lan", "tokens": {"7": "0xE0"}, "pci": {"devices": [
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": )" +
         std::to_string(secondary) + R"(, "subordinate": )" + std::to_string(subordinate) + "}" + below + "]}}";
}

struct Records {
  std::array<uint8_t, 10> primary;
  std::array<uint8_t, 19> secondary;
};

Records CallHook() {
  Records records;
  records.primary.fill(0xEE);
  records.secondary.fill(0xEE);
  EXPECT_EQ(GetOnboardLanMacAddresses(records.primary.data(), records.secondary.data()), EFI_SUCCESS);
  return records;
}

std::array<uint8_t, 6> Mac(const Records& records, int function) {
  std::array<uint8_t, 6> mac;
  const uint8_t* bytes = function == 0 ? &records.primary[4] : &records.secondary[1 + 6 * (function - 1)];
  std::copy(bytes, bytes + 6, mac.begin());
  return mac;
}

constexpr std::array<uint8_t, 6> kZero{};

// The controller is found on the highest bus from the subordinate bus down where device 0 answers,
// or on the secondary bus untested; a port with one bus is not scanned at all.
TEST(GetOnboardLanMacAddresses, FindsTheControllersBus) {
  struct Case {
    const char* name;
    unsigned secondary, subordinate;
    std::string below;
    unsigned bus;
    std::vector<unsigned> probed;  // buses whose register 0 of device 0 was read as a byte
  };
  const std::string kSwitchToBus6 =
      R"(, {"bdf": "05:00.0", "kind": "switch-upstream", "secondary": 6, "subordinate": 7},
           {"bdf": "06:00.0", "kind": "lan", "functions": 1, "bar0": "0xC0000000", "macs": ["02:00:00:00:06:00"]})";
  const std::string kLanOnBus5 =
      R"(, {"bdf": "05:00.0", "kind": "lan", "functions": 1, "bar0": "0xC0000000", "macs": ["02:00:00:00:05:00"]})";
  const Case cases[] = {
      {"answering on bus 6 only", 5, 7, kSwitchToBus6, 6, {7, 6}},
      {"nothing on 6 or 7", 5, 7, kLanOnBus5, 5, {7, 6}},
      {"one bus", 5, 5, kLanOnBus5, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board(LanBoard(c.secondary, c.subordinate, c.below));
    board.machine().Trace().Enable(true);
    const Records records = CallHook();
    EXPECT_EQ(records.primary[3], 1);
    EXPECT_EQ(Mac(records, 0), (std::array<uint8_t, 6>{0x02, 0, 0, 0, static_cast<uint8_t>(c.bus), 0}));
    std::vector<unsigned> probed;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.kind == AccessKind::MemoryRead && access.width_bits == 8 && (access.address & 0xFFFFF) == 0) {
        probed.push_back(static_cast<unsigned>((access.address - 0x80000000) >> 20));
      }
    }
    EXPECT_EQ(probed, c.probed);
  }
}

// Functions 0 and 2 only: the missing ones stay zero and the counts are 1 and 3; bytes 0 to 2 of the
// first record are the caller's.
TEST(GetOnboardLanMacAddresses, FillsTheRecordsForTheFunctionsThatAnswer) {
  SimulatedBoard board(LanBoard(1, 1, R"(,
      {"bdf": "01:00.0", "kind": "lan", "bar0": "0xC0000000", "macs": ["00:1B:21:AA:BB:C0"]},
      {"bdf": "01:00.2", "kind": "lan", "bar0": "0xC0400000", "macs": ["00:1B:21:AA:BB:C2"]})"));
  const Records records = CallHook();
  EXPECT_EQ((std::array<uint8_t, 3>{records.primary[0], records.primary[1], records.primary[2]}),
            (std::array<uint8_t, 3>{0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(records.primary[3], 1);
  EXPECT_EQ(Mac(records, 0), (std::array<uint8_t, 6>{0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xC0}));
  EXPECT_EQ(records.secondary[0], 3);
  EXPECT_EQ(Mac(records, 1), kZero);
  EXPECT_EQ(Mac(records, 2), (std::array<uint8_t, 6>{0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xC2}));
  EXPECT_EQ(Mac(records, 3), kZero);

  // Without a controller: count 0 and zeros in the first record, count 3 and zeros in the second.
  SimulatedBoard empty(LanBoard(1, 1, ""));
  const Records none = CallHook();
  EXPECT_EQ(none.primary[3], 0);
  EXPECT_EQ(Mac(none, 0), kZero);
  EXPECT_EQ(none.secondary, (std::array<uint8_t, 19>{3}));
}

// Memory decode and bus mastering are switched on together only when both are off; the MAC is read
// whatever the function then decodes, one 32-bit and one 16-bit read, the base register read for each
// and once before, to see that it places the registers in memory.
TEST(GetOnboardLanMacAddresses, CommandRegisterRuleAndRegisterReads) {
  struct Case {
    const char* command;
    std::vector<uint64_t> writes;
    std::array<uint8_t, 6> mac;
  };
  const std::array<uint8_t, 6> kMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x00};
  const std::array<uint8_t, 6> kNothing = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Case cases[] = {
      {"0x0000", {0x0006}, kMac},
      {"0x0400", {0x0406}, kMac},  // other bits kept
      {"0x0002", {}, kMac},
      {"0x0004", {}, kNothing},  // bus master alone: left so, and the registers do not decode
      {"0x0006", {}, kMac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SimulatedBoard board(LanBoard(1, 1, std::string(R"(, {"bdf": "01:00.0", "kind": "lan", "bar0": "0xC0000000",
        "macs": ["02:00:5E:10:00:00"], "command": ")") + c.command + R"("})"));
    board.machine().Trace().Enable(true);
    const Records records = CallHook();
    EXPECT_EQ(Mac(records, 0), c.mac);
    std::vector<uint64_t> writes;
    std::vector<std::pair<uint64_t, unsigned>> mac_reads;
    unsigned bar_reads = 0;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.kind == AccessKind::MemoryWrite && access.address == Ecam(1, 0, 0, 0x04)) writes.push_back(access.value);
      if (access.kind == AccessKind::MemoryWrite && access.address != Ecam(1, 0, 0, 0x04)) ADD_FAILURE() << "other write";
      if (access.kind == AccessKind::MemoryRead && access.address == Ecam(1, 0, 0, 0x10)) ++bar_reads;
      if (access.kind == AccessKind::MemoryRead && access.address >= 0xC0000000 && access.address < 0xC0200000) {
        mac_reads.emplace_back(access.address, access.width_bits);
      }
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(bar_reads, 3u);
    EXPECT_EQ(mac_reads, (std::vector<std::pair<uint64_t, unsigned>>{{0xC01E4440, 32}, {0xC01E44C0, 16}}));
  }
}

// Every function of the controller gets the same treatment: its decode switched on and its base
// register read for each of its two MAC reads.
TEST(GetOnboardLanMacAddresses, EveryFunctionIsEnabledAndRead) {
  SimulatedBoard board(LanBoard(1, 1, R"(, {"bdf": "01:00.0", "kind": "lan", "functions": 4, "bar0": "0xC0000000",
      "macs": ["02:00:5E:10:00:00", "02:00:5E:10:00:01", "02:00:5E:10:00:02", "02:00:5E:10:00:03"], "command": "0x0000"})"));
  board.machine().Trace().Enable(true);
  const Records records = CallHook();
  for (unsigned function = 0; function < 4; ++function) {
    SCOPED_TRACE(function);
    EXPECT_EQ(Mac(records, static_cast<int>(function)), (std::array<uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x00, static_cast<uint8_t>(function)}));
    std::vector<uint64_t> writes;
    unsigned bar_reads = 0;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.kind == AccessKind::MemoryWrite && access.address == Ecam(1, 0, function, 0x04)) writes.push_back(access.value);
      if (access.kind == AccessKind::MemoryRead && access.address == Ecam(1, 0, function, 0x10)) ++bar_reads;
    }
    EXPECT_EQ(writes, std::vector<uint64_t>{0x0006});
    EXPECT_EQ(bar_reads, 3u);
  }
}

// BAR 0 says where the registers lie. A 64-bit BAR is used whole, above 4 GiB too, with its four type
// bits cleared (the 64-bit and prefetchable ones included); a function whose BAR is unassigned or
// decodes I/O ports gives no address, and none of its registers is written.
TEST(GetOnboardLanMacAddresses, TakesTheRegistersFromWhatBar0Decodes) {
  struct Case {
    const char* name;
    const char* bar;
    uint64_t base;  // 0: nothing to report
  };
  const Case cases[] = {
      {"64-bit above 4 GiB", R"("bar0": "0x8000000000", "bar0_type": "memory64")", 0x8000000000},
      {"64-bit below 4 GiB", R"("bar0": "0xC0000000", "bar0_type": "memory64")", 0xC0000000},
      {"32-bit prefetchable", R"("bar0": "0xC0000000", "bar0_prefetchable": true)", 0xC0000000},
      {"64-bit prefetchable", R"("bar0": "0xC0000000", "bar0_type": "memory64", "bar0_prefetchable": true)", 0xC0000000},
      {"32-bit, unassigned", R"("bar0": 0)", 0},
      {"64-bit, unassigned", R"("bar0": 0, "bar0_type": "memory64")", 0},
      {"I/O", R"("bar0": "0x3000", "bar0_type": "io")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board(LanBoard(1, 1, std::string(R"(, {"bdf": "01:00.0", "kind": "lan", "functions": 2, "command": "0x0000",
        "macs": ["02:00:5E:10:00:00", "02:00:5E:10:00:01"], )") + c.bar + "}"));
    board.machine().Trace().Enable(true);
    const Records records = CallHook();
    std::vector<uint64_t> writes;
    std::vector<std::pair<uint64_t, unsigned>> register_reads;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.kind == AccessKind::MemoryWrite) writes.push_back(access.address);
      const bool configuration = access.address >= 0x80000000 && access.address < 0x90000000;
      if (access.kind == AccessKind::MemoryRead && !configuration) register_reads.emplace_back(access.address, access.width_bits);
    }
    if (c.base == 0) {
      EXPECT_EQ(records.primary[3], 0);
      EXPECT_EQ(Mac(records, 0), kZero);
      EXPECT_EQ(Mac(records, 1), kZero);
      EXPECT_TRUE(writes.empty());
      EXPECT_TRUE(register_reads.empty());
      continue;
    }
    EXPECT_EQ(records.primary[3], 1);
    EXPECT_EQ(Mac(records, 0), (std::array<uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x00, 0x00}));
    EXPECT_EQ(Mac(records, 1), (std::array<uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}));
    EXPECT_EQ(writes, (std::vector<uint64_t>{Ecam(1, 0, 0, 0x04), Ecam(1, 0, 1, 0x04)}));
    const uint64_t second = c.base + 0x200000;
    EXPECT_EQ(register_reads, (std::vector<std::pair<uint64_t, unsigned>>{
                                  {c.base + 0x1E4440, 32}, {c.base + 0x1E44C0, 16}, {second + 0x1E4440, 32}, {second + 0x1E44C0, 16}}));
  }
}

}  // namespace
}  // namespace sim
