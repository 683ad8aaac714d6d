// The ready-to-boot sequence (BMC messages, PCIe quiescing, switch port table) over the IIO topology
// and the PCI Express hierarchy together, with the simulator's own PCI Express model behind the
// segment's ECAM window (bus-number routing, port links and hot-plug slots, AER): a board-like
// hierarchy (the hub's port, socket 0's port with the board's switch and its slots, socket 1's port
// and its VMD, a port at bus 0xFF) whose bridges the input renumbers (onto an ancestor's or their
// own bus or a sibling's, secondary 0 or 0xFF, subordinate below secondary or anywhere), whose
// functions go missing (their identifier reads all ones) or take the switch's identity anywhere,
// whose slots hold a card or not, and whose topology data gives all four sockets any present byte
// and a stack bus (0, 0xFF, two sockets on one bus, a bus without its port; the two sockets the
// board lacks on buses outside socket 0's switch). Whatever they hold:
// - the walk ends; no function is quiesced more often than there are walks, nor read at its
//   identifier more often than the walks and the table's scan can account for;
// - nothing is accessed outside the segment's ECAM window and the VMD's window but the EBDA segment
//   word and the switch port table's area, and nothing but that area is written outside them;
// - only the registers the quiescing may change are written, at their own widths, each as the value
//   last read from it with only its own bits changed (and Command Completed acknowledged on a slot
//   that reports it); power goes off only on an empty hot-plug slot without a link, the power
//   indicator comes on only for a card with a trained link, and the VMD decodes memory for every
//   access through its window and ends decoding as it was found;
// - the switch port table lies in its area, signed "DIPIGET$" with revision 1, holds whole groups of
//   24 entries for at most the two sockets it covers, sums to zero, and every entry that names a
//   port names one that answers with the switch's identifier at that position.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "ebda_tables.h"
#include "fuzz_support.h"
#include "iio_topology_protocol.h"
#include "machine.h"
#include "machine/pci/pci_capabilities.h"
#include "machine/pci/pci_port.h"
#include "machine/pci/pci_register_model.h"
#include "pci_registers.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "IIO hierarchy";
constexpr uint64_t kEcam = 0x80000000;
constexpr uint64_t kBusSpan = uint64_t{1} << 20;
constexpr uint64_t kEcamSize = 256 * kBusSpan;
constexpr uint64_t kVmdWindow = 0x380000000000;
// Where a VMD BAR left stale points: nothing decodes there.
constexpr uint64_t kStaleVmdWindow = kVmdWindow + 0x40000000;
constexpr uint32_t kSwitchId = BOARD_SWITCH_ID;
constexpr uint32_t kAbsent = 0xFFFFFFFF;
constexpr uint32_t kEbdaAreaSize = 1024;  // one reservation: a KiB
// Bits 1 to 3 of the IIO root ports' error control register: its error escalation enables.
constexpr uint32_t kIioErrorEscalation = 0x0000000E;
constexpr unsigned kCasesPerMachine = 4096;

enum class Kind { HostBridge, RootPort, Upstream, Downstream, Endpoint, Vmd };

bool IsBridge(Kind kind) {
  return kind == Kind::RootPort || kind == Kind::Upstream || kind == Kind::Downstream;
}
// Root and downstream ports drive a link, and only device 0 answers below them.
bool IsPort(Kind kind) { return kind == Kind::RootPort || kind == Kind::Downstream; }

// One function of the hierarchy, at its power-on address and with its power-on bus numbers.
struct Place {
  bool in_vmd;
  uint8_t bus, device, function;
  Kind kind;
  int parent;  // the bridge above, -1 on a root bus
  uint8_t secondary, subordinate;
  uint32_t id;  // device << 16 | vendor
  uint32_t class_code;
  bool aer;
  // Whether the board fits it (kShapeAbsent: not), and its slot as the board has it; the input's
  // shape and slot are taken relative to them.
  uint8_t shape;
  uint16_t slot = 0;
};

constexpr uint8_t kShapeAbsent = 0x03;
constexpr uint16_t kSlotEmpty = 0x0001;
// The board: the hub's port with the onboard LAN; socket 0's port with the PCIe switch; socket 1's
// own port (absent: the board hides socket 1 behind its VMD) and its VMD; a port at bus 0xFF. The
// switch has seven downstream ports, more than the board's five: two with a card, and five without
// one left unconfigured (secondary bus 0), two of them at the table's last position and past it.
// Each bus a walk enters costs it 256 probes, so only what makes a case board-like is fitted unless
// the input fits more.
constexpr Place kPlaces[] = {
    {false, 0x00, 0x00, 0, Kind::HostBridge, -1, 0, 0, 0x20208086, 0x060000, false, 0},
    {false, 0x00, 0x1C, 0, Kind::RootPort, -1, 0x01, 0x01, 0xA1908086, 0x060400, true, kShapeAbsent},
    {false, 0x01, 0x00, 0, Kind::Endpoint, 1, 0, 0, 0x15218086, 0x020000, true, 0},
    {false, 0x01, 0x00, 1, Kind::Endpoint, 1, 0, 0, 0x15218086, 0x020000, false, 0},
    {false, 0x17, 0x00, 0, Kind::RootPort, -1, 0x18, 0x1B, 0x20308086, 0x060400, true, 0},
    {false, 0x18, 0x00, 0, Kind::Upstream, 4, 0x19, 0x1B, kSwitchId, 0x060400, true, 0},
    {false, 0x19, 0x00, 0, Kind::Downstream, 5, 0x00, 0x00, kSwitchId, 0x060400, true, 0, kSlotEmpty},
    {false, 0x19, 0x00, 1, Kind::Endpoint, 5, 0, 0, 0x853611F8, 0x058000, false, 0},
    {false, 0x19, 0x01, 0, Kind::Downstream, 5, 0x1A, 0x1A, kSwitchId, 0x060400, true, kShapeAbsent},
    {false, 0x19, 0x02, 0, Kind::Downstream, 5, 0x00, 0x00, kSwitchId, 0x060400, true, 0, kSlotEmpty},
    {false, 0x19, 0x03, 0, Kind::Downstream, 5, 0x00, 0x00, kSwitchId, 0x060400, true, 0, kSlotEmpty},
    {false, 0x19, 0x08, 0, Kind::Downstream, 5, 0x1B, 0x1B, kSwitchId, 0x060400, true, 0},
    {false, 0x19, 0x17, 0, Kind::Downstream, 5, 0x00, 0x00, kSwitchId, 0x060400, true, kShapeAbsent, kSlotEmpty},
    {false, 0x19, 0x18, 0, Kind::Downstream, 5, 0x00, 0x00, kSwitchId, 0x060400, true, kShapeAbsent, kSlotEmpty},
    {false, 0x1A, 0x00, 0, Kind::Endpoint, 8, 0, 0, 0xA808144D, 0x010802, false, 0},
    {false, 0x1B, 0x00, 0, Kind::Endpoint, 11, 0, 0, 0x15638086, 0x020000, true, 0},
    {false, 0x85, 0x00, 0, Kind::RootPort, -1, 0x86, 0x86, 0x20308086, 0x060400, true, kShapeAbsent},
    {false, 0x86, 0x00, 0, Kind::Endpoint, 16, 0, 0, 0x0A548086, 0x010802, true, 0},
    {false, 0x85, 0x05, 5, Kind::Vmd, -1, 0, 0, 0x201D8086, 0x010400, false, 0},
    {false, 0xFF, 0x00, 0, Kind::RootPort, -1, 0x00, 0x00, 0x20308086, 0x060400, true, 0},
    {true, 0x00, 0x00, 0, Kind::RootPort, -1, 0x01, 0x01, 0x20308086, 0x060400, true, 0},
    {true, 0x01, 0x00, 0, Kind::Endpoint, 20, 0, 0, 0x0A548086, 0x010802, true, 0},
};
constexpr size_t kFunctions = std::size(kPlaces);
constexpr size_t kVmd = 18;
static_assert(kPlaces[kVmd].kind == Kind::Vmd);
constexpr uint8_t kSegmentRootBuses[] = {0x00, 0x17, 0x85, 0xFF};
// Stack buses an input names by index: the board's four, bus 0, bus 0xFF, and two buses inside
// socket 0's hierarchy; any other byte names itself.
constexpr uint8_t kStackBuses[] = {0x17, 0x85, 0xAE, 0xD7, 0x00, 0xFF, 0x18, 0x19};
// Sockets 2 and 3, which the board lacks, take their buses outside socket 0's switch (the board's
// empty stack buses, 0, 0xFF, socket 1's port and card, the LAN's bus, a card below the switch):
// their walks run the same code as the first two sockets', and a case whose four sockets all walked
// the switch would cost four walks of it.
constexpr uint8_t kOtherStackBuses[] = {0xAE, 0xD7, 0x00, 0xFF, 0x85, 0x86, 0x01, 0x1B};
constexpr size_t kSockets = IIO_MAX_SOCKETS;

struct Function {
  const Place* place;
  sim::PciFunction* model;
  uint16_t pcie = 0;  // the PCI Express capability as built
  uint16_t aer = 0;   // the AER capability, 0 without one
  // The link and slot as the case left them, before the walk.
  uint16_t slot_capabilities = 0, slot_control = 0, slot_status = 0, link_width = 0;
};

std::unique_ptr<sim::PciFunction> MakeFunction(const Place& place, uint16_t& pcie, uint16_t& aer) {
  auto function = std::make_unique<sim::PciFunction>();
  const bool bridge = IsBridge(place.kind);
  function->Set(PCI_VENDOR_ID_OFFSET, 4, place.id);
  function->Set(PCI_CLASS_CODE_OFFSET, 3, place.class_code);
  function->Set(PCI_HEADER_TYPE_OFFSET, 1, bridge ? PCI_HEADER_TYPE_BRIDGE : 0);
  sim::DefineHeaderRegisters(*function, bridge, IsPort(place.kind) || place.kind == Kind::Upstream);
  function->Set(PCI_COMMAND_OFFSET, 2, 0x0147);
  if (bridge) {
    function->Set(PCI_PRIMARY_BUS_OFFSET, 1, place.bus);
    function->Set(PCI_SECONDARY_BUS_OFFSET, 1, place.secondary);
    function->Set(PCI_SUBORDINATE_BUS_OFFSET, 1, place.subordinate);
    function->Set(PCI_BRIDGE_CONTROL_OFFSET, 2, 0x0003);
  }
  sim::PcieConfig config;
  switch (place.kind) {
    case Kind::RootPort: config.port_type = PCIE_PORT_TYPE_ROOT_PORT, config.link_width = 8; break;
    case Kind::Upstream: config.port_type = PCIE_PORT_TYPE_SWITCH_UPSTREAM; break;
    case Kind::Downstream: config.port_type = PCIE_PORT_TYPE_SWITCH_DOWNSTREAM; break;
    case Kind::HostBridge:
    case Kind::Vmd: config.port_type = PCIE_PORT_TYPE_ROOT_COMPLEX_INTEGRATED; break;
    default: config.port_type = PCIE_PORT_TYPE_ENDPOINT; break;
  }
  if (place.kind == Kind::Downstream) {
    config.slot = sim::SlotConfig{};
    config.slot->presence = true;
    config.slot->physical_slot = place.device;
  }
  pcie = sim::AddPciExpressCapability(*function, config);
  aer = place.aer ? sim::AddAerCapability(*function, place.kind == Kind::RootPort, {}) : 0;
  if (place.kind == Kind::RootPort || place.kind == Kind::HostBridge) sim::DefineIioErrorControl(*function);
  if (place.kind == Kind::Vmd) {
    function->DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", static_cast<uint32_t>(~(sim::kVmdWindowSize - 1)));
    function->DefineRegister(PCI_BAR1_OFFSET, 4, "BAR 1", 0xFFFFFFFF);
    function->Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(kVmdWindow) | 0xC);
    function->Set(PCI_BAR1_OFFSET, 4, static_cast<uint32_t>(kVmdWindow >> 32));
  }
  const bool multi_function = (place.bus == 0x01 || place.bus == 0x19) && place.device == 0;
  if (multi_function) function->Set(PCI_HEADER_TYPE_OFFSET, 1, function->Read(PCI_HEADER_TYPE_OFFSET, 1) | PCI_HEADER_TYPE_MULTI_FUNCTION);
  return function;
}

// The silicon's register-access service for the PCI Express registers of segment 0: the register's
// place in the ECAM window.
UINT64 EFIAPI EcamAddress(REGISTER_ADDRESS* address) { return kEcam + (address->Location & 0x0FFFFFFF); }

// Pseudo-random values for the register bits the walk has no business with, so that a write that
// does not keep them shows.
struct Noise {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint16_t Bits16() { return static_cast<uint16_t>(Next()); }
  uint32_t Bits32() { return static_cast<uint32_t>(Next()); }
};

// One machine with the board built in it and the switch port table's area reserved, made afresh
// after a few thousand cases: stalls and BMC messages are logged for the whole life of a machine.
struct BoardMachine {
  BoardMachine() {
    const sim::ActiveMachine running(machine);
    machine.Memory().AddRam(0, sim::LegacyBiosExtPeer::kConventionalMemoryTop, "conventional memory");
    machine.LegacyBiosExt().Configure(sim::EbdaConfig{});
    segment = &machine.Pci().AddSegment(0, kEcam, 256);
    for (uint8_t bus : kSegmentRootBuses) segment->AddRootBus(bus);
    for (size_t index = 0; index < kFunctions; ++index) {
      const Place& place = kPlaces[index];
      if (place.in_vmd && vmd_domain == nullptr) {
        // The window answers whenever it is addressed (whether the walk addresses it only while
        // the VMD decodes memory is judged from the trace), which spares each access a decode.
        vmd_domain = &machine.Pci().AddVmdDomain("VMD 0000:85:05.5", kVmdWindow, sim::kVmdWindowBuses, {});
        vmd_domain->AddRootBus(0);
      }
      sim::PciDomain& domain = place.in_vmd ? *vmd_domain : *segment;
      Function& built = functions[index];
      built.place = &place;
      built.model = &domain.Add(place.bus, place.device, place.function, MakeFunction(place, built.pcie, built.aer));
      if (IsBridge(place.kind)) domain.MarkBridge(*built.model, {false, IsPort(place.kind)});
      if (IsPort(place.kind)) {
        sim::AttachPortBehaviour(domain, *built.model, {domain.Number(), place.bus, place.device, place.function}, built.pcie,
                                 {static_cast<uint8_t>(place.kind == Kind::RootPort ? 8 : 4), false}, machine.Clock(),
                                 machine.Errors());
      }
    }
    segment->Wire();
    vmd_domain->Wire();

    machine.Uefi().InstallProtocol(gIioTopologyProtocolGuid, &topology_protocol);
    machine.Uefi().InstallProtocol(gIpmiTransportProtocolGuid, machine.Ipmi().Protocol());
    machine.Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, machine.LegacyBiosExt().Protocol());
    StartDriverState();
    ReserveLegacyAreas(nullptr, nullptr);
    table_offset = gBoardHooksDxe.SwitchPortTableOffset;
    if (table_offset == EBDA_OFFSET_UNSET) fuzz::PropertyBroken(kTarget, "no EBDA area for the switch port table");
  }

  // The driver as its entry leaves it, without running the entry's other work.
  void StartDriverState() {
    BoardHooksDxeResetState();
    gBoardHooksDxe.SystemTable = machine.Uefi().SystemTable();
    gBoardHooksDxe.BootServices = machine.Uefi().SystemTable()->BootServices;
    gBoardHooksDxe.RegisterAccess = &register_access;
  }

  sim::Machine machine;
  sim::PciDomain* segment = nullptr;
  sim::PciDomain* vmd_domain = nullptr;
  REGISTER_ACCESS_PROTOCOL register_access = [] {
    REGISTER_ACCESS_PROTOCOL made{};
    made.GetRegisterAddress = EcamAddress;
    return made;
  }();
  std::array<Function, kFunctions> functions{};
  std::array<uint8_t, IIO_TOPOLOGY_DATA_SIZE> topology{};
  IIO_TOPOLOGY_PROTOCOL topology_protocol{topology.data()};
  uint32_t table_offset = EBDA_OFFSET_UNSET;
  unsigned cases = 0;
};

BoardMachine& MachineForCase() {
  static std::unique_ptr<BoardMachine> board;
  if (board && ++board->cases == kCasesPerMachine) board.reset();
  if (!board) board = std::make_unique<BoardMachine>();
  return *board;
}

// The secondary and subordinate bus of a bridge as the input renumbers it: as built, its own bus,
// its parent's bus, 0, a sibling's secondary, 0xFF; then a subordinate as built, equal to the
// secondary, below it, 0xFF or any bus. A secondary is never a bus no bridge of the board has: the
// walk would only spend 256 probes finding nothing there.
void Renumber(const std::array<Function, kFunctions>& functions, size_t index, uint8_t mode, uint8_t raw) {
  const Place& place = *functions[index].place;
  uint8_t secondary = place.secondary;
  switch (mode & 7) {
    case 1: secondary = place.bus; break;
    case 2: secondary = place.parent >= 0 ? kPlaces[place.parent].bus : 0; break;
    case 3: secondary = 0; break;
    case 4:
      // The next sibling that has a bus of its own.
      for (size_t step = 1; step < kFunctions; ++step) {
        const Place& other = kPlaces[(index + step) % kFunctions];
        if (IsBridge(other.kind) && other.in_vmd == place.in_vmd && other.parent == place.parent &&
            (place.parent >= 0 || other.bus == place.bus) && other.secondary != 0) {
          secondary = other.secondary;
          break;
        }
      }
      break;
    case 5: secondary = 0xFF; break;
    default: break;
  }
  uint8_t subordinate = place.subordinate;
  switch ((mode >> 3) & 7) {
    case 1: subordinate = secondary; break;
    case 2: subordinate = static_cast<uint8_t>(secondary - 1); break;
    case 3: subordinate = 0xFF; break;
    case 4: subordinate = raw; break;
    default: break;
  }
  functions[index].model->Set(PCI_SECONDARY_BUS_OFFSET, 1, secondary);
  functions[index].model->Set(PCI_SUBORDINATE_BUS_OFFSET, 1, subordinate);
}

// A slot as the input fits it, relative to the board's (a powered hot-plug slot with a card, a power
// controller and an unlit power indicator, that does not report Command Completed).
void FitSlot(Function& port, uint16_t knobs, Noise& noise) {
  sim::PciFunction& model = *port.model;
  const uint16_t c = port.pcie;
  const uint32_t slot_number = model.Read(c + PCIE_SLOT_CAPABILITIES_OFFSET, 4) & 0xFFF80000;
  model.Set(c + PCIE_SLOT_CAPABILITIES_OFFSET, 4,
            slot_number | ((knobs & 0x04) ? 0 : PCIE_SLOT_CAPABILITIES_POWER_CONTROLLER) |
                ((knobs & 0x08) ? 0 : PCIE_SLOT_CAPABILITIES_POWER_INDICATOR) |
                ((knobs & 0x10) ? 0 : PCIE_SLOT_CAPABILITIES_HOT_PLUG_CAPABLE) |
                ((knobs & 0x80) ? 0 : PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED) | (noise.Bits32() & 0x0003FF2D));
  const uint16_t indicator = static_cast<uint16_t>(((knobs >> 5) & 3) ^ PCIE_INDICATOR_OFF);
  model.Set(c + PCIE_SLOT_CONTROL_OFFSET, 2,
            (noise.Bits16() & 0x18FF) | indicator << PCIE_SLOT_CONTROL_INDICATOR_SHIFT | ((knobs & 0x02) ? PCIE_SLOT_CONTROL_POWER_OFF : 0));
  model.Set(c + PCIE_SLOT_STATUS_OFFSET, 2, (noise.Bits16() & 0x01BF) | ((knobs & 0x01) ? 0 : PCIE_SLOT_STATUS_PRESENCE));
}

// The function a configuration access reaches now, or null.
sim::PciFunction* Reached(sim::PciDomain& domain, uint32_t routing) {
  return domain.Find(static_cast<uint8_t>(routing >> 8), (routing >> 3) & 0x1F, routing & 7);
}

uint32_t Identifier(sim::PciDomain& domain, uint32_t routing) {
  const sim::PciFunction* function = Reached(domain, routing);
  return function == nullptr ? kAbsent : function->Read(PCI_VENDOR_ID_OFFSET, 4);
}

// Per configuration address (domain << 16 | routing ID), counted for the current case only.
struct AddressCounts {
  struct Entry {
    uint32_t stamp;
    uint16_t identifier_reads;
    uint16_t command_writes;
  };
  std::array<Entry, 2 << 16> entries{};
  uint32_t stamp = 0;
  Entry& At(uint32_t key) {
    Entry& entry = entries[key];
    if (entry.stamp != stamp) entry = {stamp, 0, 0};
    return entry;
  }
};

std::string Where(const sim::Access& access) {
  const bool write = access.kind == sim::AccessKind::MemoryWrite;
  return std::to_string(access.width_bits) + "-bit " + (write ? "write of " + sim::Hex(access.value) + " at " : "read at ") +
         sim::Hex(access.address);
}

struct Case {
  BoardMachine& board;
  std::array<uint8_t, kSockets> stack_bus{};
  std::array<bool, kSockets> present{};
  uint64_t vmd_window = 0;   // where the walk addresses the VMD's domain, 0 when nowhere
  uint16_t vmd_command = 0;  // as the case left it
  unsigned walks = 1;        // the hub's, and one per present socket with a port or a VMD
};

// Judges one configuration write: which function and register it reaches, and whether the walk may
// write that register at that width with that value, given the value last read from it.
void JudgeConfigWrite(Case& test, const std::vector<sim::Access>& accesses, size_t at, bool in_vmd, uint32_t routing) {
  const sim::Access& write = accesses[at];
  const auto where = [&] { return Where(write); };
  sim::PciDomain& domain = in_vmd ? *test.board.vmd_domain : *test.board.segment;
  sim::PciFunction* model = Reached(domain, routing);
  const Function* function = nullptr;
  for (const Function& candidate : test.board.functions) {
    if (model != nullptr && candidate.model == model) function = &candidate;
  }
  if (function == nullptr) fuzz::PropertyBroken(kTarget, where() + ": no function answers there");
  const uint16_t offset = write.address & 0xFFF;
  // Behind a VMD the error control of the window's first function is cleared whether or not that
  // function answers (a write to nothing is lost on the bus); a VMD whose BAR was left unassigned
  // has its window at base 0, which is the segment itself.
  const bool vmd_port_error_control =
      (in_vmd || test.vmd_window == 0) && routing == 0 && offset == IIO_ERROR_CONTROL_OFFSET;
  if (model->Read(PCI_VENDOR_ID_OFFSET, 4) == kAbsent && !vmd_port_error_control) {
    fuzz::PropertyBroken(kTarget, where() + ": the function reads all ones");
  }
  const unsigned width = write.width_bits;
  const uint64_t value = write.value;

  // Writing 1 to Command Completed alone clears it; a slot that reports it must have it cleared
  // before its next hot-plug command.
  const std::optional<uint16_t> c = sim::FindCapability(*model, PCI_CAPABILITY_ID_PCI_EXPRESS);
  const bool command_completed =
      c && (model->Read(*c + PCIE_SLOT_CAPABILITIES_OFFSET, 4) & PCIE_SLOT_CAPABILITIES_NO_COMMAND_COMPLETED) == 0;
  if (c && offset == *c + PCIE_SLOT_STATUS_OFFSET && width == 16 && value == PCIE_SLOT_STATUS_COMMAND_COMPLETED &&
      command_completed) {
    return;
  }

  std::optional<uint64_t> read;
  for (size_t back = at; back-- > 0;) {
    const sim::Access& earlier = accesses[back];
    if (earlier.address != write.address) continue;
    if (earlier.kind == sim::AccessKind::MemoryRead && earlier.width_bits == width) read = earlier.value;
    break;
  }
  if (!read) fuzz::PropertyBroken(kTarget, where() + " without reading the register at that width first");
  const uint64_t r = *read;
  const auto against = [&] { return where() + ", having read " + sim::Hex(r); };

  const std::optional<uint16_t> a = sim::FindExtendedCapability(*model, PCI_EXTENDED_CAPABILITY_ID_AER);
  const bool bridge = (model->Read(PCI_SUB_CLASS_OFFSET, 2)) == PCI_CLASS_BRIDGE_PCI;
  const bool board_switch = (model->Read(PCI_VENDOR_ID_OFFSET, 2)) == (kSwitchId & 0xFFFF);
  const auto expect = [&](bool fits) {
    if (!fits) fuzz::PropertyBroken(kTarget, against() + ": not the change the quiescing makes");
  };
  if (offset == PCI_COMMAND_OFFSET && width == 32) return expect(value == (r & ~uint64_t{0x140}));
  if (offset == PCI_COMMAND_OFFSET && width == 16 && function->place->kind == Kind::Vmd) {
    return expect(value == (r | PCI_COMMAND_MEMORY_SPACE) || value == (r & ~uint64_t{PCI_COMMAND_MEMORY_SPACE}));
  }
  if (offset == PCI_BRIDGE_CONTROL_OFFSET && width == 8 && bridge) return expect(value == (r & ~uint64_t{3}));
  if (offset == IIO_ERROR_CONTROL_OFFSET && width == 32 && (routing & 0xFF) == 0) {
    const uint8_t bus = static_cast<uint8_t>(routing >> 8);
    bool stack = in_vmd ? bus == 0 : (test.vmd_window == 0 && bus == 0);
    for (size_t socket = 0; socket < kSockets && !in_vmd; ++socket) stack = stack || (test.present[socket] && test.stack_bus[socket] == bus);
    if (stack) return expect(value == (r & ~uint64_t{kIioErrorEscalation}));
  }
  if (c && width == 16 && (offset == *c + PCIE_DEVICE_CONTROL_OFFSET || offset == *c + PCIE_ROOT_CONTROL_OFFSET)) {
    return expect(value == (r & ~uint64_t{7}));
  }
  if (c && width == 16 && offset == *c + PCIE_SLOT_CONTROL_OFFSET && bridge && board_switch) {
    const uint16_t capabilities = function->slot_capabilities;
    const bool card = (function->slot_status & PCIE_SLOT_STATUS_PRESENCE) != 0;
    if (value == (r | PCIE_SLOT_CONTROL_POWER_OFF)) {
      const bool empty_hot_plug_slot = (capabilities & PCIE_SLOT_CAPABILITIES_POWER_CONTROLLER) != 0 &&
                                       (capabilities & PCIE_SLOT_CAPABILITIES_HOT_PLUG_CAPABLE) != 0 && !card &&
                                       function->link_width == 0;
      if (!empty_hot_plug_slot) {
        fuzz::PropertyBroken(kTarget, against() + ": power switched off on a slot that is not an empty hot-plug slot without a link");
      }
      return;
    }
    if (value == (r & ~uint64_t{PCIE_SLOT_CONTROL_INDICATOR_MASK}) || value == (r | uint64_t{PCIE_INDICATOR_ON} << PCIE_SLOT_CONTROL_INDICATOR_SHIFT)) {
      const bool lit_for_a_card = card && function->link_width != 0 && (capabilities & PCIE_SLOT_CAPABILITIES_POWER_INDICATOR) != 0 &&
                                  ((function->slot_control & PCIE_SLOT_CONTROL_INDICATOR_MASK) >> PCIE_SLOT_CONTROL_INDICATOR_SHIFT) == PCIE_INDICATOR_OFF;
      if (!lit_for_a_card) {
        fuzz::PropertyBroken(kTarget, against() + ": power indicator changed on a slot without a card and a trained link whose indicator was off");
      }
      return;
    }
    return expect(false);
  }
  if (a && width == 32) {
    if (offset == *a + AER_CORRECTABLE_MASK_OFFSET) return expect(value == (r | 0x31C1));
    if (offset == *a + AER_UNCORRECTABLE_MASK_OFFSET) return expect(value == (r | 0x3FF030));
    if (offset == *a + AER_ROOT_ERROR_COMMAND_OFFSET) return expect(value == (r & ~uint64_t{7}));
    if (offset == *a + AER_ROOT_ERROR_STATUS_OFFSET) return expect(value == r);
  }
  fuzz::PropertyBroken(kTarget, against() + ": a register the quiescing does not write, or not at that width");
}

void JudgeTable(Case& test, uint64_t table) {
  sim::Machine& machine = test.board.machine;
  std::array<uint8_t, kEbdaAreaSize> area{};
  machine.Memory().ReadBytes(table, std::span(area).first(sizeof(SWITCH_PORT_TABLE_HEADER)));
  SWITCH_PORT_TABLE_HEADER header;
  std::memcpy(&header, area.data(), sizeof header);
  if (std::memcmp(header.Signature, SWITCH_PORT_TABLE_SIGNATURE, sizeof header.Signature) != 0) {
    fuzz::PropertyBroken(kTarget, "the switch port table is not signed");
  }
  if (header.Revision != SWITCH_PORT_TABLE_REVISION) fuzz::PropertyBroken(kTarget, "switch port table revision " + std::to_string(header.Revision));
  const unsigned covered = (test.present[0] ? 1 : 0) + (test.present[1] ? 1 : 0);
  if (header.Count % SWITCH_PORT_GROUP_SIZE != 0 || header.Count > covered * SWITCH_PORT_GROUP_SIZE) {
    fuzz::PropertyBroken(kTarget, "switch port table of " + std::to_string(header.Count) + " entries for " + std::to_string(covered) + " present sockets");
  }
  if (header.Length != sizeof header + 2 * header.Count || header.Length > kEbdaAreaSize) {
    fuzz::PropertyBroken(kTarget, "switch port table of length " + std::to_string(header.Length) + " for " + std::to_string(header.Count) + " entries");
  }
  machine.Memory().ReadBytes(table + sizeof header, std::span(area).subspan(sizeof header, header.Length - sizeof header));
  uint8_t sum = 0;
  for (uint32_t index = 0; index < header.Length; ++index) sum = static_cast<uint8_t>(sum + area[index]);
  if (sum != 0) fuzz::PropertyBroken(kTarget, "the switch port table sums to " + sim::Hex(sum));
  sim::PciDomain& segment = *test.board.segment;
  for (uint32_t index = 0; index < header.Count; ++index) {
    const uint16_t entry = static_cast<uint16_t>(area[sizeof header + 2 * index] | area[sizeof header + 2 * index + 1] << 8);
    if (entry == SWITCH_PORT_ABSENT) continue;
    const uint32_t position = index % SWITCH_PORT_GROUP_SIZE;
    if ((entry & 7) != 0 || ((entry >> 3) & 0x1F) != position || Identifier(segment, entry) != kSwitchId) {
      fuzz::PropertyBroken(kTarget, "switch port table entry " + std::to_string(index) + " is " + sim::Hex(entry) +
                                        ", which is no switch port at device " + std::to_string(position));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BoardMachine& board = MachineForCase();
  sim::Machine& machine = board.machine;
  const sim::ActiveMachine running(machine);
  fuzz::InputReader input(data, size);
  board.StartDriverState();
  Case test{board};

  // The topology, relative to the board's: sockets 0 and 1 present on buses 0x17 and 0x85, sockets
  // 2 and 3 absent with buses 0xAE and 0xD7.
  board.topology.fill(0);
  for (size_t socket = 0; socket < kSockets; ++socket) {
    const uint8_t present = input.Take<uint8_t>() ^ (socket < 2 ? 1 : 0);
    const uint8_t bus = input.Take<uint8_t>() ^ static_cast<uint8_t>(socket % 2);
    test.present[socket] = present != 0;
    if (socket < 2) {
      test.stack_bus[socket] = bus < std::size(kStackBuses) ? kStackBuses[bus] : bus;
    } else {
      test.stack_bus[socket] = kOtherStackBuses[bus % std::size(kOtherStackBuses)];
    }
    board.topology[IioSocketPresentOffset(socket)] = present;
    board.topology[IioSocketStackBusOffset(socket)] = test.stack_bus[socket];
  }
  // Now and then the legacy BIOS gave the driver no area for the table.
  const bool area_reserved = (input.Take<uint8_t>() & 3) != 3;
  gBoardHooksDxe.SwitchPortTableOffset = area_reserved ? board.table_offset : EBDA_OFFSET_UNSET;
  Noise noise{input.Take<uint32_t>()};

  // Every function back to its power-on state, then fitted as the input says.
  for (Function& function : board.functions) function.model->ResetToPowerOn();
  for (size_t index = 0; index < kFunctions; ++index) {
    Function& function = board.functions[index];
    const Place& place = *function.place;
    sim::PciFunction& model = *function.model;
    // A shape departs from the board's only where it says so (its two low bits set), so that most
    // inputs walk about as much as the board does.
    const uint8_t shape = input.Take<uint8_t>();
    const bool fitted = ((shape & 3) == 3) == (place.shape == kShapeAbsent);
    const uint8_t bus_mode = input.Take<uint8_t>();
    const uint8_t bus_raw = input.Take<uint8_t>();
    const uint16_t knobs = input.Take<uint16_t>() ^ place.slot;
    static constexpr uint32_t kIdentities[] = {0, kSwitchId, 0x853611F8, 0x85341000};
    const uint32_t identity = !fitted ? kAbsent : ((shape >> 2) & 3) == 0 ? place.id : kIdentities[(shape >> 2) & 3];
    model.Set(PCI_VENDOR_ID_OFFSET, 4, identity);
    model.Set(PCI_COMMAND_OFFSET, 2, noise.Bits16());
    const bool capabilities = ((shape >> 4) & 3) != 3;
    model.Set(PCI_STATUS_OFFSET, 2, (noise.Bits16() & ~PCI_STATUS_CAPABILITIES_LIST) | (capabilities ? PCI_STATUS_CAPABILITIES_LIST : 0));
    if (IsBridge(place.kind)) {
      Renumber(board.functions, index, bus_mode, bus_raw);
      // Secondary Bus Reset stays clear: a bus held in reset is a link down, which the ports show.
      model.Set(PCI_BRIDGE_CONTROL_OFFSET, 2, noise.Bits16() & ~PCI_BRIDGE_CONTROL_SECONDARY_BUS_RESET);
    }
    const uint16_t c = function.pcie;
    model.Set(c + PCIE_DEVICE_CONTROL_OFFSET, 2, noise.Bits16() & 0x7FFF);
    if (place.kind == Kind::RootPort) model.Set(c + PCIE_ROOT_CONTROL_OFFSET, 2, noise.Bits16() & 0x1F);
    if (place.kind == Kind::Downstream) FitSlot(function, knobs, noise);
    if (IsPort(place.kind)) model.Set(c + PCIE_LINK_CONTROL_OFFSET, 2, (knobs & 0x100) ? PCIE_LINK_CONTROL_LINK_DISABLE : 0);
    if (function.aer != 0) {
      const uint16_t a = function.aer;
      model.Set(a + AER_UNCORRECTABLE_MASK_OFFSET, 4, noise.Bits32() & sim::pci::kUncorrectableErrors);
      model.Set(a + AER_CORRECTABLE_MASK_OFFSET, 4, noise.Bits32() & sim::pci::kCorrectableErrors);
      if (place.kind == Kind::RootPort) {
        model.Set(a + AER_ROOT_ERROR_COMMAND_OFFSET, 4, noise.Bits32() & 7);
        model.Set(a + AER_ROOT_ERROR_STATUS_OFFSET, 4, noise.Bits32() & 0xF800007F);
      }
    }
    if (place.kind == Kind::RootPort || place.kind == Kind::HostBridge) model.Set(IIO_ERROR_CONTROL_OFFSET, 4, noise.Bits32());
    if (place.kind == Kind::Vmd) {
      // Memory decode as the input says (the board leaves it off); BAR 0 at the window, unassigned,
      // stale, or with its type bits set otherwise.
      const uint16_t command = model.Read(PCI_COMMAND_OFFSET, 2) & ~PCI_COMMAND_MEMORY_SPACE;
      model.Set(PCI_COMMAND_OFFSET, 2, command | ((knobs & 1) ? PCI_COMMAND_MEMORY_SPACE : 0));
      static constexpr uint64_t kBars[] = {kVmdWindow | 0xC, 0, kStaleVmdWindow | 0xC, kVmdWindow | 0xF};
      const uint64_t bar = kBars[(knobs >> 1) & 3];
      model.Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(bar));
      model.Set(PCI_BAR1_OFFSET, 4, static_cast<uint32_t>(bar >> 32));
      test.vmd_command = static_cast<uint16_t>(model.Read(PCI_COMMAND_OFFSET, 2));
      test.vmd_window = bar & ~0xFULL;
    }
  }
  // The ports retrain to what their slots and Link Disable now allow (a link only goes down here:
  // every port came out of its reset with its link up).
  for (Function& function : board.functions) {
    const uint16_t c = function.pcie;
    if (IsPort(function.place->kind)) function.model->Write(c + PCIE_LINK_CONTROL_OFFSET, 2, function.model->Read(c + PCIE_LINK_CONTROL_OFFSET, 2));
    function.link_width = (function.model->Read(c + PCIE_LINK_STATUS_OFFSET, 2) & PCIE_LINK_STATUS_WIDTH_MASK) >> PCIE_LINK_STATUS_WIDTH_SHIFT;
    function.slot_capabilities = static_cast<uint16_t>(function.model->Read(c + PCIE_SLOT_CAPABILITIES_OFFSET, 2));
    function.slot_control = static_cast<uint16_t>(function.model->Read(c + PCIE_SLOT_CONTROL_OFFSET, 2));
    function.slot_status = static_cast<uint16_t>(function.model->Read(c + PCIE_SLOT_STATUS_OFFSET, 2));
  }
  sim::PciDomain& segment = *board.segment;
  for (size_t socket = 0; socket < kSockets; ++socket) {
    const uint32_t bus = test.stack_bus[socket];
    if (test.present[socket] && (Identifier(segment, bus << 8) != kAbsent || Identifier(segment, bus << 8 | 5 << 3 | 5) != kAbsent)) ++test.walks;
  }
  const uint64_t table = uint64_t{static_cast<uint16_t>(machine.Memory().Read(EBDA_SEGMENT_ADDRESS, 2))} * 16 + board.table_offset;
  // What an earlier case left in the area must not pass for this one's table.
  static const std::array<uint8_t, SWITCH_PORT_TABLE_MAX_LENGTH> kLeftovers = [] {
    std::array<uint8_t, SWITCH_PORT_TABLE_MAX_LENGTH> bytes{};
    bytes.fill(0xA5);
    return bytes;
  }();
  machine.Memory().WriteBytes(table, kLeftovers);

  // The trace rather than a capture: it keeps its room from case to case.
  machine.Trace().Clear();
  machine.Trace().Enable(true);
  OnReadyToBoot(nullptr, nullptr);
  machine.Trace().Enable(false);
  const std::vector<sim::Access>& accesses = machine.Trace().Entries();

  // The VMD's memory decode as the walk leaves it, access by access.
  const uint64_t vmd_command_address =
      kEcam + (uint64_t{kPlaces[kVmd].bus} << 20 | uint64_t{kPlaces[kVmd].device} << 15 | uint64_t{kPlaces[kVmd].function} << 12) + PCI_COMMAND_OFFSET;
  bool vmd_decodes = (test.vmd_command & PCI_COMMAND_MEMORY_SPACE) != 0;
  static AddressCounts counts;
  ++counts.stamp;
  const bool table_written = gBoardHooksDxe.SwitchPortTableOffset != EBDA_OFFSET_UNSET;
  const unsigned most_identifier_reads = 4 * test.walks + kSockets + 3 * SWITCH_PORT_TABLE_MAX_SOCKETS;
  for (size_t at = 0; at < accesses.size(); ++at) {
    const sim::Access& access = accesses[at];
    // Most accesses are the walk's probes: reads of a register inside the segment's window.
    if (access.kind == sim::AccessKind::MemoryRead && access.address - kEcam <= kEcamSize - access.width_bits / 8) {
      if ((access.address & 0xFFF) == 0 &&
          ++counts.At(static_cast<uint32_t>(access.address - kEcam) >> 12).identifier_reads > most_identifier_reads) {
        fuzz::PropertyBroken(kTarget, "the function at " + sim::Hex(access.address) + " was walked more often than there are walks");
      }
      continue;
    }
    if (access.kind != sim::AccessKind::MemoryRead && access.kind != sim::AccessKind::MemoryWrite) {
      fuzz::PropertyBroken(kTarget, "an I/O port access");
    }
    const bool write = access.kind == sim::AccessKind::MemoryWrite;
    const uint64_t end = access.address + access.width_bits / 8;
    bool in_vmd = false;
    uint64_t base = 0;
    if (access.address >= kEcam && end <= kEcam + kEcamSize) {
      base = kEcam;
    } else if (test.vmd_window != 0 && access.address - test.vmd_window < kEcamSize && end - test.vmd_window <= kEcamSize) {
      base = test.vmd_window;
      in_vmd = true;
    } else if (table_written && access.address >= table && end <= table + kEbdaAreaSize) {
      continue;
    } else if (!write && access.address == EBDA_SEGMENT_ADDRESS && access.width_bits == 16) {
      continue;
    } else {
      fuzz::PropertyBroken(kTarget, Where(access) + " outside the configuration windows and the switch port table's area");
    }
    if (in_vmd && !vmd_decodes) fuzz::PropertyBroken(kTarget, Where(access) + " in the VMD's window while the VMD does not decode memory");
    const uint32_t routing = static_cast<uint32_t>((access.address - base) >> 12) & 0xFFFF;
    AddressCounts::Entry& count = counts.At((in_vmd ? 1u << 16 : 0) | routing);
    if (!write) {
      if ((access.address & 0xFFF) == 0 && ++count.identifier_reads > most_identifier_reads) {
        fuzz::PropertyBroken(kTarget, "the function at " + sim::Hex(access.address) + " was walked more often than there are walks");
      }
      continue;
    }
    if (access.address == vmd_command_address) vmd_decodes = (access.value & PCI_COMMAND_MEMORY_SPACE) != 0;
    if ((access.address & 0xFFF) == PCI_COMMAND_OFFSET && access.width_bits == 32 && ++count.command_writes > test.walks) {
      fuzz::PropertyBroken(kTarget, "the function at " + sim::Hex(access.address & ~0xFFFULL) + " was quiesced " +
                                        std::to_string(count.command_writes) + " times in " + std::to_string(test.walks) + " walks");
    }
    // A VMD window that is stale reaches no function: nothing the walk writes there lands.
    if (in_vmd && test.vmd_window != kVmdWindow) continue;
    JudgeConfigWrite(test, accesses, at, in_vmd, routing);
  }
  const uint16_t vmd_command = static_cast<uint16_t>(board.functions[kVmd].model->Read(PCI_COMMAND_OFFSET, 2));
  if ((vmd_command ^ test.vmd_command) & PCI_COMMAND_MEMORY_SPACE) fuzz::PropertyBroken(kTarget, "the VMD's memory decode did not end as it was found");
  if (table_written) JudgeTable(test, table);
  if (!machine.Errors().Entries().empty()) {
    const sim::SimulatorError& error = machine.Errors().Entries().front();
    fuzz::PropertyBroken(kTarget, "the simulator reported: " + error.component + ": " + error.message);
  }
  return 0;
}
