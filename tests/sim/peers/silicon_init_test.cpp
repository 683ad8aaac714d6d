/*
 * Runs the simulated silicon initialisation against board hook tables that break its rules, and
 * once without a table, and checks what it reports. A test installs its table as a PPI, hands a
 * SiliconConfig to Configure and then calls Run, which reaches the hooks through their positions
 * in the table. Broken rules come back as messages in the machine's error log, while Result()
 * holds what the run saw and left behind. Installing and configuring have to come before Run,
 * which works from both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_guids.h"
#include "riser_bifurcation_ppi.h"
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
// Five bytes are within bounds here: the test that installs this hook expects no message about
// slot 6.
UINT32 EFIAPI SlotSixWritesFive(VOID*, VOID*, UINT8* settings) {
  for (int index = 0; index < 5; ++index) settings[index] = 1;
  return 0;
}
// Makes one permitted write and two forbidden ones. The reports are expected by ascending offset,
// 0x010 before 0x4AA, although the hook writes them the other way round.
EFI_STATUS EFIAPI HookTouchesSocketTwoAndAPlainByte(const EFI_PEI_SERVICES**, UINT8* record) {
  record[IioSplitCodeOffset(0, 0)] = 4;  // allowed
  record[IioSplitCodeOffset(1, 2)] = 4;  // socket 2: never the board's
  record[0x10] = 0;
  return EFI_SUCCESS;
}

TEST(SiliconInitPeer, ReportsAHookThatWritesWhereItMayNot) {
  CheckedMachine board;
  Machine& machine = board.machine();
  // Position decides which hook is called, counted from 0: the six-byte writer sits in slot 3, the
  // five-byte one in slot 6 and the record hook in slot 7.
  static PEI_BOARD_HOOK_TABLE table = {AnswerTrue, nullptr, nullptr, SlotThreeWritesSixBytes, AnswerTrue, nullptr,
                                       SlotSixWritesFive, HookTouchesSocketTwoAndAPlainByte, nullptr, nullptr, nullptr};
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gPeiBoardHookTablePpiGuid, &table};
  machine.Pei().InstallPpi(&descriptor);
  SiliconConfig config;
  // Without this the run would also report that it has no permanent memory for the host data, and
  // the exact message list below would not match.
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
  // The permitted write to socket 0 survives the run.
  EXPECT_EQ(run.after[0][0], 4);
  EXPECT_FALSE(run.board_flags) << "no flags HOB was made";
}

// Backs all seven entries the hook claims, so a run that trusted the count would still read inside
// this array and show up as a wrong size in the result.
UINT8 gLinks[7 * SOCKET_LINK_ENTRY_SIZE];
UINT32 EFIAPI SevenSocketLinks(VOID*, VOID*, UINT32* count, VOID** table) {
  *count = 7;
  *table = gLinks;
  return 1;
}
// Calls the riser PPI as the board's hook must not: another services pointer, three slot records,
// and the record's own bytes in place of copies of the split codes.
EFI_STATUS EFIAPI HookMisusesTheRiserPpi(const EFI_PEI_SERVICES** services, UINT8* record) {
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  VOID* interface = nullptr;
  (*services)->LocatePpi(services, &gRiserBifurcationPpiGuid, 0, &descriptor, &interface);
  auto* riser = static_cast<RISER_BIFURCATION_PPI*>(interface);
  RISER_SLOT_RECORD slots[3] = {};
  // One call breaks two rules, a null services pointer and three slot records, and each gets its
  // own message.
  riser->Prepare(nullptr, 0, 0, 0, slots, 3);
  UINT8 copy[2] = {};
  // Port group 1 gets a real copy, so just groups 0 and 2 are reported. The Finish call after it
  // follows the rules and adds no message.
  riser->Adjust(record, record + IioSplitCodeOffset(0, 0), copy, record + IioSplitCodeOffset(2, 0));
  riser->Finish(services, 0, 0, 0, slots, 2);
  return EFI_SUCCESS;
}

TEST(SiliconInitPeer, ReportsARiserPpiCalledWronglyAndALinkCountPastTheTable) {
  CheckedMachine board;
  Machine& machine = board.machine();
  static PEI_BOARD_HOOK_TABLE table = {nullptr, nullptr, nullptr, nullptr, nullptr, SevenSocketLinks,
                                       nullptr, HookMisusesTheRiserPpi, nullptr, nullptr, nullptr};
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gPeiBoardHookTablePpiGuid, &table};
  machine.Pei().InstallPpi(&descriptor);
  SiliconConfig config;
  config.host_data.reset();
  config.riser.present = true;
  machine.Silicon().Configure(config);
  // The hook uses the located interface without testing it, so a failed install has to end the
  // test before Run.
  ASSERT_TRUE(machine.Silicon().InstallRiserPpi());
  machine.Silicon().Run();

  board.ExpectSimulatorErrors();
  std::vector<std::string> messages;
  for (const SimulatorError& error : machine.Errors().Entries()) messages.push_back(error.message);
  EXPECT_THAT(messages, ElementsAre(HasSubstr("slot 5 answered a count of 7; expected the six socket links"),
                                    HasSubstr("prepare operation was given a PEI services pointer that is not the core's"),
                                    HasSubstr("prepare operation was given 3 slot records"),
                                    HasSubstr("a pointer into the record instead of a copy of port group 0"),
                                    HasSubstr("a pointer into the record instead of a copy of port group 2")));
  EXPECT_EQ(machine.Silicon().Result().hooks.socket_links.size(), 6 * SOCKET_LINK_ENTRY_SIZE) << "no read past six";
  // Misused calls are recorded too: Prepare, Adjust and Finish make three.
  EXPECT_EQ(machine.Silicon().Result().riser_calls.size(), 3u);
}

TEST(SiliconInitPeer, WithoutTheHookTableTheCodesStayAndNoHostDataWithoutMemory) {
  CheckedMachine board;
  Machine& machine = board.machine();
  SiliconConfig config;
  // Gives one code a value of its own, so the comparison of the codes after the run has something
  // to lose.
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
