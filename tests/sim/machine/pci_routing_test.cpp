// Contract tests of how the simulated hierarchy routes configuration requests and what links,
// resets and hot-plug commands do to the functions below a bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "machine/pci/pci_capabilities.h"
#include "machine/pci/pci_port.h"
#include "pci_registers.h"
#include "support/ecam.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

using testing::Ecam;

// Root port -> switch upstream port -> two downstream ports: one with a slot holding a card, one
// without a slot; an endpoint below each.
const char* kSwitchBoard = R"({"name": "routing", "pci": {"devices": [
  {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 4},
  {"bdf": "01:00.0", "kind": "switch-upstream", "secondary": 2, "subordinate": 4},
  {"bdf": "02:00.0", "kind": "switch-downstream", "secondary": 3, "subordinate": 3,
   "slot": {"presence": true, "power": "on", "indicator": "off", "command_completed": true}},
  {"bdf": "02:01.0", "kind": "switch-downstream", "secondary": 4, "subordinate": 4},
  {"bdf": "03:00.0", "kind": "endpoint", "pcie": true},
  {"bdf": "04:00.0", "kind": "endpoint", "pcie": true}]}})";

class PciRoutingTest : public ::testing::Test {
 protected:
  PciRoutingTest() : board_(kSwitchBoard, SimulatedBoard::Driver::NotStarted) {}

  uint64_t Read(uint64_t address, unsigned width) { return board_.machine().Memory().Read(address, width); }
  void Write(uint64_t address, unsigned width, uint64_t value) { board_.machine().Memory().Write(address, width, value); }
  bool Answers(unsigned bus, unsigned device) { return Read(Ecam(bus, device, 0, 0), 4) != 0xFFFFFFFF; }
  uint16_t PcieCap(const std::string& bdf) { return *FindCapability(board_.Function(bdf), PCI_CAPABILITY_ID_PCI_EXPRESS); }

  SimulatedBoard board_;
};

TEST_F(PciRoutingTest, BusNumbersInTheBridgesDecideWhatAnswersWhere) {
  EXPECT_TRUE(Answers(3, 0));
  EXPECT_FALSE(Answers(3, 1)) << "below a downstream port only device 0 exists";
  // Give the slot's port the buses 3 to 5 instead; what hangs below it follows.
  Write(Ecam(2, 0, 0, PCI_SECONDARY_BUS_OFFSET), 1, 5);
  Write(Ecam(2, 0, 0, PCI_SUBORDINATE_BUS_OFFSET), 1, 5);
  EXPECT_FALSE(Answers(3, 0));
  EXPECT_FALSE(Answers(5, 0)) << "bus 5 lies outside the upstream ports' ranges";
  Write(Ecam(0, 0x1C, 0, PCI_SUBORDINATE_BUS_OFFSET), 1, 5);
  Write(Ecam(1, 0, 0, PCI_SUBORDINATE_BUS_OFFSET), 1, 5);
  EXPECT_TRUE(Answers(5, 0));
  EXPECT_EQ(Read(Ecam(5, 0, 0, PCI_COMMAND_OFFSET), 2), 0x0147u);
  // Moving the root port's secondary bus away hides the whole tree below it.
  Write(Ecam(0, 0x1C, 0, PCI_SECONDARY_BUS_OFFSET), 1, 0x10);
  EXPECT_FALSE(Answers(1, 0));
  EXPECT_FALSE(Answers(5, 0));
}

TEST_F(PciRoutingTest, SecondaryBusResetAndLinkDisableTakeTheBusBelowAwayAndResetIt) {
  struct Case {
    const char* what;
    uint64_t control;  // the register that holds the function below in reset
    unsigned width;
    uint64_t bit;
  };
  const Case cases[] = {
      {"secondary bus reset of the root port", Ecam(0, 0x1C, 0, PCI_BRIDGE_CONTROL_OFFSET), 2, PCI_BRIDGE_CONTROL_SECONDARY_BUS_RESET},
      {"link disable of the slot's port", Ecam(2, 0, 0, PcieCap("02:00.0") + PCIE_LINK_CONTROL_OFFSET), 2, PCIE_LINK_CONTROL_LINK_DISABLE},
  };
  for (const Case& test : cases) {
    Write(Ecam(3, 0, 0, PCI_COMMAND_OFFSET), 2, 0x0006);
    Write(Ecam(2, 0, 0, PCI_SUBORDINATE_BUS_OFFSET), 1, 3);  // unchanged value, but written
    Write(test.control, test.width, Read(test.control, test.width) | test.bit);
    EXPECT_FALSE(Answers(3, 0)) << test.what;
    Write(test.control, test.width, Read(test.control, test.width) & ~test.bit);
    ASSERT_TRUE(Answers(3, 0)) << test.what;
    EXPECT_EQ(Read(Ecam(3, 0, 0, PCI_COMMAND_OFFSET), 2), 0x0147u) << test.what << ": back in its power-on state";
  }
  EXPECT_TRUE(Answers(4, 0));
}

TEST_F(PciRoutingTest, LinkDisableDropsTheLinkInLinkStatusAndTrainsItAgain) {
  const uint16_t c = PcieCap("02:00.0");
  const uint64_t link_control = Ecam(2, 0, 0, c + PCIE_LINK_CONTROL_OFFSET);
  const uint64_t link_status = Ecam(2, 0, 0, c + PCIE_LINK_STATUS_OFFSET);
  Write(link_control, 2, Read(link_control, 2) | PCIE_LINK_CONTROL_LINK_DISABLE);
  EXPECT_EQ(Read(link_status, 2) & (PCIE_LINK_STATUS_WIDTH_MASK | PCIE_LINK_STATUS_DLL_ACTIVE), 0u);
  EXPECT_NE(Read(Ecam(2, 0, 0, c + PCIE_SLOT_STATUS_OFFSET), 2) & PCIE_SLOT_STATUS_DLL_STATE_CHANGED, 0u);
  Write(link_control, 2, Read(link_control, 2) & ~PCIE_LINK_CONTROL_LINK_DISABLE);
  EXPECT_EQ(Read(link_status, 2) & (PCIE_LINK_STATUS_WIDTH_MASK | PCIE_LINK_STATUS_DLL_ACTIVE),
            uint64_t{4u << PCIE_LINK_STATUS_WIDTH_SHIFT | PCIE_LINK_STATUS_DLL_ACTIVE});
}

TEST_F(PciRoutingTest, PowerCycledSlotHoldsACardBackInItsPowerOnState) {
  const uint64_t slot_control = Ecam(2, 0, 0, PcieCap("02:00.0") + PCIE_SLOT_CONTROL_OFFSET);
  Write(Ecam(3, 0, 0, PCI_COMMAND_OFFSET), 2, 0x0000);
  Write(slot_control, 2, Read(slot_control, 2) | PCIE_SLOT_CONTROL_POWER_OFF);
  board_.machine().Clock().Advance(kHotPlugCommandUs);
  EXPECT_FALSE(Answers(3, 0));
  Write(slot_control, 2, Read(slot_control, 2) & ~PCIE_SLOT_CONTROL_POWER_OFF);
  ASSERT_TRUE(Answers(3, 0));
  EXPECT_EQ(Read(Ecam(3, 0, 0, PCI_COMMAND_OFFSET), 2), 0x0147u);
}

TEST_F(PciRoutingTest, SlotThatReportsCommandCompletedRefusesAnOverlappingCommand) {
  const uint16_t c = PcieCap("02:00.0");
  const uint64_t slot_control = Ecam(2, 0, 0, c + PCIE_SLOT_CONTROL_OFFSET);
  const uint64_t slot_status = Ecam(2, 0, 0, c + PCIE_SLOT_STATUS_OFFSET);
  EXPECT_EQ(Read(Ecam(2, 0, 0, c + PCIE_SLOT_CAPABILITIES_OFFSET), 4) & PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED, 0u);
  Write(slot_control, 2, 0x0100);
  EXPECT_EQ(Read(slot_status, 2) & PCIE_SLOT_STATUS_COMMAND_COMPLETED, 0u) << "still pending";
  board_.machine().Clock().Advance(kHotPlugCommandUs);
  EXPECT_NE(Read(slot_status, 2) & PCIE_SLOT_STATUS_COMMAND_COMPLETED, 0u);
  Write(slot_status, 2, PCIE_SLOT_STATUS_COMMAND_COMPLETED);
  Write(slot_control, 2, 0x0300);
  EXPECT_TRUE(board_.machine().Errors().Entries().empty()) << "each command waited for";

  Write(slot_control, 2, 0x0100);  // while 0x0300 is pending
  ASSERT_EQ(board_.machine().Errors().Entries().size(), 1u);
  EXPECT_THAT(board_.machine().Errors().Entries()[0].message,
              ::testing::HasSubstr("Slot Control of 0000:02:00.0 written while its previous hot-plug command"));
  board_.ExpectSimulatorErrors();
}

TEST(PciPortModel, PresenceIsHardwiredOnPortsWithoutASlotAndAStuckLinkShowsItsOldWidth) {
  SimulatedBoard board(R"({"name": "ports", "pci": {"devices": [
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "link_width": 8, "link_up": false},
    {"bdf": "01:00.0", "kind": "endpoint", "pcie": true},
    {"bdf": "00:1d.0", "kind": "root-port", "secondary": 2, "bridge_control": "0x0004"}]}})",
                       SimulatedBoard::Driver::NotStarted);
  const uint16_t c = *FindCapability(board.Function("00:1c.0"), PCI_CAPABILITY_ID_PCI_EXPRESS);
  EXPECT_EQ(board.Read("00:1c.0", c + PCIE_SLOT_STATUS_OFFSET, 2), PCIE_SLOT_STATUS_PRESENCE);
  EXPECT_EQ(board.Read("00:1c.0", c + PCIE_LINK_STATUS_OFFSET, 2) & (PCIE_LINK_STATUS_WIDTH_MASK | PCIE_LINK_STATUS_DLL_ACTIVE),
            8u << PCIE_LINK_STATUS_WIDTH_SHIFT);
  EXPECT_EQ(board.machine().Memory().Read(Ecam(1, 0, 0, 0), 4), 0xFFFFFFFFu) << "the link is down";
  EXPECT_EQ(board.Read("00:1d.0", PCI_BRIDGE_CONTROL_OFFSET, 2), 0x0004u);
}

TEST(PciBridgeModel, MisprogrammedBridgeForwardsNothingAndResetAtPowerOnHoldsTheBusBelow) {
  SimulatedBoard board(R"({"name": "bridges", "pci": {"devices": [
    {"bdf": "00:1b.0", "kind": "root-port", "secondary": 1, "subordinate": 1, "misprogrammed": true},
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1},
    {"bdf": "01:00.0", "kind": "endpoint", "pcie": true},
    {"bdf": "00:1d.0", "kind": "root-port", "secondary": 2, "subordinate": 2, "bridge_control": "0x0040"},
    {"bdf": "02:00.0", "kind": "endpoint", "pcie": true}]}})",
                       SimulatedBoard::Driver::NotStarted);
  PhysicalAddressSpace& memory = board.machine().Memory();
  EXPECT_EQ(memory.Read(Ecam(1, 0, 0, 0), 4), 0x00008086u) << "the misprogrammed bridge before it claims nothing";
  EXPECT_EQ(memory.Read(Ecam(2, 0, 0, 0), 4), 0xFFFFFFFFu) << "held in reset from power-on";
  memory.Write(Ecam(0, 0x1D, 0, PCI_BRIDGE_CONTROL_OFFSET), 2, 0);
  EXPECT_EQ(memory.Read(Ecam(2, 0, 0, 0), 4), 0x00008086u);
}

TEST(PciPortModel, DumpedRootPortKeepsItsErrorControlRegisterWritable) {
  SimulatedBoard described(R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port"}]}})",
                           SimulatedBoard::Driver::NotStarted);
  PciFunction dumped;
  for (uint16_t offset = 0; offset < PciFunction::kConfigSize; ++offset) {
    dumped.Set(offset, 1, described.Function("00:1c.0").Bytes()[offset]);
  }
  DefineRegistersFromContents(dumped);
  dumped.Set(IIO_ERROR_CONTROL_OFFSET, 4, 0x0F);
  dumped.Write(IIO_ERROR_CONTROL_OFFSET, 4, 0x01);
  EXPECT_EQ(dumped.Read(IIO_ERROR_CONTROL_OFFSET, 4), 0x01u);
}

}  // namespace
}  // namespace sim
