// What changed between two snapshots of the configuration space, matched function by function.
#include <gtest/gtest.h>

#include <algorithm>

#include "boot/pci_snapshot.h"
#include "pci_registers.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

// All three endpoints share bus 2 behind the bridge, so an unchanged one sits between the two that
// the test changes.
const char* kThreeEndpoints = R"({"name": "snapshots", "pci": {"devices": [
  {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 2},
  {"bdf": "01:00.0", "kind": "bridge", "secondary": 2, "subordinate": 2},
  {"bdf": "02:00.0", "kind": "endpoint"},
  {"bdf": "02:01.0", "kind": "endpoint"},
  {"bdf": "02:02.0", "kind": "endpoint"}]}})";

// Turns each change into a line such as "0000:02:00.0 command 0->2", with decimal values. Sorting
// makes the comparison independent of the order in which the diff reports changes.
std::vector<std::string> Described(const std::vector<PciRegisterChange>& changes) {
  std::vector<std::string> described;
  for (const PciRegisterChange& change : changes) {
    described.push_back(change.address.ToString() + " " + change.name + " " + std::to_string(change.before) + "->" +
                        std::to_string(change.after));
  }
  std::sort(described.begin(), described.end());
  return described;
}

// Each function's changes are its own, whether the snapshots list the functions alike, in another
// order, or one of them lacks a function.
TEST(PciSnapshotDiff, PairsEachFunctionWithItsOwnEarlierState) {
  SimulatedBoard board(kThreeEndpoints, SimulatedBoard::Driver::NotStarted);
  const PciSnapshot before = TakePciSnapshot(board.machine().Pci());
  for (const char* bdf : {"02:00.0", "02:02.0"}) {  // memory decode toggled
    PciFunction& function = board.Function(bdf);
    // The exclusive or guarantees a change whatever state the bit starts in, and the two-byte
    // width leaves the neighbouring status register out of the write.
    function.Write(PCI_COMMAND_OFFSET, 2, function.Read(PCI_COMMAND_OFFSET, 2) ^ PCI_COMMAND_MEMORY_SPACE);
  }
  const PciSnapshot after = TakePciSnapshot(board.machine().Pci());

  const std::vector<std::string> expected = Described(DiffPciSnapshots(before, after));
  // Exactly two changes also means that 02:01.0 and both bridges report none. The check must abort
  // on failure because the next lines index both entries.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_TRUE(expected[0].starts_with("0000:02:00.0 command ")) << expected[0];
  EXPECT_TRUE(expected[1].starts_with("0000:02:02.0 command ")) << expected[1];
  // Reversing one list puts different functions at the same position, so a diff that paired
  // entries by index would report false changes.
  EXPECT_EQ(Described(DiffPciSnapshots(before, PciSnapshot(after.rbegin(), after.rend()))), expected);
  EXPECT_EQ(Described(DiffPciSnapshots(PciSnapshot(before.rbegin(), before.rend()), after)), expected);

  PciSnapshot without_first_endpoint = before;
  // Removing an entry ahead of the other endpoints shifts them all by one place, while 02:02.0
  // must still find its own earlier state.
  std::erase_if(without_first_endpoint, [](const PciFunctionState& state) { return state.address.ToString() == "0000:02:00.0"; });
  EXPECT_EQ(Described(DiffPciSnapshots(without_first_endpoint, after)), std::vector<std::string>{expected[1]})
      << "a function the earlier snapshot lacks has no changes";
}

}  // namespace
}  // namespace sim
