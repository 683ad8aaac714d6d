// The DIPIGET$ table of the board switch's downstream ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/ebda_tables_view.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

// A root port at (stack_bus, 0, 0) with the board switch below it: upstream port on stack_bus+1,
// downstream ports on internal bus `internal` at the given devices.
std::string SwitchBelow(unsigned stack_bus, unsigned internal, const std::vector<unsigned>& ports,
                        const char* upstream_id = R"("vendor": "0x11F8", "device": "0x8534")") {
  const auto last_bus = static_cast<unsigned>(internal + ports.size());
  char text[512];
  std::snprintf(text, sizeof text, R"(
    {"bdf": "%02x:00.0", "kind": "root-port", "secondary": %u, "subordinate": %u},
    {"bdf": "%02x:00.0", "kind": "switch-upstream", %s, "secondary": %u, "subordinate": %u})",
                stack_bus, stack_bus + 1, last_bus, stack_bus + 1, upstream_id, internal, last_bus);
  std::string devices = text;
  unsigned below = internal;
  for (unsigned device : ports) {
    ++below;
    std::snprintf(text, sizeof text, R"(,
    {"bdf": "%02x:%02x.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": %u})",
                  internal, device, below);
    devices += text;
  }
  return devices;
}

std::string Board(const std::string& devices, bool with_iio = true, bool socket1_present = true,
                  bool four_sockets = false) {
  const std::string iio =
      with_iio ? std::string(R"("iio": {"sockets": [{"present": true, "stack_bus": "0x17"}, {"present": )") +
                     (socket1_present ? "true" : "false") + R"(, "stack_bus": "0x85"})" +
                     (four_sockets ? R"(, {"present": true, "stack_bus": "0x5D"}, {"present": true, "stack_bus": "0xA0"})" : "") +
                     "]},"
               : "";
  // Without the topology the stacks' buses are still root buses of the hierarchy.
  const std::string root_buses = !with_iio ? R"("root_buses": ["0x17", "0x85"], )"
                                 : !socket1_present ? R"("root_buses": ["0x85"], )"
                                                    : "";
  return R"({"name": "switch table", )" + iio + R"( "pci": {)" + root_buses + R"("devices": [)" + devices + "]}}";
}

// Reserves the EBDA areas and writes the table.
EbdaView WriteTable(SimulatedBoard& board) {
  board.machine().Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, board.machine().LegacyBiosExt().Protocol());
  WriteSwitchPortTable();
  return ReadEbda(board.machine());
}

std::vector<uint16_t> Group(unsigned internal, const std::vector<unsigned>& ports) {
  std::vector<uint16_t> entries(24, 0xFFFF);
  for (unsigned device : ports) entries[device] = static_cast<uint16_t>(internal * 256 + device * 8);
  return entries;
}

std::vector<uint16_t> Concat(std::vector<uint16_t> first, const std::vector<uint16_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(SwitchPortTable, OneGroupPerSocketWithTheSwitchInSocketOrder) {
  struct Case {
    const char* what;
    std::string board;
    std::vector<uint16_t> entries;
  };
  const Case cases[] = {
      {"no switch below either socket", Board(R"({"bdf": "17:00.0", "kind": "root-port"})"), {}},
      {"switch below socket 1 only", Board(SwitchBelow(0x85, 0x87, {0, 1, 2})), Group(0x87, {0, 1, 2})},
      {"switches below both sockets, socket 0 first",
       Board(SwitchBelow(0x85, 0x87, {4}) + "," + SwitchBelow(0x17, 0x19, {0, 8, 23})),
       Concat(Group(0x19, {0, 8, 23}), Group(0x87, {4}))},
      {"another device at a position", Board(SwitchBelow(0x17, 0x19, {0, 1}) +
                                             R"(, {"bdf": "19:02.0", "kind": "endpoint", "vendor": "0x11F8", "device": "0x8535"})"),
       Group(0x19, {0, 1})},
      {"another device where the switch should be",
       Board(SwitchBelow(0x17, 0x19, {0}, R"("vendor": "0x10B5", "device": "0x8747")")), {}},
      {"without the IIO topology", Board(SwitchBelow(0x17, 0x19, {0}), false), {}},
      {"the same vendor's other switch", Board(SwitchBelow(0x17, 0x19, {0}, R"("vendor": "0x11F8", "device": "0x8535")")), {}},
      {"a switch below an absent socket", Board(SwitchBelow(0x85, 0x87, {0}), true, false), {}},
      {"sockets 2 and 3 have no place in the table",
       Board(SwitchBelow(0x17, 0x19, {1}) + "," + SwitchBelow(0x5D, 0x5F, {2}), true, true, true), Group(0x19, {1})},
  };
  for (const Case& test : cases) {
    SimulatedBoard board(test.board);
    const EbdaView ebda = WriteTable(board);
    ASSERT_TRUE(ebda.switch_port_table.has_value()) << test.what;
    const SwitchPortTableView& table = *ebda.switch_port_table;
    EXPECT_EQ(table.entries, test.entries) << test.what;
    EXPECT_EQ(table.count, test.entries.size()) << test.what;
    EXPECT_EQ(table.length, 18 + 2 * test.entries.size()) << test.what;
    EXPECT_EQ(table.revision, 1u) << test.what;
    EXPECT_TRUE(table.checksum_ok) << test.what;
    EXPECT_EQ(table.offset, gBoardHooksDxe.SwitchPortTableOffset) << test.what;
  }
}

TEST(SwitchPortTable, SwitchWithPortsAtDevicesZeroToThreeOnInternalBusFive) {
  // The stack's own bus numbering: root port on bus 3, upstream port on bus 4, internal bus 5.
  SimulatedBoard board(R"({"name": "bus five", "iio": {"sockets": [{"present": true, "stack_bus": 3}]},
    "pci": {"devices": [)" + SwitchBelow(0x03, 0x05, {0, 1, 2, 3}) + "]}}");
  const EbdaView ebda = WriteTable(board);
  ASSERT_TRUE(ebda.switch_port_table.has_value());
  std::vector<uint16_t> expected = {0x0500, 0x0508, 0x0510, 0x0518};
  expected.resize(24, 0xFFFF);
  EXPECT_EQ(ebda.switch_port_table->entries, expected);
}

TEST(SwitchPortTable, EveryWriteLeavesAZeroByteSum) {
  SimulatedBoard board(Board(SwitchBelow(0x17, 0x19, {0, 3})));
  WriteTable(board);
  const uint64_t table = EbdaAddress(gBoardHooksDxe.SwitchPortTableOffset);
  // Dirty the area, then write again: the second write must produce the same, valid bytes.
  std::vector<uint8_t> first(66);
  board.machine().Memory().ReadBytes(table, first);
  board.machine().Memory().Write(table + 8, 1, 0x5A);
  board.machine().Memory().Write(table + 20, 2, 0x1234);
  WriteSwitchPortTable();
  std::vector<uint8_t> second(66);
  board.machine().Memory().ReadBytes(table, second);
  EXPECT_EQ(first, second);
  uint8_t sum = 0;
  for (uint8_t byte : second) sum = static_cast<uint8_t>(sum + byte);
  EXPECT_EQ(sum, 0u);
}

TEST(SwitchPortTable, EveryWriteGoesWhereTheEbdaIsAtThatMoment) {
  SimulatedBoard board(Board(SwitchBelow(0x17, 0x19, {0})));
  WriteTable(board);
  Machine& machine = board.machine();
  UINT32 address = 0, offset = 0;
  LEGACY_BIOS_EXT_PROTOCOL* legacy = machine.LegacyBiosExt().Protocol();
  ASSERT_EQ(legacy->ReserveEbdaArea(legacy, 3, &address, &offset), EFI_SUCCESS);  // the EBDA moves down 3 KiB
  const uint64_t table = machine.LegacyBiosExt().Start() + gBoardHooksDxe.SwitchPortTableOffset;
  machine.Memory().WriteBytes(table, std::vector<uint8_t>(66, 0));
  WriteSwitchPortTable();
  const EbdaView ebda = ReadEbda(machine);
  ASSERT_TRUE(ebda.switch_port_table.has_value());
  EXPECT_EQ(ebda.switch_port_table->address, table);
  EXPECT_TRUE(ebda.switch_port_table->checksum_ok);
}

}  // namespace
}  // namespace sim
