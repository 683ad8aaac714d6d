// Contract tests of the simulated PCI Express configuration space and device models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "active_machine.h"
#include "hardware_access.h"
#include "machine/pci/config_image.h"
#include "machine/pci/lspci_format.h"
#include "machine/pci/pci_capabilities.h"
#include "pci_registers.h"
#include "support/ecam.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

using testing::Ecam;

// Root port 00:1c.0 with a hot-plug slot holding a card, an endpoint below it, and a VMD.
const char* kBoard = R"({
  "name": "pci model",
  "pci": {"root_buses": ["0x85"], "devices": [
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1,
     "slot": {"presence": true, "power": "on", "indicator": "off"},
     "extra_capabilities": [{"id": "0x01", "size": 8}, {"extended_id": "0x000B", "size": 16}]},
    {"bdf": "01:00.0", "kind": "lan", "functions": 2, "bar0": "0xC0000000", "command": "0x0000",
     "macs": ["02:00:5E:10:00:00", "02:00:5E:10:00:01"]},
    {"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0000000",
     "devices": [{"bdf": "00:00.0", "kind": "root-port", "secondary": 1, "subordinate": 1}]}
  ]}})";

class PciModelTest : public ::testing::Test {
 protected:
  PciModelTest() : board_(kBoard, SimulatedBoard::Driver::NotStarted) {}

  uint64_t Read(uint64_t address, unsigned width) { return board_.machine().Memory().Read(address, width); }
  void Write(uint64_t address, unsigned width, uint64_t value) { board_.machine().Memory().Write(address, width, value); }
  uint16_t PcieCap(const std::string& bdf) { return *FindCapability(board_.Function(bdf), PCI_CAPABILITY_ID_PCI_EXPRESS); }
  uint16_t AerCap(const std::string& bdf) { return *FindExtendedCapability(board_.Function(bdf), PCI_EXTENDED_CAPABILITY_ID_AER); }

  SimulatedBoard board_;
};

TEST_F(PciModelTest, RegistersHaveTheirBaseSpecificationBehaviour) {
  PciFunction& port = board_.Function("00:1c.0");
  const uint16_t c = PcieCap("00:1c.0");
  const uint16_t a = AerCap("00:1c.0");
  struct Case {
    const char* what;
    uint16_t offset;
    unsigned width;
    std::optional<uint32_t> initial;  // raw value set first, where the default does not show the behaviour
    uint32_t written;
    uint32_t expected;
  };
  const Case cases[] = {
      {"command: read-write bits only", PCI_COMMAND_OFFSET, 2, 0x0147, 0xFFFF, 0x0547},
      {"status: error bits clear on 1", PCI_STATUS_OFFSET, 2, 0xF910, 0x0100, 0xF810},
      {"status: capabilities bit is read-only", PCI_STATUS_OFFSET, 2, 0xF910, 0xFFFF, 0x0010},
      {"vendor: read-only", PCI_VENDOR_ID_OFFSET, 2, std::nullopt, 0x0000, 0x8086},
      {"bridge control: a port lacks the conventional bus's bits, 12 to 15 are reserved", PCI_BRIDGE_CONTROL_OFFSET, 2, 0x0003,
       0xFFBF, 0x001F},
      {"secondary bus", PCI_SECONDARY_BUS_OFFSET, 1, std::nullopt, 0x05, 0x05},
      {"device control", static_cast<uint16_t>(c + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x000F, 0xFFFF, 0x7FFF},
      {"device status: write 1 to clear", static_cast<uint16_t>(c + PCIE_DEVICE_STATUS_OFFSET), 2, 0x000F, 0x0005, 0x000A},
      {"link status: read-only", static_cast<uint16_t>(c + PCIE_LINK_STATUS_OFFSET), 2, std::nullopt, 0x0000, 0x2043},
      {"slot capabilities: read-only", static_cast<uint16_t>(c + PCIE_SLOT_CAPABILITIES_OFFSET), 4, std::nullopt, 0, 0x00E40052},
      {"slot status: presence read-only, changes clear on 1", static_cast<uint16_t>(c + PCIE_SLOT_STATUS_OFFSET), 2, 0x0148, 0xFFFF,
       0x0040},
      {"root control", static_cast<uint16_t>(c + PCIE_ROOT_CONTROL_OFFSET), 2, 0x0007, 0xFFFF, 0x001F},
      {"AER uncorrectable status", static_cast<uint16_t>(a + AER_UNCORRECTABLE_STATUS_OFFSET), 4, 0x00101010, 0x00100010,
       0x00001000},
      {"AER uncorrectable mask", static_cast<uint16_t>(a + AER_UNCORRECTABLE_MASK_OFFSET), 4, 0, 0xFFFFFFFF, 0x03FFF030},
      {"AER correctable status", static_cast<uint16_t>(a + AER_CORRECTABLE_STATUS_OFFSET), 4, 0x00000041, 0x00000001, 0x00000040},
      {"AER correctable mask", static_cast<uint16_t>(a + AER_CORRECTABLE_MASK_OFFSET), 4, 0, 0xFFFFFFFF, 0x0000F1C1},
      {"AER root error command", static_cast<uint16_t>(a + AER_ROOT_ERROR_COMMAND_OFFSET), 4, 0, 0xFFFFFFFF, 0x7},
      {"AER root error status: message number read-only", static_cast<uint16_t>(a + AER_ROOT_ERROR_STATUS_OFFSET), 4, 0xF800007F,
       0xFFFFFFFF, 0xF8000000},
  };
  for (const Case& test : cases) {
    if (test.initial) port.Set(test.offset, test.width, *test.initial);
    Write(Ecam(0, 0x1C, 0, test.offset), test.width, test.written);
    EXPECT_EQ(Read(Ecam(0, 0x1C, 0, test.offset), test.width), test.expected) << test.what;
  }
}

TEST_F(PciModelTest, AccessesKeepTheirWidthAndAbsentFunctionsReadAllOnes) {
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, PCI_DEVICE_ID_OFFSET), 2), 0x2030u);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, PCI_CLASS_CODE_OFFSET + 2), 1), 0x06u);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 0), 4), 0x20308086u);
  for (unsigned width : {1u, 2u, 4u}) EXPECT_EQ(Read(Ecam(0, 3, 0, 0), width), AllOnes(width)) << width;
  Write(Ecam(0, 3, 0, PCI_COMMAND_OFFSET), 2, 0);  // dropped, no error

  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 1), 2), 0x3080u) << "16 bits at an odd byte inside one dword is a legal request";
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 2), 2), 0x2030u);

  EXPECT_TRUE(board_.machine().Errors().Entries().empty());
  board_.ExpectSimulatorErrors();
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 0), 8), ~0ULL);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 3), 2), 0xFFFFu);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, 2), 4), 0xFFFFFFFFu);
  EXPECT_EQ(board_.machine().Errors().Entries().size(), 3u) << "64-bit accesses and ones that cross a dword are reported";
}

TEST_F(PciModelTest, ConfigurationPortsReachSegmentZero) {
  const auto address = [](unsigned bus, unsigned device, unsigned function, unsigned reg) {
    return 0x80000000u | bus << 16 | device << 11 | function << 8 | reg;
  };
  IoWrite32(0xCF8, address(0, 0x1C, 0, 0));
  EXPECT_EQ(IoRead32(0xCF8), address(0, 0x1C, 0, 0));
  EXPECT_EQ(IoRead32(0xCFC), 0x20308086u);
  EXPECT_EQ(IoRead16(0xCFE), 0x2030u);
  EXPECT_EQ(IoRead8(0xCFD), 0x80u);
  IoWrite32(0xCF8, address(0, 0x1C, 0, PCI_COMMAND_OFFSET));
  IoWrite16(0xCFC, 0x0000);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, PCI_COMMAND_OFFSET), 2), 0u);

  IoWrite16(0xCF8, 0x1234);  // not CONFIG_ADDRESS
  EXPECT_EQ(IoRead32(0xCF8), address(0, 0x1C, 0, PCI_COMMAND_OFFSET));
  IoWrite32(0xCF8, address(0, 0x1C, 0, 0) & 0x7FFFFFFF);
  EXPECT_EQ(IoRead32(0xCFC), 0xFFFFFFFFu) << "enable bit clear";
}

TEST_F(PciModelTest, PoweringASlotOffDropsItsLinkAndTheBusBelow) {
  const uint16_t c = PcieCap("00:1c.0");
  const uint64_t slot_control = Ecam(0, 0x1C, 0, c + PCIE_SLOT_CONTROL_OFFSET);
  EXPECT_NE(Read(Ecam(1, 0, 0, 0), 4), 0xFFFFFFFFu);
  Write(slot_control, 2, Read(slot_control, 2) | PCIE_SLOT_CONTROL_POWER_OFF);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, c + PCIE_LINK_STATUS_OFFSET), 2) & (PCIE_LINK_STATUS_WIDTH_MASK | PCIE_LINK_STATUS_DLL_ACTIVE), 0u);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, c + PCIE_SLOT_STATUS_OFFSET), 2), uint64_t{PCIE_SLOT_STATUS_PRESENCE | PCIE_SLOT_STATUS_DLL_STATE_CHANGED});
  EXPECT_EQ(Read(Ecam(1, 0, 0, 0), 4), 0xFFFFFFFFu) << "the card lost its power";
  EXPECT_EQ(Read(Ecam(1, 0, 1, 0), 4), 0xFFFFFFFFu);

  Write(slot_control, 2, Read(slot_control, 2) & ~PCIE_SLOT_CONTROL_POWER_OFF);
  EXPECT_EQ(Read(Ecam(0, 0x1C, 0, c + PCIE_LINK_STATUS_OFFSET), 2) & PCIE_LINK_STATUS_WIDTH_MASK, 4u << PCIE_LINK_STATUS_WIDTH_SHIFT);
  EXPECT_NE(Read(Ecam(1, 0, 0, 0), 4), 0xFFFFFFFFu);
}

TEST_F(PciModelTest, VmdWindowAnswersOnlyWhileItsMemorySpaceIsEnabled) {
  const uint64_t vmd_command = Ecam(0x85, 5, 5, PCI_COMMAND_OFFSET);
  EXPECT_EQ(Read(vmd_command, 2) & PCI_COMMAND_MEMORY_SPACE, 0u);
  EXPECT_EQ(Read(0xE0000000, 4), 0xFFFFFFFFu);
  Write(0xE0000000 + PCI_COMMAND_OFFSET, 2, 0);  // dropped while the window is shut
  Write(vmd_command, 2, Read(vmd_command, 2) | PCI_COMMAND_MEMORY_SPACE);
  EXPECT_EQ(Read(0xE0000000, 4), 0x20308086u);
  EXPECT_EQ(Read(0xE0000000 + PCI_COMMAND_OFFSET, 2), 0x0147u);
  EXPECT_EQ(Read(Ecam(0x85, 5, 5, PCI_BAR0_OFFSET), 4), 0xE000000Cu) << "64-bit prefetchable memory BAR";
  Write(vmd_command, 2, Read(vmd_command, 2) & ~PCI_COMMAND_MEMORY_SPACE);
  EXPECT_EQ(Read(0xE0000000, 4), 0xFFFFFFFFu);

  // The processor's reads, with the decode switched through the I/O ports between two of them: no
  // memory access elsewhere comes in between to make the window be looked up afresh.
  const ActiveMachine running(board_.machine());
  Write(vmd_command, 2, Read(vmd_command, 2) | PCI_COMMAND_MEMORY_SPACE);
  EXPECT_EQ(MmioRead32(0xE0000000), 0x20308086u);
  IoWrite32(0xCF8, 0x80852D04);  // 85:05.5, command
  IoWrite16(0xCFC, static_cast<UINT16>(IoRead16(0xCFC) & ~PCI_COMMAND_MEMORY_SPACE));
  EXPECT_EQ(MmioRead32(0xE0000000), 0xFFFFFFFFu);
}

TEST_F(PciModelTest, CapabilityAllocatorLinksBothLists) {
  const PciFunction& port = board_.Function("00:1c.0");
  EXPECT_EQ(port.Read(PCI_CAPABILITIES_POINTER_OFFSET, 1), 0x40u);
  EXPECT_EQ(port.Read(0x40, 1), 0x01u);
  EXPECT_EQ(port.Read(0x41, 1), 0x48u);
  EXPECT_EQ(port.Read(0x48, 1), PCI_CAPABILITY_ID_PCI_EXPRESS);
  EXPECT_EQ(port.Read(0x49, 1), 0u);
  EXPECT_EQ(port.Read(0x100, 4), 0x1101000Bu) << "vendor-specific first, pointing at AER at 0x110";
  EXPECT_EQ(port.Read(0x110, 4) & 0xFFFF, PCI_EXTENDED_CAPABILITY_ID_AER);
  EXPECT_EQ(port.Read(0x110, 4) >> 20, 0u);
}

TEST_F(PciModelTest, LanRegistersAnswerWhileTheFunctionDecodesMemory) {
  const uint64_t function1 = 0xC0200000;
  EXPECT_EQ(Read(function1 + 0x1E4440, 4), 0xFFFFFFFFu) << "command register 0: no memory decode";
  Write(Ecam(1, 0, 1, PCI_COMMAND_OFFSET), 2, PCI_COMMAND_MEMORY_SPACE);
  EXPECT_EQ(Read(function1 + 0x1E4440, 4), 0x105E0002u);
  EXPECT_EQ(Read(function1 + 0x1E44C0, 2), 0x0100u);
  EXPECT_EQ(Read(Ecam(1, 0, 0, PCI_HEADER_TYPE_OFFSET), 1), PCI_HEADER_TYPE_MULTI_FUNCTION);
}

// A function keeps only the blocks of its space that hold something beside the live bytes: what it
// kept must read back at every offset, around blocks it left out too.
TEST(PciFunctionSpace, PowerOnCopiesAndMasksReadBackAroundTheBlocksLeftOut) {
  PciFunction function;
  const std::vector<std::pair<uint16_t, uint8_t>> bytes = {{0x00, 0x86}, {0xFF, 0x11}, {0x200, 0x22}, {0x2FF, 0x33}, {0x9A0, 0x55}, {0xFFC, 0x44}};
  for (const auto& [offset, value] : bytes) function.Set(offset, 1, value);
  function.SetMasks(0x200, 4, 0xFFFFFFFF);          // writable, in the third block
  function.SetMasks(0xFFC, 4, 0x000000F0, 0x0000000F);  // half writable, half write-1-to-clear, in the last
  function.SetMasks(0x500, 1, 0xFF);                    // writable in a block that powers on all zero
  function.KeepAsPowerOnState();

  std::array<uint8_t, PciFunction::kConfigSize> expected{};
  for (const auto& [offset, value] : bytes) expected[offset] = value;
  const ConfigImage image(function.Bytes());
  for (uint16_t offset = 0; offset < PciFunction::kConfigSize; ++offset) {
    ASSERT_EQ(image[offset], expected[offset]) << "offset " << offset;
  }
  EXPECT_EQ(image.Expanded(), expected);

  function.Write(0x200, 4, 0xA5A5A5A5);
  function.Write(0x100, 4, 0xFFFFFFFF);  // no mask there: read-only
  function.Write(0xFFC, 1, 0xFF);        // 0x44: the high nibble written, the low one's bits cleared
  function.Write(0x500, 1, 0x77);
  EXPECT_EQ(function.Read(0x200, 4), 0xA5A5A5A5u);
  EXPECT_EQ(function.Read(0x100, 4), 0u);
  EXPECT_EQ(function.Read(0xFFC, 1), 0xF0u);
  EXPECT_EQ(function.Read(0x500, 1), 0x77u);
  EXPECT_NE(ConfigImage(function.Bytes()), image);

  function.ResetToPowerOn();
  EXPECT_EQ(ConfigImage(function.Bytes()), image);
  EXPECT_EQ(function.Read(0x200, 4), 0x22u);
}

TEST(LspciFormat, DumpRoundTripsAndDumpedFunctionsKeepRegisterBehaviour) {
  SimulatedBoard original(kBoard, SimulatedBoard::Driver::NotStarted);
  const PciFunction& port = original.Function("00:1c.0");
  const std::string text = FormatLspciFunction({0, 0, 0x1C, 0}, port.Bytes());
  EXPECT_THAT(text, ::testing::StartsWith("0000:00:1c.0 Class 0604: Device 8086:2030\n00: 86 80 30 20 47 01 10 00"));
  const auto parsed = ParseLspciDump(text);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(std::equal(parsed[0].bytes.begin(), parsed[0].bytes.end(), port.Bytes().begin()));

  EXPECT_THROW(ParseLspciDump("00: 86 80\n"), LspciFormatError);
  EXPECT_THROW(ParseLspciDump("00:1c.0 bridge\n00: 86 80 zz\n"), LspciFormatError);
  // The same bytes however the line is spaced or cased, and a line lspci never writes refused as
  // before: seventeen bytes, or a byte of three digits.
  const std::string first_line = text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
  std::string upper = first_line, spaced = first_line;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (size_t at = spaced.find(' '); at != std::string::npos; at = spaced.find(' ', at + 2)) spaced.replace(at, 1, " \t");
  const std::string rest = text.substr(text.find('\n', text.find('\n') + 1));
  for (const std::string& variant : {upper, spaced + " ", first_line + "\r"}) {
    const auto reparsed = ParseLspciDump("0000:00:1c.0 bridge\n" + variant + rest);
    ASSERT_EQ(reparsed.size(), 1u) << variant;
    EXPECT_EQ(reparsed[0].bytes, parsed[0].bytes) << variant;
  }
  EXPECT_THROW(ParseLspciDump("0000:00:1c.0 bridge\n" + first_line + " 00" + rest), LspciFormatError);
  EXPECT_THROW(ParseLspciDump("0000:00:1c.0 bridge\n" + first_line.substr(0, first_line.size() - 2) + "100" + rest), LspciFormatError);

  PciFunction dumped;
  for (uint16_t offset = 0; offset < 4096; ++offset) dumped.Set(offset, 1, parsed[0].bytes[offset]);
  DefineRegistersFromContents(dumped);
  dumped.Set(PCI_STATUS_OFFSET, 2, 0xF910);
  dumped.Write(PCI_STATUS_OFFSET, 2, 0xFFFF);
  EXPECT_EQ(dumped.Read(PCI_STATUS_OFFSET, 2), 0x0010u);
  const uint16_t aer = *FindExtendedCapability(dumped, PCI_EXTENDED_CAPABILITY_ID_AER);
  dumped.Write(aer + AER_ROOT_ERROR_COMMAND_OFFSET, 4, 0xFFFFFFFF);
  EXPECT_EQ(dumped.Read(aer + AER_ROOT_ERROR_COMMAND_OFFSET, 4), 0x7u) << "root port found in the dump";
}

}  // namespace
}  // namespace sim
