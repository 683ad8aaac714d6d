#include <gtest/gtest.h>

#include <vector>

#include "machine.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

// A question or form set the menus do not have is refused, listed, and reported: the board's code
// has an id wrong. A question that exists is changed without a report.
TEST(SetupMenuPeer, AQuestionTheFormSetDoesNotHaveIsAnError) {
  CheckedMachine checked;
  FORM_CUSTOMIZATION_PROTOCOL* menu = checked.machine().SetupMenu().Protocol();
  EXPECT_EQ(menu->HideQuestion("Setup", 1370), EFI_SUCCESS);
  EXPECT_EQ(menu->SetQuestionLabel("Setup", 1339, "SLOT"), EFI_SUCCESS);
  EXPECT_TRUE(checked.machine().Errors().Entries().empty());

  EXPECT_EQ(menu->HideQuestion("Setup", 1371), EFI_NOT_FOUND);
  EXPECT_EQ(menu->SetQuestionLabel("Setup", 1340, "SLOT"), EFI_NOT_FOUND);
  EXPECT_EQ(menu->HideQuestion("Advanced", 1370), EFI_NOT_FOUND);
  const std::vector<SimulatorError>& errors = checked.machine().Errors().Entries();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].message, "HideQuestion of question 1371: form set \"Setup\" has no such question");
  EXPECT_EQ(errors[1].message, "SetQuestionLabel of question 1340: form set \"Setup\" has no such question");
  EXPECT_EQ(errors[2].message, "HideQuestion of question 1370: there is no form set \"Advanced\"");
  EXPECT_EQ(checked.machine().SetupMenu().Changes().at("Setup").unknown, (std::vector<uint16_t>{1371, 1340}));
  checked.ExpectSimulatorErrors();
}

}  // namespace
}  // namespace sim::testing
