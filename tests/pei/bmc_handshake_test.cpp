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

// Fills a stretch of the stack below the caller with a pattern, so that a buffer a callee leaves
// uncleared holds it rather than whatever happened to be there.
[[gnu::noinline]] void FillStackBelow(uint8_t pattern) {
  volatile uint8_t area[16384];
  for (size_t index = 0; index < sizeof(area); ++index) area[index] = pattern;
}

// A Setup variable shorter than byte 17 reads as 0 there, not as what the stack held.
TEST(BmcHandshake, BytesBeyondAShortSetupVariableReadAsZero) {
  for (const char* setup : {R"(, "setup": {"size": 10})", R"(, "setup": {"size": 17, "bytes": {"16": 255}})"}) {
    HandshakeBoard board(setup);
    FillStackBelow(0xFF);
    EXPECT_EQ(board.Run(), EFI_SUCCESS) << setup;
    EXPECT_EQ(board.Messages().at(1), "0D 62 00 0F 26") << setup;
  }
}

// Only a read-back that brings byte 0 = 1 confirms: an empty answer does not, whatever the shared
// response buffer still holds from the answer before (here a busy BMC's "01").
TEST(BmcHandshake, OnlyAReadBackWithData1Confirms) {
  struct Case {
    const char* answers;
    size_t item_messages;
  };
  const Case cases[] = {
      {R"([{"completion": "0xC0", "data": "01"}, {"data": ""}])", 6},  // busy, empty, then the BMC's own 1
      {R"([{"data": "01 00 00"}])", 2},                                  // longer answers still confirm by byte 0
      {R"([{"data": "00 01"}, {"data": "02"}])", 6},
      {R"([{"completion": "0xC1"}, {"completion": "0xFF", "data": "01"}])", 6},
      {R"([{"data": "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}])",
       4},  // 33 bytes do not fit the 32-byte buffer: not delivered
  };
  for (const Case& c : cases) {
    HandshakeBoard board(std::string(R"(, "bmc": {"item_0x51": {"read_back_answers": )") + c.answers + "}}");
    EXPECT_EQ(board.Run(), EFI_SUCCESS) << c.answers;
    EXPECT_EQ(board.Messages().size(), 2 + c.item_messages) << c.answers;
  }
}

// The response length is set once before the I2C write's attempts: each retry passes on what the
// failed attempt before left in it (no data: 0), while every other message offers the whole buffer.
TEST(BmcHandshake, I2cRetriesPassTheLengthTheAttemptBeforeLeft) {
  HandshakeBoard board(R"(, "bmc": {"i2c_write_failures": 2})");
  board.Run();
  std::vector<unsigned> capacities;
  for (const BmcMessage& message : board.machine().Bmc().Log()) capacities.push_back(message.response_capacity);
  EXPECT_EQ(capacities, (std::vector<unsigned>{32, 32, 0, 0, 32, 32})) << "mark, three I2C attempts, item write, read-back";
}

TEST(BmcHandshake, WithoutTheTransportNothingIsSent) {
  HandshakeBoard board("", /*transport=*/false);
  EXPECT_EQ(board.Run(), EFI_NOT_FOUND);
  EXPECT_TRUE(board.Messages().empty());
  EXPECT_EQ(WriteAndConfirmBmcItem(), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace sim::testing
