// The ready-to-boot sequence: the BMC told, half a second, the PCIe walk, the switch port table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/ebda_tables_view.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using testing::SimulatedBoard;

constexpr uint64_t kEcamStart = 0x80000000;
constexpr uint64_t kEcamEnd = kEcamStart + (256ULL << 20);

std::string Board(bool bmc_present) {
  return std::string(R"({"name": "ready to boot", "bmc": {"present": )") + (bmc_present ? "true" : "false") + R"(},
    "iio": {"sockets": [{"present": true, "stack_bus": "0x17"}]},
    "pci": {"devices": [
      {"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x1A"},
      {"bdf": "18:00.0", "kind": "switch-upstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x19", "subordinate": "0x1A"},
      {"bdf": "19:00.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x1A",
       "subordinate": "0x1A", "link_width": 0, "slot": {"presence": false}}]}})";
}

bool IsPciAccess(const Access& access) { return access.address >= kEcamStart && access.address < kEcamEnd; }

class ReadyToBootTest : public ::testing::Test {
 protected:
  void Boot(bool bmc_present, unsigned signals) {
    board_ = std::make_unique<SimulatedBoard>(Board(bmc_present));
    Machine& machine = board_->machine();
    machine.Trace().Enable(true);
    machine.Bmc().SetObserver([this, &machine](const BmcMessage&) {
      trace_length_at_message_.push_back(machine.Trace().Entries().size());
    });
    machine.Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, machine.LegacyBiosExt().Protocol());
    for (unsigned signal = 0; signal < signals; ++signal) machine.Uefi().SignalEventGroup(gEfiEventReadyToBootGuid);
  }

  std::unique_ptr<SimulatedBoard> board_;
  std::vector<size_t> trace_length_at_message_;
};

TEST_F(ReadyToBootTest, TellsTheBmcTwiceHalfASecondApartBeforeTouchingPci) {
  Boot(true, 1);
  Machine& machine = board_->machine();
  const auto& log = machine.Bmc().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(FormatBmcMessage(log[0]), "dxe 0us netfn=0x30 cmd=0x70 data=[C2 51 00 00 00] completion=0x00 capacity=32");
  EXPECT_EQ(FormatBmcMessage(log[1]), "dxe 500000us netfn=0x30 cmd=0x70 data=[DF 01] completion=0x00 capacity=32");
  EXPECT_GE(log[1].time_us - log[0].time_us, 500000u);

  const auto& trace = machine.Trace().Entries();
  const auto first_pci = std::find_if(trace.begin(), trace.end(), IsPciAccess);
  ASSERT_NE(first_pci, trace.end()) << "the walk touched PCI configuration space";
  for (size_t length : trace_length_at_message_) {
    EXPECT_LE(length, static_cast<size_t>(first_pci - trace.begin())) << "a message went out after a PCI access";
  }
  ASSERT_TRUE(ReadEbda(machine).switch_port_table.has_value());
  EXPECT_EQ(ReadEbda(machine).switch_port_table->count, 24u);
}

TEST_F(ReadyToBootTest, WithoutTheTransportTheWaitTheWalkAndTheTableStillHappen) {
  Boot(false, 1);
  Machine& machine = board_->machine();
  EXPECT_TRUE(machine.Bmc().Log().empty());
  EXPECT_GE(machine.Clock().NowMicroseconds(), 500000u);
  EXPECT_EQ(board_->Read("17:00.0", 0x04, 2), 0x0007u) << "walked";
  ASSERT_TRUE(ReadEbda(machine).switch_port_table.has_value());
  EXPECT_TRUE(ReadEbda(machine).switch_port_table->checksum_ok);
}

TEST_F(ReadyToBootTest, SecondSignalRunsNothing) {
  Boot(true, 2);
  Machine& machine = board_->machine();
  EXPECT_EQ(machine.Bmc().Log().size(), 2u);
  EXPECT_EQ(machine.Clock().NowMicroseconds(), 500000u);
  const uint64_t table = EbdaAddress(gBoardHooksDxe.SwitchPortTableOffset);
  size_t signature_writes = 0;
  for (const Access& access : machine.Trace().Entries()) {
    signature_writes += access.kind == AccessKind::MemoryWrite && access.address == table;
  }
  EXPECT_EQ(signature_writes, 1u) << "the table is written once";
}

}  // namespace
}  // namespace sim
