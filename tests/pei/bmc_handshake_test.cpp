#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

// A board whose PEI core holds the IPMI transport PPI (unless told not to); the handshake's
// messages are what the BMC logged.
class HandshakeBoard : public SimulatedBoard {
 public:
  explicit HandshakeBoard(const std::string& extra, bool transport = true)
      : SimulatedBoard(R"({"name": "handshake")" + extra + "}", Driver::NotStarted) {
    BoardHooksPeiResetState();
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gIpmiTransportPpiGuid,
                   machine().Ipmi().Ppi()};
    if (transport) machine().Pei().InstallPpi(&descriptor_);
  }
  EFI_STATUS Run() {
    return OnIpmiTransportReady(const_cast<EFI_PEI_SERVICES**>(machine().Pei().Services()), nullptr, nullptr);
  }
  // "DF 00", "0D 62 00 0F 26", "C2 51 00 01 00", ...: the data of each message, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const BmcMessage& message : const_cast<HandshakeBoard*>(this)->machine().Bmc().Log()) {
      EXPECT_EQ(message.phase, FirmwarePhase::Pei);
      std::string text;
      for (uint8_t byte : message.data) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
      }
      messages.push_back(text);
    }
    return messages;
  }

 private:
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
};

const std::string kMark = "DF 00";
const std::string kWrite = "C2 51 00 01 00";
const std::string kRead = "C3 51 00 00 00";

TEST(BmcHandshake, SetupByte17ChoosesTheRegisterValue) {
  struct Case {
    const char* setup;
    const char* i2c;
  };
  const Case cases[] = {
      {R"(, "setup": {"bytes": {"17": 0}})", "0D 62 00 0F 26"},
      {R"(, "setup": {"bytes": {"17": 1}})", "0D 62 00 0F 00"},
      {R"(, "setup": {"bytes": {"17": 255}})", "0D 62 00 0F 00"},
      {R"(, "setup": null)", "0D 62 00 0F 26"},
      {R"(, "setup": {"size": 342, "bytes": {"17": 1}})", "0D 62 00 0F 26"},  // too large to read: as 0
  };
  for (const Case& c : cases) {
    HandshakeBoard board(c.setup);
    EXPECT_EQ(board.Run(), EFI_SUCCESS) << c.setup;
    EXPECT_EQ(board.Messages(), (std::vector<std::string>{kMark, c.i2c, kWrite, kRead})) << c.setup;
  }
}

TEST(BmcHandshake, MessageCountsFollowRetriesAndConfirmation) {
  struct Case {
    const char* bmc;
    size_t i2c_writes;
    size_t item_messages;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {R"({"i2c_write_failures": 4})", 5, 2, EFI_SUCCESS},
      {R"({"i2c_write_failures": 5})", 5, 2, EFI_SUCCESS},
      {R"({"i2c_write_failures": 9})", 5, 2, EFI_SUCCESS},
      {R"({"item_0x51": {"confirm_after_reads": 3}})", 1, 6, EFI_SUCCESS},
      {R"({"item_0x51": {"confirm_after_reads": null}})", 1, 32, EFI_SUCCESS},  // never confirmed
      {R"({"fail_every_command": true})", 5, 16, EFI_DEVICE_ERROR},            // every write fails: no read-back
  };
  for (const Case& c : cases) {
    HandshakeBoard board(std::string(R"(, "bmc": )") + c.bmc);
    EXPECT_EQ(board.Run(), c.status) << c.bmc;
    const std::vector<std::string> messages = board.Messages();
    ASSERT_EQ(messages.size(), 1 + c.i2c_writes + c.item_messages) << c.bmc;
    EXPECT_EQ(messages[0], kMark);
    for (size_t index = 1; index <= c.i2c_writes; ++index) EXPECT_EQ(messages[index].substr(0, 2), "0D") << c.bmc;
    for (size_t index = 1 + c.i2c_writes; index < messages.size(); ++index) {
      EXPECT_TRUE(messages[index] == kWrite || messages[index] == kRead) << c.bmc;
    }
  }
}

TEST(BmcHandshake, WithoutTheTransportNothingIsSent) {
  HandshakeBoard board("", /*transport=*/false);
  EXPECT_EQ(board.Run(), EFI_NOT_FOUND);
  EXPECT_TRUE(board.Messages().empty());
  EXPECT_EQ(WriteAndConfirmBmcItem(), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace sim::testing
