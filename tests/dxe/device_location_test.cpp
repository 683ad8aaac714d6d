// Board device locations, configuration addresses and the PCI Express capability search.
#include <gtest/gtest.h>

#include "pci_registers.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

std::string BoardWithSocketBus(const char* token9) {
  return std::string(R"({"name": "locations", "tokens": {"9": ")") + token9 + R"("}})";
}

TEST(ResolveDeviceLocation, TurnsLocationsIntoRoutingIds) {
  struct Case {
    const char* token9;
    UINT32 location;
    UINT16 routing_id;
  };
  const Case cases[] = {
      {"00 17 3A 5D 80 85 00 00", 0x110000, 0x1700},
      {"00 17 3A 5D 80 85 00 00", 0x110208, 0x1908},
      {"00 17 3A 5D 80 85 00 00", 0x150000, 0x8500},
      {"00 17 3A 5D 80 85 02 01", 0x110000, 0x5D10},  // remapped to byte 3, device 0 and 2 swap
      {"00 17 3A 5D 80 85 02 01", 0x110010, 0x5D00},
      {"00 17 3A 5D 80 85 02 01", 0x110008, 0x5D18},
      {"00 17 3A 5D 80 85 02 01", 0x110018, 0x5D08},
      {"00 17 3A 5D 80 85 02 01", 0x110001, 0x5D01},  // function 1 is not swapped
      {"00 17 3A 5D 80 85 02 01", 0x120000, 0x3A00},  // stack 2 ignores the flag
      {"00 17 3A 5D 80 85 04 01", 0x110000, 0x5D00},  // selector 4: remapped, not swapped
      {"00 17 3A 5D 80 85 00 00", 0xE0, 0x00E0},      // absolute
      {"00 17 3A 5D 80 85 00 00", 0x160000, 0x0000},  // stack 6: absolute
      {"00 17 3A 5D 80 85 00 00", 0x88888888, 0x8888},
      {"00 17 3A 5D 80 FF 00 00", 0x150200, 0x0100},  // bus 0xFF + 2 wraps
  };
  for (const Case& test : cases) {
    SimulatedBoard board(BoardWithSocketBus(test.token9));
    EXPECT_EQ(ResolveDeviceLocation(test.location), test.routing_id)
        << std::hex << "location 0x" << test.location << " with token 9 " << test.token9;
  }
}

TEST(PciConfigAddress, WindowBaseOrTheRegisterAccessService) {
  SimulatedBoard board(R"({"name": "addresses", "pci": {"ecam": [{"segment": 0, "base": "0x90000000"}]}})");
  EXPECT_EQ(PciConfigAddress(0xE0000000, 3, 1, 2, 0x18C), 0xE030A18Cu);
  EXPECT_EQ(PciConfigAddress(0, 0, 31, 0, 0), 0x900F8000u) << "base 0 goes through the service";
  EXPECT_EQ(PciServiceAddress(0x1FF, 0x21, 0x9, 0x1004), 0x9FF09004u) << "fields are cut to their widths";
}

// Records the record the driver hands to the register-access service.
REGISTER_ADDRESS last_record;
UINT64 EFIAPI RecordingGetRegisterAddress(REGISTER_ADDRESS* address) {
  last_record = *address;
  return 0x12345678;
}

TEST(PciServiceAddress, BuildsAPciExpressRecordForSegmentZero) {
  SimulatedBoard board(R"({"name": "record"})");
  REGISTER_ACCESS_PROTOCOL recording{nullptr, nullptr, nullptr, RecordingGetRegisterAddress};
  gBoardHooksDxe.RegisterAccess = &recording;
  last_record = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_EQ(PciServiceAddress(0, 31, 0, 0), 0x12345678u);
  EXPECT_EQ(last_record.Location, 0xF8000u);
  EXPECT_EQ(last_record.Selector, 0u);
  EXPECT_EQ(last_record.Attributes, 0x200u);
  EXPECT_EQ(last_record.Host, 0u);
}

TEST(FindPciExpressCapability, FollowsTheChainAndEndsOnEveryShape) {
  SimulatedBoard board(R"({"name": "capabilities", "pci": {"devices": [
    {"bdf": "00:01.0", "kind": "root-port", "secondary": 1, "extra_capabilities": [{"id": 1}, {"id": 5}]},
    {"bdf": "00:02.0", "kind": "endpoint"},
    {"bdf": "00:03.0", "kind": "endpoint", "status": "0x0010", "config": {"0x34": "40", "0x40": "01 00"}},
    {"bdf": "00:04.0", "kind": "endpoint", "status": "0x0010", "config": {"0x34": "40", "0x40": "01 48", "0x48": "05 40"}},
    {"bdf": "00:05.0", "kind": "root-port", "secondary": 5, "config": {"0x06": "00"}},
    {"bdf": "00:07.0", "kind": "root-port", "secondary": 7, "extra_capabilities": [{"id": 1}], "config": {"0x41": "49"}},
    {"bdf": "00:08.0", "kind": "root-port", "secondary": 8, "config": {"0x34": "42"}}
  ]}})");
  struct Case {
    UINT32 device;
    UINT8 expected;
    const char* what;
  };
  const Case cases[] = {
      {1, 0x50, "third in the chain, after two others"},
      {2, 0xFF, "no capabilities at all"},
      {3, 0xFF, "chain ends without 0x10"},
      {4, 0xFF, "chain that loops back on itself"},
      {5, 0xFF, "capabilities-list bit clear"},
      {6, 0xFF, "no function"},
      // Pointers are followed as read: low bits set lead into the middle of a capability.
      {7, 0xFF, "next pointer 0x49 where the capability is at 0x48"},
      {8, 0xFF, "capabilities pointer 0x42 where the capability is at 0x40"},
  };
  for (const Case& test : cases) EXPECT_EQ(FindPciExpressCapability(0, 0, test.device, 0), test.expected) << test.what;
}

}  // namespace
}  // namespace sim
