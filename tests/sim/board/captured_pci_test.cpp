// PCI functions read from an lspci capture: the VMDs' domains and the LAN registers a capture cannot
// hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board/board_parser.h"
#include "board/machine_builder.h"
#include "machine/pci/lspci_format.h"
#include "pci_registers.h"
#include "support/process.h"
#include "support/simulator_hygiene.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// Renders one function as capture text, so a test can join several into a whole capture. The
// vendor sits in the low half of vendor_device: 0x201D8086 is vendor 8086, device 201D. Entries in
// registers are applied in order as four-byte values, so one for the command register also sets
// the status register behind it.
std::string Captured(const PciAddress& address, uint32_t vendor_device, uint32_t class_code,
                     std::initializer_list<std::pair<uint16_t, uint32_t>> registers = {}) {
  PciFunction function;
  function.Set(PCI_VENDOR_ID_OFFSET, 4, vendor_device);
  // The class code is three bytes wide; a four-byte value here would spill into the cache line
  // size register.
  function.Set(PCI_CLASS_CODE_OFFSET, 3, class_code);
  for (const auto& [offset, value] : registers) function.Set(offset, 4, value);
  return FormatLspciFunction(address, function.Bytes());
}

constexpr uint32_t kVmd = 0x201D8086;
constexpr uint32_t kVmdClass = 0x010400;
constexpr uint32_t kMemoryDecode = PCI_COMMAND_MEMORY_SPACE;

// pci_extra lands inside the pci object right after lspci_dump, so it must start with a comma
// unless it is empty.
BoardDescription BoardFrom(const testing::TempDir& folder, const std::string& capture, const std::string& pci_extra = "") {
  // The stream is a temporary that closes at the end of this statement, so the capture is complete
  // on disk before the parser looks for it.
  std::ofstream(folder.path() / "capture.lspci") << capture;
  return ParseBoardText(R"({"name": "x", "pci": {"lspci_dump": "capture.lspci")" + pci_extra + "}}", "b.json", folder.path());
}

// The capture lists the VMD at 00:05.5 first, but Linux numbers the domains in the VMDs' address
// order: 10000 is behind 00:04.0's window.
TEST(CapturedPci, FunctionsBehindCapturedVmdsAnswerInTheirVmdsWindows) {
  const testing::TempDir folder("captured-vmd");
  const std::string capture =
      Captured({0, 0, 5, 5}, kVmd, kVmdClass, {{PCI_COMMAND_OFFSET, kMemoryDecode}, {PCI_BAR0_OFFSET, 0xE000000C}}) +
      Captured({0, 0, 4, 0}, kVmd, kVmdClass, {{PCI_COMMAND_OFFSET, kMemoryDecode}, {PCI_BAR0_OFFSET, 0xE2000004}}) +
      Captured({0x10000, 0, 0, 0}, 0x11111111, 0x010802) + Captured({0x10001, 0, 2, 0}, 0x22222222, 0x010802);
  const BoardDescription board = BoardFrom(folder, capture);
  testing::CheckedMachine checked;
  ConfigureMachine(checked.machine(), board);
  EXPECT_EQ(checked.machine().Memory().Read(0xE2000000, 4), 0x11111111u);
  // Each device has 32 KiB of the window, eight functions of 4 KiB, so 2 << 15 selects device 2 on
  // bus 0. The low four bits of a BAR are flags: 0xE000000C puts the window at 0xE0000000.
  EXPECT_EQ(checked.machine().Memory().Read(0xE0000000 + (2 << 15), 4), 0x22222222u);
  EXPECT_EQ(checked.machine().Memory().Read(0xE2000000 + (2 << 15), 4), 0xFFFFFFFFu) << "device 2 is the other VMD's";
}

TEST(CapturedPci, LanMacAnswersWhereBar0Decodes) {
  struct Case {
    const char* what;
    uint32_t bar0;
    uint32_t bar1;
    uint64_t base;
  };
  // A 64-bit BAR keeps its upper half in the next register: 0x00400004 without its flag bits is
  // 0x00400000, and 0x70 above it gives 0x7000400000.
  const Case cases[] = {{"32-bit", 0xC0000000, 0, 0xC0000000}, {"64-bit above 4 GiB", 0x00400004, 0x70, 0x7000400000}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const testing::TempDir folder("captured-lan");
    const std::string capture = Captured({0, 0, 3, 0}, 0x15218086, 0x020000,
                                         {{PCI_COMMAND_OFFSET, kMemoryDecode}, {PCI_BAR0_OFFSET, test.bar0}, {PCI_BAR1_OFFSET, test.bar1}}) +
                                Captured({0, 0, 3, 1}, 0x15218086, 0x020000, {{PCI_COMMAND_OFFSET, kMemoryDecode}});
    const BoardDescription board =
        BoardFrom(folder, capture, R"(, "lan_macs": [{"bdf": "00:03.0", "mac": "02:00:5E:10:AA:BB"}, {"bdf": "00:03.1", "mac": "02:00:5E:10:AA:CC"}])");
    testing::CheckedMachine checked;
    ConfigureMachine(checked.machine(), board);
    // The address bytes lie in memory in written order, so a little-endian read of 02 00 5E 10
    // gives 0x105E0002 and AA BB gives 0xBBAA. Function 1's address ends in CC, so a mix-up of the
    // two functions would show in the second read.
    EXPECT_EQ(checked.machine().Memory().Read(test.base + 0x1E4440, 4), 0x105E0002u);
    EXPECT_EQ(checked.machine().Memory().Read(test.base + 0x1E44C0, 2), 0xBBAAu);
  }
}

TEST(CapturedPci, VmdDomainsAndLanMacsThatDoNotFitTheCaptureAreRefused) {
  const std::string vmd = Captured({0, 0, 5, 5}, kVmd, kVmdClass, {{PCI_BAR0_OFFSET, 0xE000000C}});
  const std::string lan = Captured({0, 1, 0, 0}, 0x15218086, 0x020000);
  // A bridge header whose bus register 0x00010100 reads, from the low byte up, primary 0,
  // secondary 1, subordinate 1. That puts the LAN function on bus 1 below this port.
  const std::string root_port = Captured({0, 0, 0x1C, 0}, 0xA1908086, 0x060400, {{PCI_HEADER_TYPE_OFFSET, 1}, {0x18, 0x00010100}});
  struct Case {
    std::string capture;
    const char* extra;
    const char* message;
  };
  // A VMD window spans 32 buses of 1 MiB, which is why bus 0x20 is the first one past it and why
  // 0x40000000 ends at 0x41FFFFFF. The repeated MAC entry spells one function with and without its
  // domain, so duplicates must be found after parsing the address.
  const Case cases[] = {
      {Captured({0x10000, 0, 0, 0}, 0x11111111, 0x010802), "",
       "b.json: pci.lspci_dump: 10000:00:00.0 (line 1) lies behind a VMD, but the board has no VMD"},
      {vmd + Captured({0x10001, 0, 0, 0}, 0x11111111, 0x010802), "",
       "lies behind a VMD, but the board's 1 VMD(s) have domains 10000 to 10000"},
      {vmd + Captured({0x10000, 0x20, 0, 0}, 0x11111111, 0x010802), "", "10000:20:00.0 lies past bus 31 of its VMD's window"},
      {root_port + lan, R"(, "lan_macs": [{"bdf": "01:00.1", "mac": "02:00:5E:10:00:00"}])",
       "pci.lan_macs[0].bdf: 0000:01:00.1 is not in the capture"},
      {root_port + lan, R"(, "lan_macs": [{"bdf": "00:1c.0", "mac": "02:00:5E:10:00:00"}])",
       "pci.lan_macs[0].bdf: 0000:00:1c.0 has class 06; expected a network controller"},
      {root_port + lan, R"(, "lan_macs": [{"bdf": "01:00.0", "mac": "02:00:5E:10:00:00"}, {"bdf": "0000:01:00.0", "mac": "02:00:5E:10:00:01"}])",
       "pci.lan_macs[1].bdf: 0000:01:00.0 is given a MAC address twice"},
      {root_port + lan, R"(, "lan_macs": [{"bdf": "01:00.0", "mac": "02:00:5E"}])", "pci.lan_macs[0].mac: expected a MAC address"},
      {Captured({0, 0, 5, 5}, kVmd, kVmdClass, {{PCI_BAR0_OFFSET, 0x4000000C}}), "",
       "pci.lspci_dump: the window of the captured VMD 0000:00:05.5 0x40000000 to 0x41FFFFFF overlaps DRAM"},
      {Captured({0, 0, 3, 0}, 0x15218086, 0x020000, {{PCI_BAR0_OFFSET, 0x4}, {PCI_BAR1_OFFSET, 0x1}}),
       R"(, "lan_macs": [{"bdf": "00:03.0", "mac": "02:00:5E:10:00:00"}])",
       "pci.lan_macs: the registers of the captured LAN function 0000:00:03.0 0x100000000 to 0x1001FFFFF overlaps DRAM"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    const testing::TempDir folder("captured-refused");
    try {
      BoardFrom(folder, test.capture, test.extra);
      // This does not end the loop, so the remaining cases still run after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.message));
    }
  }
}

}  // namespace
}  // namespace sim
