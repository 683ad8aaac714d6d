// The DXE driver's send path to the BMC.
#include <gtest/gtest.h>

#include "support/simulated_dxe.h"

namespace sim {
namespace {

class DxeBmcChannelTest : public testing::SimulatedDxe {
 protected:
  EFI_STATUS Send(const BMC_MESSAGE& message, UINT8& length) {
    UINT8 response[BMC_RESPONSE_CAPACITY] = {};
    length = BMC_RESPONSE_CAPACITY;
    return SendBmcMessage(&message, response, &length);
  }
};

TEST_F(DxeBmcChannelTest, SendsTheMessageBytesWithLunZeroInTheDxePhase) {
  InstallIpmiTransport();
  StartDriver();
  UINT8 length = 0;
  EXPECT_EQ(Send(gBmcItem51WriteZero, length), EFI_SUCCESS);
  EXPECT_EQ(length, 0u) << "the transport reports the response's length";
  EXPECT_EQ(Send(gBmcPhaseMarkReadyToBoot, length), EFI_SUCCESS);
  const auto& log = machine_.Bmc().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(FormatBmcMessage(log[0]), "dxe 0us netfn=0x30 cmd=0x70 data=[C2 51 00 00 00] completion=0x00 capacity=32");
  EXPECT_EQ(FormatBmcMessage(log[1]), "dxe 0us netfn=0x30 cmd=0x70 data=[DF 01] completion=0x00 capacity=32");
  EXPECT_EQ(log[0].lun, 0u);
}

TEST_F(DxeBmcChannelTest, WithoutTheTransportNothingIsSent) {
  StartDriver();
  UINT8 length = 0;
  EXPECT_EQ(Send(gBmcPhaseMarkReadyToBoot, length), EFI_NOT_FOUND);
  EXPECT_TRUE(machine_.Bmc().Log().empty());
  InstallIpmiTransport();
  EXPECT_EQ(Send(gBmcPhaseMarkReadyToBoot, length), EFI_SUCCESS) << "looked up afresh for every message";
}

TEST_F(DxeBmcChannelTest, BmcErrorsComeBackAsTheTransportsStatus) {
  InstallIpmiTransport();
  machine_.Bmc().SetScript({.fail_every_command = true, .external = {}});
  StartDriver();
  UINT8 length = 0;
  EXPECT_EQ(Send(gBmcPhaseMarkReadyToBoot, length), EFI_DEVICE_ERROR);
}

}  // namespace
}  // namespace sim
