// Device names looked up in a PCI ID database laid out as pci.ids is.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>

#include "boot/pci_ids.h"
#include "support/process.h"

namespace sim {
namespace {

struct NameCase {
  uint16_t vendor, device;
  std::optional<std::string> name;
};

void ExpectNames(const PciIdDatabase& ids, std::initializer_list<NameCase> cases) {
  for (const NameCase& test : cases) EXPECT_EQ(ids.Name(test.vendor, test.device), test.name) << std::hex << test.vendor << ":" << test.device;
}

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
  ExpectNames(PciIdDatabase(file), {
                                       {0x8086, 0xa190, "Intel Corporation C620 Series Chipset Family PCI Express Root Port #1"},
                                       {0x8086, 0x1521, "Intel Corporation I350 Gigabit Network Connection"},
                                       {0x8086, 0x8534, "Intel Corporation Device 8534"},  // another vendor's device number
                                       {0x11f8, 0x8534, "PMC-Sierra Inc. PM8534 PFX 64xG3 PCIe Fanout Switch"},
                                       {0x144d, 0xa808, std::nullopt},
                                   });

  EXPECT_EQ(PciIdDatabase(directory.path() / "missing.ids").Name(0x8086, 0xa190), std::nullopt);
  EXPECT_EQ(PciIdDatabase("").Name(0x8086, 0xa190), std::nullopt);
}

// A database the size of pci.ids, in its order (vendors, and each vendor's devices, by ID), with a
// vendor of thousands of device and subsystem lines as Intel has, and the device classes after the
// last vendor: every name found is the one written, and nothing is taken from a neighbour.
TEST(PciIdDatabase, FindsNamesInALargeDatabaseInOrder) {
  testing::TempDir directory("pci-ids");
  const std::filesystem::path file = directory.path() / "pci.ids";
  constexpr unsigned kFirst = 0x0010, kStep = 0x13;
  constexpr unsigned kLong = kFirst + (0x8086 - kFirst) / kStep * kStep;  // the long vendor
  std::map<uint32_t, std::string> written;
  unsigned last = 0;
  {
    std::ofstream out(file);
    out << "#\n#\tList of PCI ID's\n#\n\n";
    char line[96];
    for (unsigned vendor = kFirst; vendor <= 0xffff; vendor += kStep) {
      last = vendor;
      std::snprintf(line, sizeof line, "%04x  Vendor %04x\n", vendor, vendor);
      out << line;
      const unsigned devices = vendor == kLong ? 5000 : vendor % 7;
      for (unsigned index = 0; index < devices; ++index) {
        const unsigned device = index * 11 + 3;
        std::snprintf(line, sizeof line, "\t%04x  Device %04x of %04x\n", device, device, vendor);
        out << line;
        std::snprintf(line, sizeof line, "Vendor %04x Device %04x of %04x", vendor, device, vendor);
        written[vendor << 16 | device] = line;
        if (index % 3 == 0) out << "\t\t1028 0001  A subsystem\n";
        if (index % 500 == 0) out << "# a comment among the devices\n";
      }
    }
    out << "\n# List of known device classes\nC 00  Unclassified device\n\t00  Non-VGA unclassified device\n"
           "C 06  Bridge\n\t04  PCI bridge\n\t\t00  Normal decode\n";
  }
  const PciIdDatabase ids(file);
  size_t index = 0;
  for (const auto& [key, name] : written) {
    if (++index % 37 != 0 && key >> 16 != kLong) continue;
    EXPECT_EQ(ids.Name(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)), name) << std::hex << key;
  }
  // A device number the vendor lacks and the next vendor has, a number no vendor has, and vendors
  // the file lacks.
  char expected[48];
  for (unsigned vendor = kFirst; vendor + kStep <= last; vendor += kStep) {
    if (vendor % 7 != 1 || (vendor + kStep) % 7 < 2) continue;
    std::snprintf(expected, sizeof expected, "Vendor %04x Device 000e", vendor);
    ASSERT_EQ(ids.Name(static_cast<uint16_t>(vendor), 0x000e), std::string(expected)) << std::hex << vendor;
  }
  for (const unsigned vendor : {kFirst, kLong, last}) {
    std::snprintf(expected, sizeof expected, "Vendor %04x Device 0004", vendor);
    EXPECT_EQ(ids.Name(static_cast<uint16_t>(vendor), 0x0004), std::string(expected)) << std::hex << vendor;
  }
  for (const unsigned vendor : {0x0000u, kFirst + 1, kLong + 1, last + 1, 0xc000u}) {
    EXPECT_EQ(ids.Name(static_cast<uint16_t>(vendor), 0x0003), std::nullopt) << std::hex << vendor;
  }
}

// A file of a user's own, named with BOARDSIM_PCI_IDS, read as lspci reads one: vendors added after
// the device classes, a vendor on the last line without its line feed, a blank line that ends a
// vendor's devices, and IDs in capitals, which are not IDs.
TEST(PciIdDatabase, AUsersOwnFileIsReadAsLspciReadsIt) {
  testing::TempDir directory("pci-ids");
  const std::filesystem::path file = directory.path() / "pci.ids";
  std::ofstream(file) << "1000  LSI Logic\n"
                         "\t0001  53c810\n"
                         "8086  Intel Corporation\n"
                         "\t1521  I350 Gigabit Network Connection\n"
                         "\n"
                         "\t1533  I210 Gigabit Network Connection\n"
                         "\t15A1  Written in capitals\n"
                         "ABCD  Vendor in capitals\n"
                         "C 02  Network controller\n"
                         "\t00  Ethernet controller\n"
                         "f00d  Local Vendor\n"
                         "\t0001  Local Widget\n"
                         "beef  Last Vendor";
  ExpectNames(PciIdDatabase(file), {
                                       {0x1000, 0x0001, "LSI Logic 53c810"},
                                       {0x8086, 0x1521, "Intel Corporation I350 Gigabit Network Connection"},
                                       {0x8086, 0x1533, "Intel Corporation Device 1533"},  // after the blank line ending Intel's devices
                                       {0x8086, 0x15a1, "Intel Corporation Device 15a1"},
                                       {0xabcd, 0x0001, std::nullopt},
                                       {0xf00d, 0x0001, "Local Vendor Local Widget"},
                                       {0xbeef, 0x0001, "Last Vendor Device 0001"},  // not LSI's 0001 from the top of the file
                                   });
}

}  // namespace
}  // namespace sim
