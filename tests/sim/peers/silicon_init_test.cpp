#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_guids.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A board's hook table that misbehaves in the ways the silicon initialisation can see.
BOOLEAN EFIAPI AnswerTrue() { return TRUE; }
UINT32 EFIAPI SlotThreeWritesSixBytes(VOID*, VOID*, UINT8* settings, UINT8* enable) {
  for (int index = 0; index < 6; ++index) settings[index] = 1;
  *enable = 1;
  return 0;
}
UINT32 EFIAPI SlotSixWritesFive(VOID*, VOID*, UINT8* settings) {
  for (int index = 0; index < 5; ++index) settings[index] = 1;
  return 0;
}
EFI_STATUS EFIAPI HookTouchesSocketTwoAndAPlainByte(const EFI_PEI_SERVICES**, UINT8* record) {
  record[IioSplitCodeOffset(0, 0)] = 4;  // allowed
  record[IioSplitCodeOffset(1, 2)] = 4;  // socket 2: never the board's
  record[0x10] = 0;
  return EFI_SUCCESS;
}

TEST(SiliconInitPeer, ReportsAHookThatWritesWhereItMayNot) {
  CheckedMachine board;
  Machine& machine = board.machine();
  static PEI_BOARD_HOOK_TABLE table = {AnswerTrue, nullptr, nullptr, SlotThreeWritesSixBytes, AnswerTrue, nullptr,
                                       SlotSixWritesFive, HookTouchesSocketTwoAndAPlainByte, nullptr, nullptr, nullptr};
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gPeiBoardHookTablePpiGuid, &table};
  machine.Pei().InstallPpi(&descriptor);
  SiliconConfig config;
  config.host_data.reset();
  machine.Silicon().Configure(config);
  machine.Silicon().Run();

  board.ExpectSimulatorErrors();
  std::vector<std::string> messages;
  for (const SimulatorError& error : machine.Errors().Entries()) messages.push_back(error.message);
  EXPECT_THAT(messages, ElementsAre(HasSubstr("slot 3 wrote past"), HasSubstr("changed byte 0x010 of the record"),
                                    HasSubstr("changed byte 0x4AA of the record")));
  const SiliconRun& run = machine.Silicon().Result();
  EXPECT_THAT(run.hooks.null_slots, ElementsAre(1, 2, 5, 8, 9, 10));
  EXPECT_EQ(run.after[0][0], 4);
  EXPECT_FALSE(run.board_flags) << "no flags HOB was made";
}

TEST(SiliconInitPeer, WithoutTheHookTableTheCodesStayAndNoHostDataWithoutMemory) {
  CheckedMachine board;
  Machine& machine = board.machine();
  SiliconConfig config;
  config.split_codes[1][2] = 3;
  machine.Silicon().Configure(config);
  machine.Silicon().Run();  // no permanent memory installed

  board.ExpectSimulatorErrors();
  ASSERT_EQ(machine.Errors().Entries().size(), 1u);
  EXPECT_THAT(machine.Errors().Entries()[0].message, HasSubstr("no permanent memory below 4 GiB for the host data"));
  const SiliconRun& run = machine.Silicon().Result();
  EXPECT_FALSE(run.hook_table_found);
  EXPECT_EQ(run.after, config.split_codes);
  EXPECT_FALSE(run.host_data_address);
}

}  // namespace
}  // namespace sim::testing
