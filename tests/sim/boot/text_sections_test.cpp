// The BMC conversation as the text report tells it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boot/text_sections.h"

namespace sim::testing {
namespace {

using nlohmann::json;

json Message(const char* data, uint64_t completion = 0, const char* response = "") {
  return {{"function", "OnIpmiTransportReady"}, {"netfn", 0x30}, {"cmd", 0x70}, {"data", data},
          {"completion", completion}, {"response", response}, {"name", "OEM"}};
}

// Messages too short to name an item or a value are told as they are, not read past their end.
TEST(BmcMessagesOf, ShortItemCommandsAreToldAsTheyAre) {
  const json report = {{"time", {{"by_function", {{{"function", "OnIpmiTransportReady"}, {"phase", "PEI"}}}}}},
                       {"bmc", {{"messages", {Message("C2"), Message("C3 51", 0, "01"), Message("C2 51 00"),
                                              Message("C3 51", 0, "01"), Message("C2 51 00 01 00", 0xC0),
                                              Message("C3 51", 0xC0), Message("C2 51 00 01 00"), Message("C3 51", 0, "01")}}}}};
  EXPECT_THAT(BmcMessagesOf(report, "PEI"),
              ::testing::ElementsAre("OEM (30/70 [C2])", "OEM (30/70 [C3 51])", "OEM (30/70 [C2 51 00])", "OEM (30/70 [C3 51])",
                                     "item 0x51 = 1: 2 writes, confirmed; 2 answers 0xC0 "));
}

}  // namespace
}  // namespace sim::testing
