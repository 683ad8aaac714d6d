// The ready-to-boot PCIe walk: error reporting switched off on every function below the hub's port
// and each stack, the board switch's slot power policy, VMD domains, and the walk's loop guards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "machine/pci/pci_capabilities.h"
#include "machine/pci/pci_port.h"
#include "pci_registers.h"
#include "support/ecam.h"
#include "support/simulated_board.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using testing::SimulatedBoard;

using testing::Ecam;

// Splices the three fragments into one board description without adding separators: extra needs
// its own trailing comma, as kTwoSockets has, because "pci" follows it directly, while devices and
// root_buses are bare list contents. An empty fragment still gives a well-formed text.
std::string Board(const std::string& devices, const std::string& extra = "", const std::string& root_buses = "") {
  return R"({"name": "walk", )" + extra + R"("pci": {"root_buses": [)" + root_buses + R"(], "devices": [)" + devices +
         "]}}";
}

// Runs the walk with the access trace on.
class QuiesceWalk {
 public:
  // The order matters: the board is complete before the trace is enabled, and the walk then runs
  // inside the constructor, so a test that holds a QuiesceWalk already sees the finished state.
  // Each object has its own board and therefore its own trace.
  explicit QuiesceWalk(const std::string& description) : board(description) {
    board.machine().Trace().Enable(true);
    QuiescePcieErrorReporting();
  }

  // Matches the address an access starts at, in trace order. A 32-bit access at the command
  // register also covers the status register, yet At() finds it under the command offset and not
  // under the status offset two bytes higher.
  std::vector<Access> At(uint64_t address) {
    std::vector<Access> found;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.address == address) found.push_back(access);
    }
    return found;
  }
  // Keeps the order and the repeats, so comparing the result with a list checks the values, their
  // sequence and the number of writes at once; an empty list means that nothing was written there.
  std::vector<uint64_t> WritesTo(uint64_t address) {
    std::vector<uint64_t> values;
    for (const Access& access : At(address)) {
      if (access.kind == AccessKind::MemoryWrite) values.push_back(access.value);
    }
    return values;
  }
  // Reads count as well as writes, so a false result means the walk did not even probe the
  // function's identifiers. The range is the 4 KiB of configuration space that ECAM gives one
  // function.
  bool Touched(unsigned bus, unsigned device, unsigned function) {
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.address >= Ecam(bus, device, function, 0) && access.address < Ecam(bus, device, function, 0x1000)) return true;
    }
    return false;
  }
  // Looks the capability up on the board itself, so a test need not know where the board placed
  // it. The function must have the capability, since the result is dereferenced without a check;
  // boards described with "pcie": false must not be asked.
  uint16_t PcieCap(const std::string& bdf) { return *FindCapability(board.Function(bdf), PCI_CAPABILITY_ID_PCI_EXPRESS); }
  // Does the same for the extended list. The board may put another extended capability first, so
  // 0x100 is not assumed to be the answer.
  uint16_t AerCap(const std::string& bdf) { return *FindExtendedCapability(board.Function(bdf), PCI_EXTENDED_CAPABILITY_ID_AER); }

  // Public because the tests read the registers after the walk. Those reads must stay out of the
  // trace: the first test reads 02:00.0 through the board and then still expects Touched(2, 0, 0)
  // to be false.
  SimulatedBoard board;
};

// Bus 2 is a root bus of its own and not below the hub's port. Byte 0x19 of the endpoint holds 2:
// in a bridge header that is the secondary bus number, in an endpoint it is part of a base address
// register. A walk that took the endpoint for a bridge would therefore end up on bus 2 and touch
// 02:00.0.
const std::string kHubWithEndpoint = Board(R"(
  {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1, "status": "0x4000",
   "aer": {"root_status": "0x00000005"}},
  {"bdf": "01:00.0", "kind": "endpoint", "pcie": true, "status": "0x8100", "config": {"0x19": "02"}},
  {"bdf": "02:00.0", "kind": "endpoint", "pcie": true})", "", "2");

TEST(QuiescePcie, SwitchesOffErrorReportingOnEveryFunctionOfTheHubsTree) {
  QuiesceWalk walk(kHubWithEndpoint);
  SimulatedBoard& board = walk.board;
  const uint16_t c = walk.PcieCap("00:1c.0");
  const uint16_t a = walk.AerCap("00:1c.0");
  // The command register starts as 0x0147, the value 02:00.0 still shows below. Clearing bit 6
  // (parity error response) and bit 8 (SERR#) leaves 0x0007: I/O, memory and bus master stay on.
  EXPECT_EQ(board.Read("00:1c.0", PCI_COMMAND_OFFSET, 2), 0x0007u) << "parity response and SERR# off";
  // The status error bits clear when a one is written to them, so 0x4000 disappears by being
  // written back. The remaining 0x0010 is the read-only capabilities list bit.
  EXPECT_EQ(board.Read("00:1c.0", PCI_STATUS_OFFSET, 2), 0x0010u) << "error bits cleared by writing them back";
  // Bits 0 to 2, the correctable, non-fatal and fatal error reporting enables, are cleared; bit 3,
  // unsupported request reporting, is expected to stay set.
  EXPECT_EQ(board.Read("00:1c.0", c + PCIE_DEVICE_CONTROL_OFFSET, 2), 0x0008u);
  EXPECT_EQ(board.Read("00:1c.0", c + PCIE_ROOT_CONTROL_OFFSET, 2), 0x0000u);
  // In the AER mask registers a one suppresses an error, so here the walk sets bits, whereas in
  // the control registers it clears them.
  EXPECT_EQ(board.Read("00:1c.0", a + AER_UNCORRECTABLE_MASK_OFFSET, 4), 0x003FF030u);
  EXPECT_EQ(board.Read("00:1c.0", a + AER_CORRECTABLE_MASK_OFFSET, 4), 0x000031C1u);
  EXPECT_EQ(board.Read("00:1c.0", a + AER_ROOT_ERROR_COMMAND_OFFSET, 4), 0u);
  EXPECT_EQ(board.Read("00:1c.0", a + AER_ROOT_ERROR_STATUS_OFFSET, 4), 0u);
  EXPECT_EQ(board.Read("00:1c.0", PCI_BRIDGE_CONTROL_OFFSET, 2), 0x0000u);

  const uint16_t endpoint_aer = walk.AerCap("01:00.0");
  EXPECT_EQ(board.Read("01:00.0", PCI_COMMAND_OFFSET, 2), 0x0007u);
  EXPECT_EQ(board.Read("01:00.0", PCI_STATUS_OFFSET, 2), 0x0010u);
  EXPECT_EQ(board.Read("01:00.0", walk.PcieCap("01:00.0") + PCIE_DEVICE_CONTROL_OFFSET, 2), 0x0008u);
  EXPECT_EQ(board.Read("01:00.0", endpoint_aer + AER_UNCORRECTABLE_MASK_OFFSET, 4), 0x003FF030u);
  EXPECT_FALSE(walk.Touched(1, 0, 0) && walk.Touched(2, 0, 0)) << "bus 2 is not below the hub's port";
  // 0x0147 is the untouched starting value of the command register.
  EXPECT_EQ(board.Read("02:00.0", PCI_COMMAND_OFFSET, 2), 0x0147u);
  EXPECT_FALSE(walk.Touched(2, 0, 0));
}

// Widths matter because neighbouring registers share a doubleword: a write that is too wide would
// also reach the register next to the intended one, and status registers react to the ones written
// to them.
TEST(QuiescePcie, EveryRegisterIsReachedAtItsOwnWidth) {
  QuiesceWalk walk(kHubWithEndpoint);
  const uint16_t c = walk.PcieCap("00:1c.0");
  const uint16_t a = walk.AerCap("00:1c.0");
  struct Case {
    const char* what;
    uint16_t offset;
    unsigned width_bits;
  };
  // Command and status are expected as one 32-bit access at offset 0x04, which is how a single
  // write can switch off the enables and clear the error bits together. Offset 0x0A as a word
  // takes in the subclass and the base class.
  const Case cases[] = {
      {"command and status", PCI_COMMAND_OFFSET, 32},          {"class", 0x0A, 16},
      {"bridge control", PCI_BRIDGE_CONTROL_OFFSET, 8},         {"secondary bus", PCI_SECONDARY_BUS_OFFSET, 8},
      {"device control", uint16_t(c + PCIE_DEVICE_CONTROL_OFFSET), 16}, {"root control", uint16_t(c + PCIE_ROOT_CONTROL_OFFSET), 16},
      {"AER correctable mask", uint16_t(a + AER_CORRECTABLE_MASK_OFFSET), 32}, {"AER root status", uint16_t(a + AER_ROOT_ERROR_STATUS_OFFSET), 32},
  };
  for (const Case& test : cases) {
    const auto accesses = walk.At(Ecam(0, 0x1C, 0, test.offset));
    // A register the walk never reached must fail here, because the width loop below checks
    // nothing when the list is empty.
    ASSERT_FALSE(accesses.empty()) << test.what;
    for (const Access& access : accesses) EXPECT_EQ(access.width_bits, test.width_bits) << test.what;
  }
  EXPECT_THAT(walk.WritesTo(Ecam(0, 0x1C, 0, c + PCIE_DEVICE_CONTROL_OFFSET)), ElementsAre(0x0008u)) << "one read-modify-write";
}

// Runs one switch port on bus 1 through the combinations of slot state, link width and vendor.
// Power is cut only for an empty, powered, hot-plug capable slot with a power controller and a
// link width of 0; the indicator is switched on only when there is a link and the indicator exists
// and is off.
TEST(QuiescePcie, SlotPowerPolicyOfTheBoardsSwitchPorts) {
  struct Case {
    const char* what;
    const char* port;  // the port's own fields
    const char* slot;
    unsigned link_width;
    std::vector<uint64_t> writes;  // to Slot Control, in order
  };
  // Slot Control starts as 0x0300 with power on and the indicator off: bits 8 and 9 are the power
  // indicator (3 is off, 1 is on) and bit 10 set means power off. Powering off adds 0x0400, giving
  // 0x0700 in one write. Switching the indicator on first clears its field, giving 0x0000, and
  // then writes 1 into it, giving 0x0100.
  const Case cases[] = {
      {"empty hot-plug slot, powered, no link: power off", R"("vendor": "0x11F8")",
       R"({"presence": false, "power": "on", "indicator": "off"})", 0, {0x0700}},
      {"card present but no link", R"("vendor": "0x11F8")", R"({"presence": true, "power": "on", "indicator": "off"})", 0, {}},
      {"power already off", R"("vendor": "0x11F8")", R"({"presence": false, "power": "off", "indicator": "off"})", 0, {}},
      {"no power controller", R"("vendor": "0x11F8")", R"({"presence": false, "power_controller": false})", 0, {}},
      {"not hot-plug capable", R"("vendor": "0x11F8")", R"({"presence": false, "hotplug": false})", 0, {}},
      {"trained link, indicator off: switched on in two writes", R"("vendor": "0x11F8")",
       R"({"presence": true, "power": "on", "indicator": "off"})", 4, {0x0000, 0x0100}},
      {"indicator blinking", R"("vendor": "0x11F8")", R"({"presence": true, "indicator": "blink"})", 4, {}},
      {"indicator already on", R"("vendor": "0x11F8")", R"({"presence": true, "indicator": "on"})", 4, {}},
      {"no power indicator", R"("vendor": "0x11F8")", R"({"presence": true, "power_indicator": false, "indicator": "off"})", 4, {}},
      {"another vendor's port", R"("vendor": "0x8086")", R"({"presence": false, "power": "on", "indicator": "off"})", 0, {}},
      {"the vendor's other switch model gets the policy too", R"("vendor": "0x11F8", "device": "0x8536")",
       R"({"presence": false, "power": "on", "indicator": "off"})", 0, {0x0700}},
      {"a x16 link shown after the link went down: a width, so no power-off", R"("vendor": "0x11F8", "link_up": false)",
       R"({"presence": false, "power": "on", "indicator": "off"})", 16, {}},
  };
  // Each case gets a new board and a new walk, so neither register state nor trace entries carry
  // over from the case before.
  for (const Case& test : cases) {
    QuiesceWalk walk(Board(std::string(R"(
      {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 2},
      {"bdf": "01:00.0", "kind": "switch-downstream", )") + test.port +
                           R"(, "secondary": 2, "subordinate": 2, "link_width": )" + std::to_string(test.link_width) +
                           R"(, "slot": )" + test.slot + "}"));
    const uint16_t slot_control = walk.PcieCap("01:00.0") + PCIE_SLOT_CONTROL_OFFSET;
    // Compares the whole sequence; for the cases with an empty list, a write of the unchanged
    // value would fail too.
    EXPECT_EQ(walk.WritesTo(Ecam(1, 0, 0, slot_control)), test.writes) << test.what;
    // Slot Status lies in the upper half of the same doubleword and has event bits that clear when
    // written with a one, so a 32-bit write to Slot Control could lose events.
    for (const Access& access : walk.At(Ecam(1, 0, 0, slot_control))) EXPECT_EQ(access.width_bits, 16u) << test.what;
    // Also shows that the walk did reach this port, so an empty list of slot writes is the
    // policy's decision and not a skipped function.
    EXPECT_EQ(walk.board.Read("01:00.0", PCI_BRIDGE_CONTROL_OFFSET, 2), 0u) << test.what << ": bridge control cleared";
  }
}

// The %s takes the presence of the first socket as a JSON literal; the second socket is always
// present. The comma at the end is needed because Board() puts "pci" straight after this text.
const char* kTwoSockets = R"("iio": {"sockets": [{"present": %s, "stack_bus": "0x17"}, {"present": true, "stack_bus": "0x85"}]},)";

// The finished text is about 100 characters, well within the buffer. snprintf cuts a longer one
// off silently, which would leave a broken description, so enlarge the buffer if the format grows.
std::string Sockets(bool socket0_present) {
  char text[256];
  std::snprintf(text, sizeof text, kTwoSockets, socket0_present ? "true" : "false");
  return text;
}

// Stack 0x17 shows its root port directly and has a VMD beside it; stack 0x85 shows only a VMD,
// with the root port and endpoint behind its window. The argument sets whether that second VMD
// decodes memory before the walk. Devices behind it are addressed with the domain prefix 10001.
std::string VmdBoard(bool memory_enabled) {
  return Board(std::string(R"(
    {"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x18", "config": {"0x18C": "0F 00 00 00"}},
    {"bdf": "17:05.5", "kind": "vmd", "bar": "0xD0000000"},
    {"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0000000", "memory_enabled": )") +
                   (memory_enabled ? "true" : "false") + R"(,
     "devices": [{"bdf": "00:00.0", "kind": "root-port", "secondary": 1, "subordinate": 1, "config": {"0x18C": "0F 00 00 00"}},
                 {"bdf": "01:00.0", "kind": "endpoint", "pcie": true}]})",
               Sockets(true));
}

// The window answers only while the VMD's memory space bit is set. If that bit is off, the walk
// has to set it, go through the tree inside and clear it again; if it was already on, it must stay
// on.
TEST(QuiescePcie, VmdWindowIsOpenedForTheWalkAndLeftAsFound) {
  for (bool memory_enabled : {false, true}) {
    QuiesceWalk walk(VmdBoard(memory_enabled));
    SimulatedBoard& board = walk.board;
    EXPECT_EQ((board.Read("85:05.5", PCI_COMMAND_OFFSET, 2) & PCI_COMMAND_MEMORY_SPACE) != 0, memory_enabled);
    // The bytes 0F 00 00 00 read as 0x0000000F; without bits 1 to 3 that is 0x1.
    EXPECT_EQ(board.Read("10001:00:00.0", IIO_ERROR_CONTROL_OFFSET, 4), 0x1u) << "bits 1 to 3 cleared inside the window";
    EXPECT_EQ(board.Read("10001:01:00.0", walk.PcieCap("10001:01:00.0") + PCIE_DEVICE_CONTROL_OFFSET, 2), 0x0008u)
        << "the tree inside the window is walked";
    // The window is laid out like ECAM, so function 00:00.0 inside it begins at the window's base
    // and its register 0x18C lies at 0xE000018C.
    EXPECT_EQ(walk.At(0xE0000000 + IIO_ERROR_CONTROL_OFFSET).size(), 2u) << "read and written through the window";
  }
}

// The root port at 17:00.0 answers, so the walk takes the stack directly. Touched() counts reads,
// so the VMD at 17:05.5 may not even be probed.
TEST(QuiescePcie, PresentStackIsWalkedDirectlyWithoutItsVmd) {
  QuiesceWalk walk(VmdBoard(false));
  EXPECT_EQ(walk.board.Read("17:00.0", IIO_ERROR_CONTROL_OFFSET, 4), 0x1u);
  EXPECT_EQ(walk.board.Read("17:00.0", PCI_COMMAND_OFFSET, 2), 0x0007u);
  EXPECT_FALSE(walk.Touched(0x17, 5, 5)) << "the stack's own VMD is not examined";
}

// Root bus 23 is 0x17, so the port really answers there while the topology calls its socket
// absent. Presence decides, not whether the bus responds; the second socket stays present but has
// no devices here.
TEST(QuiescePcie, AbsentSocketIsSkippedEvenWhenItsStackAnswers) {
  QuiesceWalk walk(Board(R"({"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x18"})",
                         Sockets(false), "23"));
  EXPECT_FALSE(walk.Touched(0x17, 0, 0));
  EXPECT_EQ(walk.board.Read("17:00.0", PCI_COMMAND_OFFSET, 2), 0x0147u);
}

// Board() gets an empty extra text, so the description has no "iio" part. The port on bus 0x17
// (23) exists and would answer, but the walk has nothing that leads it there.
TEST(QuiescePcie, WithoutTheIioTopologyOnlyTheHubsPortIsWalked) {
  QuiesceWalk walk(Board(R"({"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1},
                           {"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x18"})", "", "23"));
  EXPECT_EQ(walk.board.Read("00:1c.0", PCI_COMMAND_OFFSET, 2), 0x0007u);
  EXPECT_FALSE(walk.Touched(0x17, 0, 0));
}

// The walk runs in the QuiesceWalk constructor, so an endless chain would hang the test there;
// getting past the constructor is part of the check. The command register then shows whether a
// function was visited once or kept out of reach.
TEST(QuiescePcie, LoopGuardsEndTheWalkOnMalformedTopologies) {
  struct Case {
    const char* what;
    std::string devices;
    const char* untouched;  // a function the guard keeps the walk away from, if any
    const char* walked_once;  // a function whose command register is written exactly once, if any
    std::string root_buses = "";
  };
  // In the first chain 0x34 points to 0x40, 0x40 to 0x48 and 0x48 back to 0x40. The extended
  // header 0B 00 01 10 reads as 0x1001000B: identifier 0x000B, version 1, next 0x100, which is
  // itself. Secondary bus 0 would lead the port back to its own bus, and secondary 3 on a bridge
  // at bus 5 leads backwards. In the last case two downstream ports both name bus 3, so its
  // endpoint could be visited twice.
  const Case cases[] = {
      {"capability chain that loops", R"(
        {"bdf": "00:1c.0", "kind": "root-port", "pcie": false, "status": "0x0010",
         "config": {"0x34": "40", "0x40": "01 48", "0x48": "05 40"}})", nullptr, "00:1c.0"},
      {"extended capability chain that loops", R"(
        {"bdf": "00:1c.0", "kind": "root-port", "aer": false, "config": {"0x100": "0B 00 01 10"}})", nullptr, "00:1c.0"},
      {"secondary bus 0", R"(
        {"bdf": "00:1c.0", "kind": "root-port", "secondary": 0, "subordinate": 0, "misprogrammed": true})", nullptr, "00:1c.0"},
      {"secondary bus not above the bridge's own", R"(
        {"bdf": "00:1c.0", "kind": "root-port", "secondary": 5, "subordinate": 6},
        {"bdf": "05:00.0", "kind": "bridge", "secondary": 3, "subordinate": 3, "misprogrammed": true},
        {"bdf": "03:00.0", "kind": "endpoint", "pcie": true})", "03:00.0", "05:00.0", "3"},
      {"bus reached twice", R"(
        {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 3},
        {"bdf": "01:00.0", "kind": "switch-upstream", "secondary": 2, "subordinate": 3},
        {"bdf": "02:00.0", "kind": "switch-downstream", "secondary": 3, "subordinate": 3},
        {"bdf": "02:01.0", "kind": "switch-downstream", "secondary": 3, "subordinate": 3, "misprogrammed": true},
        {"bdf": "03:00.0", "kind": "endpoint", "pcie": true})", nullptr, "03:00.0"},
  };
  for (const Case& test : cases) {
    QuiesceWalk walk(Board(test.devices, "", test.root_buses));
    if (test.untouched) {
      EXPECT_EQ(walk.board.Read(test.untouched, PCI_COMMAND_OFFSET, 2), 0x0147u) << test.what;
    }
    if (test.walked_once) {
      unsigned bus = 0, device = 0, function = 0;
      // Bus and device are hexadecimal in this notation: "00:1c.0" gives device 0x1C, and %u would
      // stop at the 1.
      std::sscanf(test.walked_once, "%x:%x.%u", &bus, &device, &function);
      // Command and status are written together in one access per visit, so a second visit would
      // show up as a second write.
      EXPECT_EQ(walk.WritesTo(Ecam(bus, device, function, PCI_COMMAND_OFFSET)).size(), 1u) << test.what;
    }
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Every register the walk touches holds bits the walk must leave alone; AER sits second in the
// extended list; four sockets are present; one stack hides behind a VMD whose window lies above
// 4 GiB; a multi-function device's function 0 does not say it is multi-function; one slot's link is
// down though Link Status still shows its old width.
const std::string kKeepTheOtherBits = R"({"name": "keep the other bits",
  "iio": {"sockets": [{"present": true, "stack_bus": "0x17"}, {"present": true, "stack_bus": "0x3A"},
                      {"present": true, "stack_bus": "0x5D"}, {"present": true, "stack_bus": "0x80"}]},
  "pci": {"devices": [
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1, "command": "0x0547", "status": "0xF900",
     "device_control": "0x7FFF", "root_control": "0x001F", "bridge_control": "0x001F",
     "extra_capabilities": [{"extended_id": 11, "size": 16}],
     "aer": {"uncorrectable_mask": "0x03C00000", "correctable_mask": "0xC000", "root_command": "0x7", "root_status": "0x7F"}},
    {"bdf": "01:00.0", "kind": "endpoint", "pcie": true, "device_control": "0x7FFF", "config": {"0x0E": "00"}},
    {"bdf": "01:00.1", "kind": "endpoint", "pcie": true, "device_control": "0x7FFF"},
    {"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x1D", "config": {"0x18C": "0F F0 F0 F0"}},
    {"bdf": "18:00.0", "kind": "switch-upstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x19", "subordinate": "0x1D"},
    {"bdf": "19:00.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x1A",
     "link_width": 0, "slot": {"presence": false, "power": "on", "indicator": "off"}, "config": {"0x58": "E0 03"}},
    {"bdf": "19:01.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x1B",
     "link_width": 4, "slot": {"presence": true, "power": "on", "indicator": "off"}, "config": {"0x58": "E0 03"}},
    {"bdf": "1b:00.0", "kind": "endpoint", "pcie": true},
    {"bdf": "19:02.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x1C",
     "link_width": 4, "link_up": false, "slot": {"presence": false, "power": "on", "indicator": "off"}},
    {"bdf": "19:1f.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534", "secondary": "0x1D",
     "device_control": "0x7FFF"},
    {"bdf": "3a:05.5", "kind": "vmd", "bar": "0x7FE0000000", "status": "0xF900",
     "devices": [{"bdf": "00:00.0", "kind": "root-port", "secondary": 1, "config": {"0x18C": "0F 00 00 80"}},
                 {"bdf": "01:00.0", "kind": "endpoint", "pcie": true, "device_control": "0x7FFF"}]},
    {"bdf": "5d:00.0", "kind": "root-port", "secondary": "0x5E", "device_control": "0x7FFF"},
    {"bdf": "5e:00.0", "kind": "endpoint", "pcie": true},
    {"bdf": "5e:00.7", "kind": "endpoint", "pcie": true, "device_control": "0x7FFF"},
    {"bdf": "80:00.0", "kind": "root-port", "secondary": "0x81", "device_control": "0x7FFF"}]}})";

// Starting values with extra bits set expose a walk that writes constants instead of changing its
// own bits. The board also needs paths a shortcut would miss: function 1 although function 0 has
// the multi-function bit clear, function 7, device 31, all four sockets, and a VMD window whose
// address does not fit in 32 bits.
TEST(QuiescePcieOnAStrictBoard, ClearsOnlyItsOwnBitsEverywhereItMustGo) {
  QuiesceWalk walk(kKeepTheOtherBits);
  SimulatedBoard& board = walk.board;
  struct Case {
    const char* what;
    const char* bdf;
    uint16_t offset;
    unsigned width;
    uint32_t expected;
  };
  const uint16_t hub_c = walk.PcieCap("00:1c.0");
  const uint16_t hub_a = walk.AerCap("00:1c.0");
  // Used for 19:01.0 and 19:02.0 as well, which relies on these ports of the same kind having
  // their PCI Express capability at the same offset.
  const uint16_t slot_c = walk.PcieCap("19:00.0");
  // The extra 16-byte capability comes first in the extended list. With AER at 0x100 the cases
  // below would not show that the walk follows the list.
  ASSERT_NE(hub_a, 0x100u) << "the board puts AER second";
  // Command 0x0547 without bits 6 and 8 is 0x0407, and 0x7FFF without bits 0 to 2 is 0x7FF8. The
  // AER masks gain bits: 0xC000 with 0x31C1 is 0xF1C1. The slot bytes E0 03 are 0x03E0: with
  // 0x0400 added they give 0x07E0, and with the indicator field changed from 3 to 1 they give
  // 0x01E0. The VMD's status keeps 0xF900 beside the capabilities bit 0x0010, so opening its
  // decode must not write the status it read.
  const Case cases[] = {
      {"command", "00:1c.0", PCI_COMMAND_OFFSET, 2, 0x0407},
      {"status written back", "00:1c.0", PCI_STATUS_OFFSET, 2, 0x0010},
      {"device control", "00:1c.0", uint16_t(hub_c + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"root control", "00:1c.0", uint16_t(hub_c + PCIE_ROOT_CONTROL_OFFSET), 2, 0x0018},
      {"bridge control", "00:1c.0", PCI_BRIDGE_CONTROL_OFFSET, 2, 0x001C},
      {"AER uncorrectable mask", "00:1c.0", uint16_t(hub_a + AER_UNCORRECTABLE_MASK_OFFSET), 4, 0x03FFF030},
      {"AER correctable mask", "00:1c.0", uint16_t(hub_a + AER_CORRECTABLE_MASK_OFFSET), 4, 0x0000F1C1},
      {"AER root error command", "00:1c.0", uint16_t(hub_a + AER_ROOT_ERROR_COMMAND_OFFSET), 4, 0},
      {"AER root error status", "00:1c.0", uint16_t(hub_a + AER_ROOT_ERROR_STATUS_OFFSET), 4, 0},
      {"function 0 without the multi-function bit", "01:00.0", uint16_t(walk.PcieCap("01:00.0") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"its function 1 all the same", "01:00.1", uint16_t(walk.PcieCap("01:00.1") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"stack port's 0x18C", "17:00.0", IIO_ERROR_CONTROL_OFFSET, 4, 0xF0F0F001},
      {"empty slot powered off", "19:00.0", uint16_t(slot_c + PCIE_SLOT_CONTROL_OFFSET), 2, 0x07E0},
      {"occupied slot's indicator on", "19:01.0", uint16_t(slot_c + PCIE_SLOT_CONTROL_OFFSET), 2, 0x01E0},
      {"a stale width is a link: nothing written", "19:02.0", uint16_t(slot_c + PCIE_SLOT_CONTROL_OFFSET), 2, 0x0300},
      {"inside the VMD above 4 GiB", "10000:01:00.0", uint16_t(walk.PcieCap("10000:01:00.0") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"0x18C inside the VMD", "10000:00:00.0", IIO_ERROR_CONTROL_OFFSET, 4, 0x80000001},
      {"socket 2", "5d:00.0", uint16_t(walk.PcieCap("5d:00.0") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"socket 3", "80:00.0", uint16_t(walk.PcieCap("80:00.0") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"device 31 on the switch's internal bus", "19:1f.0", uint16_t(walk.PcieCap("19:1f.0") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"function 7", "5e:00.7", uint16_t(walk.PcieCap("5e:00.7") + PCIE_DEVICE_CONTROL_OFFSET), 2, 0x7FF8},
      {"the VMD's status is not written back when its decode is opened", "3a:05.5", PCI_STATUS_OFFSET, 2, 0xF910},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(board.Read(test.bdf, test.offset, test.width), test.expected) << test.what;
  }
  // Catches accesses that go astray without changing a checked register. Keeping only the low 32
  // bits of the window 0x7FE0000000, for instance, would send the walk to 0xE0000000.
  EXPECT_EQ(board.machine().Unclaimed().Total(), 0u) << "every access reached something";
}

// The walk does not look at the port type before it handles the root registers: an endpoint with
// the PCI Express and AER capabilities gets the same read-modify-write as a root port.
TEST(QuiescePcieOnAStrictBoard, RootControlAndTheAerRootRegistersAreWrittenOnEveryFunctionThatHasThem) {
  QuiesceWalk walk(kKeepTheOtherBits);
  const uint16_t c = walk.PcieCap("01:00.0");
  const uint16_t a = walk.AerCap("01:00.0");
  struct Case {
    const char* what;
    uint16_t offset;
    unsigned width_bits;
  };
  const Case cases[] = {
      {"root control of an endpoint", uint16_t(c + PCIE_ROOT_CONTROL_OFFSET), 16},
      {"AER root error command of an endpoint", uint16_t(a + AER_ROOT_ERROR_COMMAND_OFFSET), 32},
      {"AER root error status of an endpoint", uint16_t(a + AER_ROOT_ERROR_STATUS_OFFSET), 32},
  };
  for (const Case& test : cases) {
    const auto accesses = walk.At(Ecam(1, 0, 0, test.offset));
    // Must be an assertion that ends the test, because the next line indexes the second access.
    ASSERT_EQ(accesses.size(), 2u) << test.what << ": one read, one write";
    EXPECT_EQ(accesses[1].kind, AccessKind::MemoryWrite) << test.what;
    for (const Access& access : accesses) EXPECT_EQ(access.width_bits, test.width_bits) << test.what;
  }
}

// Root Error Status comes last, after Root Error Command has switched the error interrupts off and
// both masks are in place.
TEST(QuiescePcieOnAStrictBoard, AerRegistersAreWrittenInOrderAndSlotRegistersReadAtTheirWidths) {
  QuiesceWalk walk(kKeepTheOtherBits);
  const uint16_t a = walk.AerCap("00:1c.0");
  std::vector<uint64_t> aer_writes;
  for (const Access& access : walk.board.machine().Trace().Entries()) {
    // The bound 0x38 takes in the AER registers up to and including the error source
    // identification at 0x34. Subtracting the start of the capability leaves offsets that compare
    // directly with the register constants.
    const bool in_aer = access.address >= Ecam(0, 0x1C, 0, a) && access.address < Ecam(0, 0x1C, 0, a + 0x38);
    if (access.kind == AccessKind::MemoryWrite && in_aer) aer_writes.push_back(access.address - Ecam(0, 0x1C, 0, a));
  }
  EXPECT_EQ(aer_writes, (std::vector<uint64_t>{AER_CORRECTABLE_MASK_OFFSET, AER_UNCORRECTABLE_MASK_OFFSET, AER_ROOT_ERROR_COMMAND_OFFSET, AER_ROOT_ERROR_STATUS_OFFSET}));

  // This port has an occupied slot and a trained link, so the policy has to consult its link
  // status, slot capabilities, slot control and slot status.
  const uint16_t c = walk.PcieCap("19:01.0");
  struct Case {
    const char* what;
    uint16_t offset;
  };
  const Case cases[] = {{"link status", uint16_t(c + PCIE_LINK_STATUS_OFFSET)},
                        {"slot capabilities, low half", uint16_t(c + PCIE_SLOT_CAPABILITIES_OFFSET)},
                        {"slot control", uint16_t(c + PCIE_SLOT_CONTROL_OFFSET)},
                        {"slot status", uint16_t(c + PCIE_SLOT_STATUS_OFFSET)}};
  for (const Case& test : cases) {
    const auto accesses = walk.At(Ecam(0x19, 1, 0, test.offset));
    ASSERT_FALSE(accesses.empty()) << test.what;
    for (const Access& access : accesses) EXPECT_EQ(access.width_bits, 16u) << test.what;
  }
  std::vector<unsigned> identifier_reads;
  for (const Access& access : walk.At(Ecam(0x19, 1, 0, 0))) identifier_reads.push_back(access.width_bits);
  EXPECT_THAT(identifier_reads, ::testing::Contains(16u)) << "the vendor identifier is read as a word";
  // A 32-bit read that takes vendor and device together is accepted beside the word read; a byte
  // read is not.
  EXPECT_THAT(identifier_reads, ::testing::Each(::testing::AnyOf(16u, 32u)));
}

// Uses the indicator case because it needs two writes to Slot Control, and each write is a
// hot-plug command. Powering a slot off takes one write and could not show the wait between
// commands.
TEST(QuiescePcieOnAStrictBoard, SlotThatReportsCommandCompletedGetsItsSecondCommandOnlyAfterTheFirstCompleted) {
  QuiesceWalk walk(Board(R"(
    {"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 2},
    {"bdf": "01:00.0", "kind": "switch-downstream", "vendor": "0x11F8", "secondary": 2, "link_width": 4,
     "slot": {"presence": true, "power": "on", "indicator": "off", "command_completed": true}},
    {"bdf": "02:00.0", "kind": "endpoint", "pcie": true})"));
  const uint16_t c = walk.PcieCap("01:00.0");
  EXPECT_EQ(walk.WritesTo(Ecam(1, 0, 0, c + PCIE_SLOT_CONTROL_OFFSET)), (std::vector<uint64_t>{0x0000, 0x0100}));
  // The final value shows that the slot accepted the second command as well: power on and
  // indicator on.
  EXPECT_EQ(walk.board.Read("01:00.0", c + PCIE_SLOT_CONTROL_OFFSET, 2), 0x0100u);
  // The time comes from the simulated machine's clock, so the check does not depend on how fast
  // the test itself runs.
  EXPECT_GE(walk.board.machine().Clock().NowMicroseconds(), kHotPlugCommandUs) << "the driver waited for the slot";
  // The fixture's end checks that no command was written while another was pending.
}

}  // namespace
}  // namespace sim
