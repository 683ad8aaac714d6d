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
// With `no_dangling`, it also checks that no record is left referring to one that is gone.
std::vector<uint16_t> Prune(const std::string& token126, const std::string& records, unsigned* reads = nullptr,
                            bool no_dangling = false) {
  SimulatedBoard board(R"({"name": "smbios", "tokens": {"126": ")" + token126 + R"("}, "smbios": {"records": [)" + records + "]}}");
  board.machine().Uefi().InstallProtocol(gSmbiosTriggerProtocolGuid, board.machine().Markers().Next());
  if (reads != nullptr) *reads = board.machine().Smbios().ReadCalls();
  if (no_dangling) {
    EXPECT_TRUE(board.machine().Smbios().DanglingReferences().empty());
  }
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
// leave records pointing at a deleted slot). For the same reason a walk that reads every one of the
// 255 instance numbers without reaching the end deletes nothing: the records past it cannot be read.
TEST(PruneSlotRecords, PrunesNothingWhenItCannotSeeEveryReferringRecord) {
  const std::vector<std::string> full(128, "2308");
  const std::vector<uint16_t> deleted = Prune("0x0", Slots(5) + Information(full));
  ASSERT_EQ(deleted.size(), 129u);
  EXPECT_EQ(deleted.front(), 0x2800);
  EXPECT_EQ(deleted.back(), 0x0904);

  const std::vector<std::string> too_many(129, "2308");
  EXPECT_TRUE(Prune("0x0", Slots(5) + Information(too_many)).empty());

  struct Case {
    const char* name;
    size_t records;  // type 40 records that refer elsewhere, then one that refers to the fifth slot
    std::vector<uint16_t> deleted;
    unsigned reads;
  };
  const Case cases[] = {
      {"the walk ends at instance 255 itself", 253, {0x28FD, 0x0904}, 1 + 255},
      {"instance 255 is read and more may follow", 254, {}, 1 + 255},
      {"the referring record is instance 256", 255, {}, 1 + 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> refers_to(c.records, "2305");
    refers_to.push_back("2308");
    unsigned reads = 0;
    EXPECT_EQ(Prune("0x0", Slots(5) + Information(refers_to), &reads, /*no_dangling=*/true), c.deleted);
    EXPECT_EQ(reads, c.reads) << "the slot, then instances from 1, never wrapping to 0";
  }
}

// A type 40 read that fails ends the walk there: what was collected before it is deleted with the
// slot, and nothing after the failing instance is read.
TEST(PruneSlotRecords, AReadFailingPartWayEndsTheWalk) {
  SimulatedBoard board(R"({"name": "smbios", "tokens": {"126": "0x0"}, "smbios": {"records": [)" + Slots(5) +
                       Information({"2308", "2305", "2308", "2308"}) + "]}}");
  board.machine().Smbios().FailRead(40, 3, EFI_DEVICE_ERROR);
  board.machine().Uefi().InstallProtocol(gSmbiosTriggerProtocolGuid, board.machine().Markers().Next());
  EXPECT_EQ(board.machine().Smbios().Deleted(), (std::vector<uint16_t>{0x2800, 0x0904}));
  EXPECT_EQ(board.machine().Smbios().ReadCalls(), 1u + 3u);
  // The records past the failure still refer to the slot that is gone, and the store says so.
  const std::vector<DanglingReference> dangling = board.machine().Smbios().DanglingReferences();
  ASSERT_EQ(dangling.size(), 2u);
  EXPECT_EQ(dangling[0].record, 0x2802);
  EXPECT_EQ(dangling[1].record, 0x2803);
  EXPECT_EQ(dangling[1].refers_to, 0x0904);
}

// An edit protocol found without an interface is nothing to call: nothing is read or deleted.
TEST(PruneSlotRecords, AnEditProtocolWithoutAnInterfaceIsNotCalled) {
  SimulatedBoard board(R"({"name": "smbios", "tokens": {"126": "0x0"}, "smbios": {"records": [)" + Slots(5) + "]}}",
                       SimulatedBoard::Driver::NotStarted);
  Machine& machine = board.machine();
  machine.Uefi().InstallProtocol(gPcdProtocolGuid, machine.Pcd().Protocol());
  machine.Uefi().InstallProtocol(gSmbiosEditProtocolGuid, nullptr);
  ASSERT_EQ(DxeDriverImage::LoadAndStart(machine), EFI_SUCCESS);
  machine.Uefi().InstallProtocol(gSmbiosTriggerProtocolGuid, machine.Markers().Next());
  EXPECT_EQ(machine.Smbios().ReadCalls(), 0u);
  EXPECT_TRUE(machine.Smbios().Deleted().empty());
}

}  // namespace
}  // namespace sim
