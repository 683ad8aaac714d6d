#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_guids.h"
#include "bmc_messages.h"
#include "board_hooks_pei.h"
#include "ipmi_transport.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

// A board whose PEI core holds the IPMI transport PPI (unless told not to); the handshake's
// messages are what the BMC logged.
class HandshakeBoard : public SimulatedBoard {
 public:
  explicit HandshakeBoard(const std::string& extra, bool transport = true, IPMI_TRANSPORT* other_transport = nullptr)
      : SimulatedBoard(R"({"name": "handshake")" + extra + "}", Driver::NotStarted) {
    BoardHooksPeiResetState();
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gIpmiTransportPpiGuid,
                   other_transport != nullptr ? other_transport : machine().Ipmi().Ppi()};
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

std::string Answer(unsigned bytes, const char* completion = "0") {
  std::string data;
  for (unsigned index = 0; index < bytes; ++index) data += index == 0 ? "01" : " 01";
  return std::string(R"({"completion": )") + completion + R"(, "data": ")" + data + R"("})";
}

// The response length is set once before the I2C write's attempts: each retry passes on what the
// failed attempt before left in it (no data: 0; a short error answer: its length), but never more
// than the 32-byte buffer: an answer too long for it leaves the length it needed, and is a failed
// attempt however often it comes. Every other message offers the whole buffer.
TEST(BmcHandshake, I2cRetriesPassTheLengthTheAttemptBeforeLeftUpToTheBuffer) {
  const std::string too_long_33 = Answer(33), too_long_251 = Answer(251);
  struct Case {
    std::string bmc;
    std::vector<unsigned> capacities;  // mark, the I2C attempts, item write, read-back
  };
  const Case cases[] = {
      {R"("i2c_write_failures": 2)", {32, 32, 0, 0, 32, 32}},
      {R"("i2c_write_answers": [)" + Answer(10, R"("0x83")") + "]", {32, 32, 10, 32, 32}},
      {R"("i2c_write_answers": [)" + too_long_33 + "]", {32, 32, 32, 32, 32}},
      {R"("i2c_write_answers": [)" + too_long_251 + ", " + Answer(3, R"("0x83")") + "]", {32, 32, 32, 3, 32, 32}},
      {R"("i2c_write_answers": [)" + too_long_33 + ", " + too_long_251 + ", " + too_long_33 + ", " + too_long_251 + ", " +
           too_long_33 + "]",
       {32, 32, 32, 32, 32, 32, 32, 32}},
  };
  for (const Case& c : cases) {
    HandshakeBoard board(R"(, "bmc": {)" + c.bmc + "}");
    FillStackBelow(0xA5);
    EXPECT_EQ(board.Run(), EFI_SUCCESS) << c.bmc;
    std::vector<unsigned> capacities;
    for (const BmcMessage& message : board.machine().Bmc().Log()) capacities.push_back(message.response_capacity);
    EXPECT_EQ(capacities, c.capacities) << c.bmc;
  }
}

// Answers longer than the buffer to the item's write and read-back are failed passes: nothing of
// them is delivered, so the read-back confirms only once an answer fits.
TEST(BmcHandshake, OverlongItemAnswersAreFailedPasses) {
  HandshakeBoard board(R"(, "bmc": {"item_0x51": {"write_answers": [)" + Answer(251) + R"(], "read_back_answers": [)" +
                       Answer(33) + "]}}");
  EXPECT_EQ(board.Run(), EFI_SUCCESS);
  // write (too long), then write, read-back (too long), then write, read-back (1): confirmed.
  EXPECT_EQ(board.Messages().size(), 2u + 5u);
  for (const BmcMessage& message : board.machine().Bmc().Log()) EXPECT_EQ(message.response_capacity, 32u);
}

// A transport that says it succeeded with an answer longer than the buffer (it fills what it was
// offered and reports the whole length): no such answer counts, so every I2C attempt and every pass
// fails, and no attempt offers more than the buffer.
struct OverlongAnswerTransport {
  IPMI_TRANSPORT record{};
  std::vector<unsigned> capacities;
  static EFI_STATUS EFIAPI Send(IPMI_TRANSPORT* self, UINT8, UINT8, UINT8, const UINT8*, UINT8, UINT8* response,
                                UINT8* response_length) {
    auto* transport = reinterpret_cast<OverlongAnswerTransport*>(self);
    transport->capacities.push_back(*response_length);
    for (unsigned index = 0; index < *response_length; ++index) response[index] = BMC_ITEM_CONFIRMED;
    *response_length = 40;
    return EFI_SUCCESS;
  }
};

TEST(BmcHandshake, AnAnswerSaidToBeLongerThanTheBufferIsAFailedSend) {
  OverlongAnswerTransport transport;
  transport.record.SendCommand = OverlongAnswerTransport::Send;
  HandshakeBoard board("", /*transport=*/true, &transport.record);
  EXPECT_EQ(board.Run(), EFI_SUCCESS);
  // The mark, five I2C attempts, sixteen item writes and never a read-back.
  EXPECT_EQ(transport.capacities, std::vector<unsigned>(1 + 5 + 16, 32));
}

TEST(BmcHandshake, WithoutTheTransportNothingIsSent) {
  HandshakeBoard board("", /*transport=*/false);
  EXPECT_EQ(board.Run(), EFI_NOT_FOUND);
  EXPECT_TRUE(board.Messages().empty());
  EXPECT_EQ(WriteAndConfirmBmcItem(), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace sim::testing
