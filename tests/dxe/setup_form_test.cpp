// The Setup form adjustments: which questions are hidden and relabelled, and in what order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;
using ::testing::ElementsAre;
using ::testing::Not;

// A board with the LAN root port 00:1c.0 and, below it, `lan_device` (none when empty); `tokens`
// are more token settings.
// With `behind_switch`, the port's range is buses 1 to 2 and the controller sits on bus 2 behind a
// switch on bus 1.
std::string FormBoard(const std::string& token7, const std::string& lan_device, const std::string& tokens = "",
                      bool behind_switch = false) {
  std::string devices = behind_switch
                            ? R"({"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 2},
                                 {"bdf": "01:00.0", "kind": "switch-upstream", "device": "0x8534", "secondary": 2, "subordinate": 2})"
                            : R"({"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1})";
  if (!lan_device.empty()) {
    devices += std::string(R"(, {"bdf": ")") + (behind_switch ? "02" : "01") + R"(:00.0", "kind": "endpoint", "device": ")" +
               lan_device + R"("})";
  }
  return R"({"name": "setup", "tokens": {"7": ")" + token7 + "\"" + tokens + R"(}, "pci": {"devices": [)" + devices + "]}}";
}

// Installs the form customization protocol after the driver's entry, as the Setup browser does.
const FormSetChanges& Customize(SimulatedBoard& board, const std::string& form_set) {
  board.machine().Uefi().InstallProtocol(gFormCustomizationProtocolGuid, board.machine().SetupMenu().Protocol());
  static const FormSetChanges kNone;
  const auto& changes = board.machine().SetupMenu().Changes();
  const auto found = changes.find(form_set);
  return found == changes.end() ? kNone : found->second;
}

// Only the LAN question that fits the controller behind the LAN root port stays.
TEST(AdjustSetupForm, KeepsTheLanQuestionOfTheControllerFound) {
  struct Case {
    const char* name;
    std::string token7;
    std::string device;
    bool hides_1369;
    bool hides_1370;
    bool behind_switch = false;
  };
  const Case cases[] = {
      {"no LAN port", "0x88888888", "", true, true},  // 1370 by the routing ID, 1369 by list B
      {"location 0", "0x0", "", true, true},
      {"onboard controller", "0xE0", "0x1521", false, true},
      {"another controller", "0xE0", "0x1533", true, false},
      {"nothing behind the port", "0xE0", "", true, false},
      {"the controller on the port's subordinate bus", "0xE0", "0x1521", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board(FormBoard(c.token7, c.device, "", c.behind_switch));
    const FormSetChanges& setup = Customize(board, "Setup");
    EXPECT_EQ(std::count(setup.hidden.begin(), setup.hidden.end(), 1369), c.hides_1369 ? 1 : 0);
    EXPECT_EQ(std::count(setup.hidden.begin(), setup.hidden.end(), 1370), c.hides_1370 ? 1 : 0);
  }
}

// The fifth label belongs to the variant with the I/O module's second link; its question is hidden
// otherwise. The first four are set even when their slots are absent, and then hidden after.
TEST(AdjustSetupForm, LabelsTheSlotsAndHidesAbsentDevicesInListOrder) {
  SimulatedBoard split(FormBoard("0xE0", "0x1521",
                                 R"(, "122": "0x88888888", "123": "0x00110000", "124": "0x00210000", "125": "0x00220000",
                                      "126": "0x220010", "127": "0x88888889", "233": "0x0", "242": "0x88888888")"));
  const FormSetChanges& setup = Customize(split, "Setup");
  EXPECT_THAT(setup.labels, ElementsAre(std::pair<const uint16_t, std::string>{1339, "CHIPSET M.2 SLOT OPROM"},
                                        std::pair<const uint16_t, std::string>{1341, "TLV-Q-38-B SLOT1 OPROM"},
                                        std::pair<const uint16_t, std::string>{1343, "TLV-Q-38-B SLOT2 OPROM"},
                                        std::pair<const uint16_t, std::string>{1345, "VARDO: CPU2 PCI-E 3.0 OPROM"},
                                        std::pair<const uint16_t, std::string>{1347, "VARDO: CPU2 PCI-E 3.0 #2 OPROM"}));
  // 1370 for the LAN; list A without the present slots and 1349 (0x88888889 is a location); list B
  // with 1372 (token 233 = 0) and the unset 234, 235; all of list C; 1389; then the two always hidden.
  EXPECT_THAT(setup.hidden, ElementsAre(1370, 1339, 1351, 1353, 1355, 1357, 1359, 1372, 1374, 1376, 1391, 1393, 1395,
                                        1397, 1399, 1401, 1403, 1405, 1407, 1409, 1411, 1413, 1389, 1297, 1238));
  EXPECT_TRUE(setup.unknown.empty());
  // The LAN question first, then the five labels in table order, then the hides of the lists.
  EXPECT_THAT(std::vector<std::string>(setup.calls.begin(), setup.calls.begin() + 7),
              ElementsAre("hide 1370", "label 1339", "label 1341", "label 1343", "label 1345", "label 1347", "hide 1339"));

  // Any other value of token 126: no fifth label; the question is hidden only for an absent location.
  for (const char* token126 : {"0x0", "0x88888888", "0x00220000"}) {
    SCOPED_TRACE(token126);
    SimulatedBoard without(FormBoard("0xE0", "0x1521", std::string(R"(, "126": ")") + token126 + "\""));
    const FormSetChanges& plain = Customize(without, "Setup");
    EXPECT_EQ(plain.labels.size(), 4u);
    EXPECT_EQ(plain.labels.count(1347), 0u);
    EXPECT_EQ(std::count(plain.hidden.begin(), plain.hidden.end(), 1347), std::string(token126) == "0x00220000" ? 0 : 1);
  }
}

TEST(AdjustPlatformConfigurationForm, HidesTheSixteenQuestionsInterleaved) {
  SimulatedBoard board(FormBoard("0xE0", "0x1521"));
  const FormSetChanges& platform = Customize(board, "Platform Configuration");
  EXPECT_THAT(platform.hidden,
              ElementsAre(706, 748, 755, 767, 707, 749, 756, 768, 708, 750, 757, 769, 709, 751, 758, 770));
  EXPECT_TRUE(platform.labels.empty());
  const SetupQuestion* other = board.machine().SetupMenu().Question("Platform Configuration", 710);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->hidden) << "the form set's other questions stay";
}

// The onboard controller is known by its device id alone: another vendor's 0x1521 counts as it,
// and the onboard vendor's other devices do not.
TEST(AdjustSetupForm, ChoosesTheLanQuestionByDeviceIdWhateverTheVendor) {
  struct Case {
    const char* vendor;
    const char* device;
    uint16_t hidden;
  };
  for (const Case& c : {Case{"0x10EC", "0x1521", 1370}, Case{"0x8086", "0x1533", 1369}, Case{"0xFFFE", "0x1521", 1370}}) {
    SCOPED_TRACE(std::string(c.vendor) + " " + c.device);
    SimulatedBoard board(std::string(R"({"name": "setup", "tokens": {"7": "0xE0"}, "pci": {"devices": [
        {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1},
        {"bdf": "01:00.0", "kind": "endpoint", "vendor": ")") + c.vendor + R"(", "device": ")" + c.device + R"("}]}})");
    const FormSetChanges& setup = Customize(board, "Setup");
    EXPECT_EQ(std::count(setup.hidden.begin(), setup.hidden.end(), c.hidden), 1);
    EXPECT_EQ(std::count(setup.hidden.begin(), setup.hidden.end(), c.hidden == 1370 ? 1369 : 1370), 0);
  }
}

// The protocol installed without an interface leaves nothing to call: both callbacks do nothing, and
// having run once, a real interface installed later is not called either.
TEST(AdjustSetupForm, AProtocolWithoutAnInterfaceIsNotCalled) {
  SimulatedBoard board(FormBoard("0xE0", "0x1521"));
  board.machine().Uefi().InstallProtocol(gFormCustomizationProtocolGuid, nullptr);
  board.machine().Uefi().InstallProtocol(gFormCustomizationProtocolGuid, board.machine().SetupMenu().Protocol());
  EXPECT_TRUE(board.machine().SetupMenu().Changes().empty());
}

}  // namespace
}  // namespace sim
