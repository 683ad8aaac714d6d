// OpenIPMI's VM serial codec, byte for byte: requests as ipmi_sim reads them, and its answers as it
// sent them to a probe (the captured stream below).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "peers/vm_serial_codec.h"

namespace sim::testing {
namespace {

using ::testing::ElementsAre;

TEST(VmSerialCodec, RequestsCarryAChecksumAndEscapeTheFramingBytes) {
  const std::vector<uint8_t> data = {0xA1, 0xAA, 0x01};
  // A0 C0 70 A1 AA 01 sum to 0x31C; the checksum 0xE4 brings them to 0 modulo 256.
  EXPECT_THAT(vm_serial::EncodeRequest(0xA0, 0x30, 0, 0x70, data),
              ElementsAre(0xAA, 0xB0, 0xC0, 0x70, 0xAA, 0xB1, 0xAA, 0xBA, 0x01, 0xE4, 0xA0));
  EXPECT_THAT(vm_serial::EncodeRequest(1, 0x06, 2, 0x01, {}), ElementsAre(0x01, 0x1A, 0x01, 0xE4, 0xA0));
}

TEST(VmSerialCodec, TheStreamSplitsIntoCommandsAndResponsesWhateverPiecesItArrivesIn) {
  // ipmi_sim's greeting (version 1, no attention) and its answers to Get Device ID and to an OEM command.
  const std::vector<uint8_t> stream = {0xFF, 0x01, 0xA1, 0x00, 0xA1, 0x01, 0x1C, 0x01, 0x00, 0x00, 0x03, 0x09,
                                       0x08, 0x02, 0x9F, 0x91, 0x12, 0x00, 0x02, 0x0F, 0x00, 0x00, 0x00, 0x00,
                                       0x79, 0xA0, 0x02, 0xC4, 0x70, 0xC1, 0x09, 0xA0};
  vm_serial::Decoder decoder;
  std::vector<vm_serial::Frame> frames;
  for (uint8_t byte : stream) {
    if (auto frame = decoder.Feed(byte)) frames.push_back(*frame);
  }
  EXPECT_FALSE(decoder.Partial());
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(frames[0].command);
  EXPECT_THAT(frames[0].bytes, ElementsAre(0xFF, 0x01));
  EXPECT_TRUE(frames[1].command);
  const auto device_id = vm_serial::ParseResponse(frames[2].bytes);
  ASSERT_TRUE(device_id);
  EXPECT_EQ(device_id->sequence, 1);
  EXPECT_EQ(device_id->netfn, 0x07);
  EXPECT_EQ(device_id->command, 0x01);
  EXPECT_EQ(device_id->completion, 0x00);
  EXPECT_EQ(device_id->data.size(), 15u);
  const auto oem = vm_serial::ParseResponse(frames[3].bytes);
  ASSERT_TRUE(oem);
  EXPECT_EQ(oem->netfn, 0x31);
  EXPECT_EQ(oem->completion, 0xC1);
  EXPECT_TRUE(oem->data.empty());
}

TEST(VmSerialCodec, EscapedBytesComeBackAndBrokenMessagesAreRefused) {
  vm_serial::Decoder decoder;
  std::optional<vm_serial::Frame> frame;
  // Sequence 5, netfn 0x31, command 0x70, completion 0, data A0 escaped; checksum 0x27.
  for (uint8_t byte : {0x05, 0xC4, 0x70, 0x00, 0xAA, 0xB0, 0x27, 0xA0}) frame = decoder.Feed(byte);
  ASSERT_TRUE(frame);
  const auto response = vm_serial::ParseResponse(frame->bytes);
  ASSERT_TRUE(response);
  EXPECT_THAT(response->data, ElementsAre(0xA0));

  const std::vector<uint8_t> wrong_checksum = {0x05, 0xC4, 0x70, 0x00, 0x00};
  EXPECT_FALSE(vm_serial::ParseResponse(wrong_checksum));
  const std::vector<uint8_t> too_short = {0x05, 0xC4, 0x37};
  EXPECT_FALSE(vm_serial::ParseResponse(too_short));
}

}  // namespace
}  // namespace sim::testing
