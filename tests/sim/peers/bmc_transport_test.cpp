// Contract tests of the IPMI transport and the scripted BMC behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "bmc_messages.h"
#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// What one command gave back on both levels: the transport's own status and the completion code
// from the BMC. The response holds just the bytes delivered, not the whole buffer.
struct Exchange {
  EFI_STATUS status;
  uint8_t completion;
  std::vector<uint8_t> response;
};

class BmcTransportTest : public ::testing::Test {
 protected:
  // running_ refers to machine_ and so must be declared after it: it is then built later and
  // destroyed earlier.
  BmcTransportTest() : running_(machine_) {}

  Exchange Send(IPMI_TRANSPORT* transport, const BMC_MESSAGE& message) {
    uint8_t response[BMC_RESPONSE_CAPACITY] = {};
    // The length goes in as the buffer's capacity and comes back as the size of the response, so
    // it has to be set anew for every command.
    uint8_t length = BMC_RESPONSE_CAPACITY;
    const EFI_STATUS status = transport->SendCommand(transport, message.NetFunction, BMC_LUN, message.Command,
                                                     message.Data, message.Length, response, &length);
    // The completion code is kept in the transport, not returned by the call, so it is copied
    // before another command can replace it.
    return {status, transport->CompletionCode, {response, response + length}};
  }
  // The Protocol is the DXE way in and the Ppi the PEI one. Both lead to the same BMC, whose log
  // tells them apart.
  Exchange SendDxe(const BMC_MESSAGE& message) { return Send(machine_.Ipmi().Protocol(), message); }

  Machine machine_;
  ActiveMachine running_;
};

TEST_F(BmcTransportTest, BmcLogsEveryMessageWithPhaseTimeAndData) {
  machine_.Clock().Advance(1500);
  EXPECT_EQ(Send(machine_.Ipmi().Ppi(), gBmcPhaseMarkEarly).status, EFI_SUCCESS);
  machine_.Clock().Advance(500000);
  EXPECT_EQ(SendDxe(gBmcPhaseMarkReadyToBoot).status, EFI_SUCCESS);
  const auto& log = machine_.Bmc().Log();
  ASSERT_EQ(log.size(), 2u);
  // The stamp is the machine's clock at the time of sending: 1500, then 1500 + 500000 = 501500.
  // The capacity is the length the caller passed in, here the helper's full buffer.
  EXPECT_EQ(FormatBmcMessage(log[0]), "pei 1500us netfn=0x30 cmd=0x70 data=[DF 00] completion=0x00 capacity=32");
  EXPECT_EQ(FormatBmcMessage(log[1]), "dxe 501500us netfn=0x30 cmd=0x70 data=[DF 01] completion=0x00 capacity=32");
  EXPECT_EQ(machine_.Bmc().LastPhaseMark(), BMC_PHASE_READY_TO_BOOT);
}

TEST_F(BmcTransportTest, UnknownCommandGetsC1AndTheTransportReportsAnError) {
  // A well-formed message without data that the model does not know, so the refusal comes from the
  // BMC and not from the transport's argument checks. That is why it appears in the log.
  const BMC_MESSAGE get_self_test = {IPMI_NETFN_APP, 0x04, 0, {}};
  const Exchange exchange = SendDxe(get_self_test);
  EXPECT_EQ(exchange.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(exchange.completion, kCompletionInvalidCommand);
  EXPECT_EQ(machine_.Bmc().Log().back().completion, kCompletionInvalidCommand);
}

TEST_F(BmcTransportTest, Item51IsConfirmedFromTheScriptedReadBackOn) {
  struct Case {
    // Number of the first read-back that returns 1 after the item was written. With 3, reads one
    // and two still give 0; without a value the item is never confirmed.
    std::optional<unsigned> confirm_after;
    std::vector<uint8_t> read_back_bytes;  // response byte 0 of four read-backs
  };
  const Case cases[] = {{1, {1, 1, 1, 1}}, {3, {0, 0, 1, 1}}, {std::nullopt, {0, 0, 0, 0}}};
  for (const Case& test : cases) {
    // Each case gets its own machine, so read-backs made in one case cannot count towards the
    // next.
    Machine machine;
    ActiveMachine running(machine);
    machine.Bmc().SetScript({.present = true, .item51_confirm_after_reads = test.confirm_after, .external = {}});
    IPMI_TRANSPORT* transport = machine.Ipmi().Ppi();
    ASSERT_EQ(Send(transport, gBmcItem51WriteOne).status, EFI_SUCCESS);
    std::vector<uint8_t> seen;
    for (int read = 0; read < 4; ++read) {
      const Exchange exchange = Send(transport, gBmcItem51ReadBack);
      ASSERT_EQ(exchange.status, EFI_SUCCESS);
      ASSERT_EQ(exchange.response.size(), 1u);
      seen.push_back(exchange.response[0]);
    }
    EXPECT_EQ(seen, test.read_back_bytes) << "confirm after " << test.confirm_after.value_or(0);
  }
}

TEST_F(BmcTransportTest, ItemWriteOfZeroIsReadBackAsZero) {
  // Writing 1 first makes the zero meaningful: it must come from the second write and not from an
  // item that was never set.
  EXPECT_EQ(SendDxe(gBmcItem51WriteOne).status, EFI_SUCCESS);
  EXPECT_EQ(SendDxe(gBmcItem51WriteZero).status, EFI_SUCCESS);
  EXPECT_EQ(SendDxe(gBmcItem51ReadBack).response, std::vector<uint8_t>{0});
  EXPECT_EQ(machine_.Bmc().Item(BMC_ITEM_0x51), 0);
}

TEST_F(BmcTransportTest, ScriptedI2cFailuresNakTheFirstWritesOnly) {
  machine_.Bmc().SetScript({.i2c_write_failures = 2, .external = {}});
  // The shared message is copied because its value byte is changed below; other tests use the
  // original.
  BMC_MESSAGE write = gBmcI2cRegisterWrite;
  write.Data[BMC_I2C_VALUE_INDEX] = BMC_I2C_VALUE_SETUP_OFF;
  std::vector<EFI_STATUS> statuses;
  for (int attempt = 0; attempt < 3; ++attempt) statuses.push_back(SendDxe(write).status);
  // The script's failures are used up one per write, so with two of them the third identical
  // attempt succeeds and its value reaches the register.
  EXPECT_THAT(statuses, ::testing::ElementsAre(EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_SUCCESS));
  EXPECT_EQ(machine_.Bmc().Log()[0].completion, kCompletionNakOnWrite);
  EXPECT_EQ(machine_.Bmc().PrivateBusRegister(BMC_PRIVATE_DEVICE, BMC_PRIVATE_REGISTER), BMC_I2C_VALUE_SETUP_OFF);
}

TEST_F(BmcTransportTest, BmcScriptedToFailEveryCommandFailsEvenKnownOnes) {
  machine_.Bmc().SetScript({.fail_every_command = true, .external = {}});
  for (const BMC_MESSAGE* message : {&gBmcPhaseMarkEarly, &gBmcItem51WriteOne, &gBmcItem51ReadBack}) {
    const Exchange exchange = SendDxe(*message);
    EXPECT_EQ(exchange.status, EFI_DEVICE_ERROR);
    EXPECT_EQ(exchange.completion, kCompletionUnspecified);
  }
  EXPECT_EQ(machine_.Bmc().Log().size(), 3u) << "failed commands are still received and logged";
  // The write of item 0x51 failed, so it must leave no trace: the item has no value, which is
  // different from holding 0.
  EXPECT_FALSE(machine_.Bmc().Item(BMC_ITEM_0x51).has_value());
}

TEST_F(BmcTransportTest, ResponseLargerThanTheBufferIsAnErrorAndTheLogKeepsEachCapacity) {
  ASSERT_EQ(SendDxe(gBmcItem51WriteOne).status, EFI_SUCCESS);
  IPMI_TRANSPORT* transport = machine_.Ipmi().Protocol();
  uint8_t response[2] = {0xAA, 0xAA};
  // A capacity of zero asks for more than fits, whatever the response. The call puts the needed
  // size, 1, into the length, and a second call with that size succeeds.
  uint8_t length = 0;
  EXPECT_EQ(transport->SendCommand(transport, BMC_NETFN_OEM, BMC_LUN, BMC_CMD_OEM, gBmcItem51ReadBack.Data, 5, response,
                                   &length),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 1u) << "the size the response needed";
  EXPECT_EQ(response[0], 0xAA) << "nothing is delivered";
  length = 1;
  EXPECT_EQ(transport->SendCommand(transport, BMC_NETFN_OEM, BMC_LUN, BMC_CMD_OEM, gBmcItem51ReadBack.Data, 5, response,
                                   &length),
            EFI_SUCCESS);
  EXPECT_EQ(response[0], 1u);
  std::vector<unsigned> capacities;
  for (const BmcMessage& message : machine_.Bmc().Log()) capacities.push_back(message.response_capacity);
  // The first entry is the helper's write. The attempt that ended in EFI_BUFFER_TOO_SMALL is
  // logged as well, since the BMC had already received the command.
  EXPECT_THAT(capacities, ::testing::ElementsAre(BMC_RESPONSE_CAPACITY, 0u, 1u));
}

TEST_F(BmcTransportTest, TransportRefusesBadArguments) {
  IPMI_TRANSPORT* transport = machine_.Ipmi().Protocol();
  uint8_t response[4];
  uint8_t length = sizeof response;
  // A LUN has two bits in IPMI, so 4 is the first value out of range.
  EXPECT_EQ(transport->SendCommand(transport, BMC_NETFN_OEM, 4, BMC_CMD_OEM, nullptr, 0, response, &length),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(transport->SendCommand(transport, BMC_NETFN_OEM, 0, BMC_CMD_OEM, nullptr, 0, response, nullptr),
            EFI_INVALID_PARAMETER);
  // The copy has the same contents and the same function pointer and differs only in its address.
  // The refusal therefore depends on which object is passed, not on what is in it.
  IPMI_TRANSPORT forged = *transport;
  EXPECT_EQ(forged.SendCommand(&forged, BMC_NETFN_OEM, 0, BMC_CMD_OEM, nullptr, 0, response, &length),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine_.Bmc().Log().empty());
  // Of the three refused calls just one leaves an error entry, and none reaches the BMC's log.
  EXPECT_EQ(machine_.Errors().Entries().size(), 1u);
}

}  // namespace
}  // namespace sim
