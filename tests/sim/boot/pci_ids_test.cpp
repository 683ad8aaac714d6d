// Device names looked up in a PCI ID database laid out as pci.ids is.
#include <gtest/gtest.h>

#include <fstream>

#include "boot/pci_ids.h"
#include "support/process.h"

namespace sim {
namespace {

TEST(PciIdDatabase, NamesDevicesAsLspciDoesWhereverTheirVendorLineLies) {
  testing::TempDir directory("pci-ids");
  const std::filesystem::path file = directory.path() / "pci.ids";
  // The first vendor on the very first line, a comment and subsystem lines among a vendor's devices,
  // and a last line without its line feed.
  std::ofstream(file) << "8086  Intel Corporation\n"
                         "\ta190  C620 Series Chipset Family PCI Express Root Port #1\n"
                         "# a comment\n"
                         "\t1521  I350 Gigabit Network Connection\n"
                         "\t\t8086 0001  Ethernet Server Adapter I350-T4\n"
                         "11f8  PMC-Sierra Inc.\n"
                         "\t8534  PM8534 PFX 64xG3 PCIe Fanout Switch";
  const PciIdDatabase ids(file);
  const struct {
    uint16_t vendor, device;
    std::optional<std::string> name;
  } cases[] = {
      {0x8086, 0xa190, "Intel Corporation C620 Series Chipset Family PCI Express Root Port #1"},
      {0x8086, 0x1521, "Intel Corporation I350 Gigabit Network Connection"},
      {0x8086, 0x8534, "Intel Corporation Device 8534"},  // another vendor's device number
      {0x11f8, 0x8534, "PMC-Sierra Inc. PM8534 PFX 64xG3 PCIe Fanout Switch"},
      {0x144d, 0xa808, std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(ids.Name(test.vendor, test.device), test.name) << std::hex << test.vendor << ":" << test.device;

  EXPECT_EQ(PciIdDatabase(directory.path() / "missing.ids").Name(0x8086, 0xa190), std::nullopt);
  EXPECT_EQ(PciIdDatabase("").Name(0x8086, 0xa190), std::nullopt);
}

}  // namespace
}  // namespace sim
