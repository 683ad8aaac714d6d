// The ready-to-boot sequence: the BMC told, half a second, the PCIe walk, the switch port table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "boot/ebda_tables_view.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using testing::SimulatedBoard;

constexpr uint64_t kEcamStart = 0x80000000;
constexpr uint64_t kEcamEnd = kEcamStart + (256ULL << 20);

std::string Board(bool bmc_present, bool bmc_fails, const std::string& bmc_script) {
  return std::string(R"({"name": "ready to boot", "bmc": {"present": )") + (bmc_present ? "true" : "false") +
         R"(, "fail_every_command": )" + (bmc_fails ? "true" : "false") + bmc_script + R"(},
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
  void Boot(bool bmc_present, unsigned signals, bool bmc_fails = false) {
    Prepare(bmc_present, bmc_fails);
    Signal(signals);
  }
  void Prepare(bool bmc_present, bool bmc_fails = false) {
    board_ = std::make_unique<SimulatedBoard>(Board(bmc_present, bmc_fails, bmc_script_));
    Machine& machine = board_->machine();
    machine.Trace().Enable(true);
    machine.Bmc().SetObserver([this, &machine](const BmcMessage& message) {
      trace_length_at_message_.push_back(machine.Trace().Entries().size());
      if (on_message_) on_message_(message);
    });
    machine.Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, machine.LegacyBiosExt().Protocol());
  }
  void Signal(unsigned signals) {
    for (unsigned signal = 0; signal < signals; ++signal) {
      board_->machine().Uefi().SignalEventGroup(gEfiEventReadyToBootGuid);
    }
  }

  // Index in the trace of the first and last access that satisfies `matches`.
  template <typename Predicate>
  std::pair<size_t, size_t> Span(Predicate matches) {
    const auto& trace = board_->machine().Trace().Entries();
    size_t first = trace.size(), last = 0;
    for (size_t index = 0; index < trace.size(); ++index) {
      if (!matches(trace[index])) continue;
      first = std::min(first, index);
      last = index;
    }
    return {first, last};
  }

  std::function<void(const BmcMessage&)> on_message_;
  std::string bmc_script_;  // more of the board's "bmc" object, from its first comma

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

// A second IPMI transport that only records what it is asked to send.
std::vector<std::vector<uint8_t>> gReplacementSent;

EFI_STATUS EFIAPI ReplacementSendCommand(IPMI_TRANSPORT*, UINT8, UINT8, UINT8, const UINT8* request, UINT8 request_size,
                                         UINT8*, UINT8* response_size) {
  gReplacementSent.emplace_back(request, request + request_size);
  *response_size = 0;
  return EFI_SUCCESS;
}

TEST_F(ReadyToBootTest, TransportIsLookedUpAfreshForTheSecondMessage) {
  gReplacementSent.clear();
  IPMI_TRANSPORT replacement{1, 0, ReplacementSendCommand};
  Prepare(true);
  Machine& machine = board_->machine();
  EFI_HANDLE transport_handle = nullptr;
  for (const ProtocolInstallation& installation : machine.Uefi().Installations()) {
    if (installation.protocol == gIpmiTransportProtocolGuid) transport_handle = installation.handle;
  }
  ASSERT_NE(transport_handle, nullptr);
  bool replaced = false;
  on_message_ = [&](const BmcMessage&) {
    // The IPMI driver is replaced while the driver waits between its two messages.
    if (replaced) return;
    replaced = true;
    EXPECT_EQ(machine.Uefi().ReinstallProtocolInterface(transport_handle, &gIpmiTransportProtocolGuid,
                                                        machine.Ipmi().Protocol(), &replacement),
              EFI_SUCCESS);
  };
  Signal(1);
  EXPECT_EQ(machine.Bmc().Log().size(), 1u) << "the old transport got only the first message";
  EXPECT_THAT(gReplacementSent, ElementsAre(std::vector<uint8_t>{0xDF, 0x01}));
}

TEST_F(ReadyToBootTest, BmcThatFailsEveryCommandStopsNothing) {
  Boot(true, 1, true);
  Machine& machine = board_->machine();
  ASSERT_EQ(machine.Bmc().Log().size(), 2u);
  EXPECT_EQ(machine.Bmc().Log()[1].data, (std::vector<uint8_t>{0xDF, 0x01}));
  EXPECT_EQ(board_->Read("17:00.0", 0x04, 2), 0x0007u) << "walked";
  ASSERT_TRUE(ReadEbda(machine).switch_port_table.has_value());
  EXPECT_TRUE(ReadEbda(machine).switch_port_table->checksum_ok);
}

// Answers too long for the 32-byte buffer: each message still offers exactly the buffer, the second
// included, and the sequence goes on.
TEST_F(ReadyToBootTest, OverlongAnswersOfferNoMoreThanTheBufferAndStopNothing) {
  std::string too_long = "01";
  for (unsigned index = 1; index < 251; ++index) too_long += " 01";
  bmc_script_ = R"(, "item_0x51": {"write_answers": [{"data": ")" + too_long + R"("}]}, "phase_mark_answers": [{"data": ")" +
                too_long.substr(0, 33 * 3 - 1) + R"("}])";
  Boot(true, 1);
  Machine& machine = board_->machine();
  ASSERT_EQ(machine.Bmc().Log().size(), 2u);
  for (const BmcMessage& message : machine.Bmc().Log()) EXPECT_EQ(message.response_capacity, 32u);
  EXPECT_EQ(machine.Bmc().Log()[0].response.size(), 251u);
  EXPECT_EQ(machine.Bmc().Log()[1].response.size(), 33u);
  EXPECT_EQ(board_->Read("17:00.0", 0x04, 2), 0x0007u) << "walked";
  ASSERT_TRUE(ReadEbda(machine).switch_port_table.has_value());
}

TEST_F(ReadyToBootTest, TableIsWrittenAfterTheWalkWhereTheEbdaIsThen) {
  Prepare(true);
  Machine& machine = board_->machine();
  // Another module reserves EBDA space after the driver did: the EBDA moves down, offsets stay.
  UINT32 address = 0, offset = 0;
  LEGACY_BIOS_EXT_PROTOCOL* legacy = machine.LegacyBiosExt().Protocol();
  ASSERT_EQ(legacy->ReserveEbdaArea(legacy, 3, &address, &offset), EFI_SUCCESS);
  Signal(1);

  const EbdaView ebda = ReadEbda(machine);
  ASSERT_TRUE(ebda.switch_port_table.has_value());
  EXPECT_EQ(ebda.switch_port_table->offset, gBoardHooksDxe.SwitchPortTableOffset);
  EXPECT_TRUE(ebda.switch_port_table->checksum_ok);
  EXPECT_EQ(machine.Unclaimed().Total(), 0u);

  const uint64_t table = ebda.switch_port_table->address;
  const auto walk = Span([](const Access& access) { return IsPciAccess(access) && access.kind == AccessKind::MemoryWrite; });
  const auto writes = Span([table](const Access& access) {
    return access.kind == AccessKind::MemoryWrite && access.address >= table && access.address < table + 66;
  });
  ASSERT_LT(writes.first, machine.Trace().Entries().size());
  EXPECT_LT(walk.second, writes.first) << "the table is written after the walk has finished";
  const auto segment_reads = Span([](const Access& access) { return access.address == EBDA_SEGMENT_ADDRESS; });
  ASSERT_LT(segment_reads.first, machine.Trace().Entries().size());
  for (const Access& access : machine.Trace().Entries()) {
    if (access.address == EBDA_SEGMENT_ADDRESS) {
      EXPECT_EQ(access.width_bits, 16u) << "the EBDA segment is a word";
    }
  }
}

}  // namespace
}  // namespace sim
