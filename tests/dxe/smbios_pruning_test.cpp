// The fifth system-slot record and the additional information that refers to it, pruned on the
// variant without the I/O module's second port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

std::string Slots(int count) {
  std::string records;
  for (int slot = 0; slot < count; ++slot) {
    records += (records.empty() ? "" : ", ") + std::string(R"({"type": 9, "handle": )") + std::to_string(0x900 + slot) +
               R"(, "designation": "SLOT)" + std::to_string(slot + 1) + "\"}";
  }
  return records;
}

// Type 40 records from handle 0x2800 on, each referring to the handles given.
std::string Information(const std::vector<std::string>& refers_to) {
  std::string records;
  for (size_t index = 0; index < refers_to.size(); ++index) {
    records += R"(, {"type": 40, "handle": )" + std::to_string(0x2800 + index) + R"(, "refers_to": )" + refers_to[index] + "}";
  }
  return records;
}

// Boots the driver on a board with those records and token 126, then installs the trigger.
std::vector<uint16_t> Prune(const std::string& token126, const std::string& records, unsigned* reads = nullptr) {
  SimulatedBoard board(R"({"name": "smbios", "tokens": {"126": ")" + token126 + R"("}, "smbios": {"records": [)" + records + "]}}");
  board.machine().Uefi().InstallProtocol(gSmbiosTriggerProtocolGuid, board.machine().Markers().Next());
  if (reads != nullptr) *reads = board.machine().Smbios().ReadCalls();
  return board.machine().Smbios().Deleted();  // the board checks at its end that every copy was freed
}

TEST(PruneSlotRecords, DeletesTheFifthSlotAndWhatRefersToItFirst) {
  const std::string kFifth = "2308";  // 0x0904
  struct Case {
    const char* name;
    std::string token126;
    std::string records;
    std::vector<uint16_t> deleted;
    unsigned reads;  // the slot, then type 40 instances up to the first that fails
  };
  const Case cases[] = {
      {"second link present", "0x220010", Slots(5) + Information({kFifth}), {}, 1},
      {"no-device value is not absence", "0x88888888", Slots(5) + Information({kFifth}), {}, 1},
      {"first and third refer", "0x0", Slots(5) + Information({kFifth, "2305", kFifth, "2306"}), {0x2800, 0x2802, 0x0904}, 6},
      {"none refers", "0x0", Slots(5) + Information({"2305", "2306"}), {0x0904}, 4},
      {"a later entry refers", "0x0", Slots(5) + Information({"[2305, " + kFifth + "]", kFifth}), {0x2801, 0x0904}, 4},
      {"four slots", "0x0", Slots(4) + Information({"2307"}), {}, 1},
      {"six slots: the fifth goes", "0x0", Slots(6) + Information({kFifth, "2309"}), {0x2800, 0x0904}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned reads = 0;
    EXPECT_EQ(Prune(c.token126, c.records, &reads), c.deleted);
    EXPECT_EQ(reads, c.reads);
  }
}

// A record too short to hold an entry refers to nothing, whatever its strings hold where the first
// entry's handle would be.
TEST(PruneSlotRecords, AnAdditionalInformationRecordWithoutEntriesRefersToNothing) {
  SimulatedBoard board(R"({"name": "smbios", "tokens": {"126": "0x0"}, "smbios": {"records": [)" + Slots(5) + "]}}");
  std::vector<SmbiosStructure> records(board.machine().Smbios().Records().begin(), board.machine().Smbios().Records().end());
  records.push_back({{40, 4, 0x00, 0x28}, {std::string("AB\x04\x09")}});  // bytes 6 and 7 read 0x0904
  records.push_back({{40, 7, 0x01, 0x28, 1, 5, 0x04}, {}});                // cut inside its entry's handle
  board.machine().Smbios().SetRecords(records);
  board.machine().Uefi().InstallProtocol(gSmbiosTriggerProtocolGuid, board.machine().Markers().Next());
  EXPECT_EQ(board.machine().Smbios().Deleted(), std::vector<uint16_t>{0x0904});
}

// The handle list holds 128: with more referring records nothing is pruned (a partial pruning would
// leave records pointing at a deleted slot). The 8-bit instance number ends the walk at 255.
TEST(PruneSlotRecords, NeverOverflowsTheHandleListNorWrapsTheInstance) {
  const std::vector<std::string> full(128, "2308");
  const std::vector<uint16_t> deleted = Prune("0x0", Slots(5) + Information(full));
  ASSERT_EQ(deleted.size(), 129u);
  EXPECT_EQ(deleted.front(), 0x2800);
  EXPECT_EQ(deleted.back(), 0x0904);

  const std::vector<std::string> too_many(129, "2308");
  EXPECT_TRUE(Prune("0x0", Slots(5) + Information(too_many)).empty());

  unsigned reads = 0;
  const std::vector<std::string> many(300, "2305");
  EXPECT_EQ(Prune("0x0", Slots(5) + Information(many), &reads), std::vector<uint16_t>{0x0904});
  EXPECT_EQ(reads, 1u + 255u) << "the slot, then instances 1 to 255";
}

}  // namespace
}  // namespace sim
