// The PCIe quiescing walk and its capability searches over configuration spaces the firmware does
// not control: a few functions below the hub's root port and the IIO stacks, with capability lists
// that loop, registers that read all ones, and bridges whose bus numbers point anywhere, some
// behind a VMD whose BAR is fuzzed too. Whatever they hold: the walk ends, no function is walked
// twice in one walk, and nothing outside the ECAM window and the VMD windows is touched.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "fuzz_support.h"
#include "iio_topology_protocol.h"
#include "machine.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "PCIe walk";
constexpr uint64_t kEcam = 0xE0000000;
constexpr uint64_t kVmdWindow = 0x380000000000;
constexpr uint64_t kWindowSize = 0x10000000;  // 256 buses
constexpr unsigned kHubRootPortDevice = 28;
constexpr unsigned kVmdDevice = 5, kVmdFunction = 5;
// One walk from the hub's port, and one per present socket's stack (direct or behind its VMD).
constexpr unsigned kMostWalks = 1 + IIO_MAX_SOCKETS;
// A function is walked once per walk, and reads its identifier at most four times when it is (the
// walk, the capability search, before AER, the switch check); each socket's stack and VMD are
// looked at once more before their walks.
constexpr unsigned kIdentifierReadsPerWalk = 4;
constexpr unsigned kMostIdentifierReads = kMostWalks * kIdentifierReadsPerWalk + 2 * IIO_MAX_SOCKETS;

// Configuration spaces of a few functions, by bus << 8 | device << 3 | function; every other
// function reads all ones. Registers take what is written to them.
class FuzzedConfigSpace : public sim::MmioDevice {
 public:
  using Space = std::array<uint8_t, 4096>;
  uint64_t Read(uint64_t offset, unsigned width) override {
    auto function = functions_.find(static_cast<uint32_t>(offset >> 12));
    if (function == functions_.end()) return ~0ULL;
    uint64_t value = 0;
    for (unsigned index = 0; index < width; ++index) value |= uint64_t{function->second[(offset & 0xFFF) + index]} << (8 * index);
    return value;
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    auto function = functions_.find(static_cast<uint32_t>(offset >> 12));
    if (function == functions_.end()) return;
    for (unsigned index = 0; index < width; ++index) function->second[(offset & 0xFFF) + index] = static_cast<uint8_t>(value >> (8 * index));
  }
  Space& Function(uint32_t routing_id) { return functions_[routing_id]; }
  void Clear() { functions_.clear(); }
  bool Holds(uint32_t routing_id) const { return functions_.contains(routing_id); }

 private:
  std::map<uint32_t, Space> functions_;
};

UINT64 EFIAPI EcamAddress(REGISTER_ADDRESS* address) { return kEcam + (address->Location & 0x0FFFFFFF); }

struct WalkMachine {
  WalkMachine() {
    ecam = &static_cast<FuzzedConfigSpace&>(
        machine.Memory().AddMmio(kEcam, kWindowSize, "ECAM", std::make_unique<FuzzedConfigSpace>(), sim::BusOperation::ConfigurationAccess));
    vmd = &static_cast<FuzzedConfigSpace&>(
        machine.Memory().AddMmio(kVmdWindow, kWindowSize, "VMD window", std::make_unique<FuzzedConfigSpace>(), sim::BusOperation::ConfigurationAccess));
    register_access.GetRegisterAddress = EcamAddress;
    machine.Uefi().InstallProtocol(gIioTopologyProtocolGuid, &topology_protocol);
  }
  sim::Machine machine;
  FuzzedConfigSpace* ecam;
  FuzzedConfigSpace* vmd;
  REGISTER_ACCESS_PROTOCOL register_access{};
  std::array<uint8_t, IIO_TOPOLOGY_DATA_SIZE> topology{};
  IIO_TOPOLOGY_PROTOCOL topology_protocol{topology.data()};
};

uint32_t RoutingId(uint32_t bus, uint32_t device, uint32_t function) { return bus << 8 | device << 3 | function; }

// A function from the input: where it is, then a few (offset, byte) pokes over a header that looks
// like a PCI Express device with a capability list, so that most inputs reach the searches.
void TakeFunction(fuzz::InputReader& input, FuzzedConfigSpace& space, uint32_t routing_id) {
  FuzzedConfigSpace::Space& bytes = space.Function(routing_id);
  bytes.fill(0);
  const uint8_t shape = input.Take<uint8_t>();
  bytes[0] = 0xF8, bytes[1] = (shape & 1) ? 0x11 : 0x86;  // the board's switch vendor, or another
  bytes[2] = 0x34, bytes[3] = 0x12;
  bytes[0x06] = 0x10;  // capability list
  bytes[0x0A] = 0x04, bytes[0x0B] = 0x06;  // a PCI-to-PCI bridge
  bytes[0x0E] = (shape & 2) ? 0x01 : 0x00;
  bytes[0x34] = 0x40;
  bytes[0x40] = 0x10, bytes[0x41] = 0x00;  // PCI Express capability, last in the list
  bytes[0x100] = 0x01, bytes[0x101] = 0x00, bytes[0x102] = 0x01;  // AER, version 1, last
  const unsigned pokes = input.Take<uint8_t>() % 24;
  for (unsigned index = 0; index < pokes; ++index) {
    const uint16_t offset = input.Take<uint16_t>() % 4096;
    bytes[offset] = input.Take<uint8_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WalkMachine walk;
  sim::Machine& machine = walk.machine;
  const sim::ActiveMachine running(machine);
  fuzz::InputReader input(data, size);

  BoardHooksDxeResetState();
  gBoardHooksDxe.SystemTable = machine.Uefi().SystemTable();
  gBoardHooksDxe.BootServices = machine.Uefi().SystemTable()->BootServices;
  gBoardHooksDxe.RegisterAccess = &walk.register_access;

  walk.ecam->Clear();
  walk.vmd->Clear();
  walk.topology.fill(0);
  // The sockets and their stacks' buses.
  for (unsigned socket = 0; socket < IIO_MAX_SOCKETS; ++socket) {
    walk.topology[IioSocketPresentOffset(socket)] = input.Take<uint8_t>() & 1;
    walk.topology[IioSocketStackBusOffset(socket)] = input.Take<uint8_t>();
  }
  // The hub's root port, then up to eight more functions, each on a bus, device and function of
  // the input's choosing; some are VMDs, whose BAR points at the VMD window or anywhere.
  TakeFunction(input, *walk.ecam, RoutingId(0, kHubRootPortDevice, 0));
  std::vector<uint64_t> vmd_windows;
  const unsigned functions = input.Take<uint8_t>() % 9;
  for (unsigned index = 0; index < functions && input.Remaining() > 0; ++index) {
    const uint8_t where = input.Take<uint8_t>();
    const bool behind_vmd = (where & 1) != 0;
    const uint32_t bus = input.Take<uint8_t>();
    const bool as_vmd = !behind_vmd && (where & 2) != 0;
    const uint32_t device = as_vmd ? kVmdDevice : input.Take<uint8_t>() % 32;
    const uint32_t function = as_vmd ? kVmdFunction : input.Take<uint8_t>() % 8;
    FuzzedConfigSpace& space = behind_vmd ? *walk.vmd : *walk.ecam;
    TakeFunction(input, space, RoutingId(bus, device, function));
    if (as_vmd) {
      FuzzedConfigSpace::Space& bytes = space.Function(RoutingId(bus, device, function));
      const uint64_t bar = (where & 4) ? kVmdWindow : input.Take<uint64_t>();
      for (unsigned byte = 0; byte < 8; ++byte) bytes[0x10 + byte] = static_cast<uint8_t>(bar >> (8 * byte));
    }
  }
  // The windows are what the VMDs' BARs hold once every function is in place: a later function at
  // the same address replaces a VMD.
  for (uint32_t bus = 0; bus < 256; ++bus) {
    if (!walk.ecam->Holds(RoutingId(bus, kVmdDevice, kVmdFunction))) continue;
    const FuzzedConfigSpace::Space& bytes = walk.ecam->Function(RoutingId(bus, kVmdDevice, kVmdFunction));
    uint64_t bar = 0;
    for (unsigned byte = 0; byte < 8; ++byte) bar |= uint64_t{bytes[0x10 + byte]} << (8 * byte);
    vmd_windows.push_back(bar & ~0xFULL);
  }

  machine.Trace().BeginCapture();
  QuiescePcieErrorReporting();
  const std::vector<sim::Access> accesses = machine.Trace().EndCapture();

  std::map<uint64_t, unsigned> identifier_reads;
  for (const sim::Access& access : accesses) {
    if (access.kind != sim::AccessKind::MemoryRead && access.kind != sim::AccessKind::MemoryWrite) {
      fuzz::PropertyBroken(kTarget, "an I/O port access");
    }
    const uint64_t end = access.address + access.width_bits / 8;
    bool inside = access.address >= kEcam && end <= kEcam + kWindowSize;
    // A VMD window is its BAR plus 256 buses, modulo the address width: a BAR near the top wraps.
    for (uint64_t window : vmd_windows) inside = inside || (access.address - window < kWindowSize && end - window <= kWindowSize);
    if (!inside) fuzz::PropertyBroken(kTarget, std::to_string(access.width_bits) + "-bit access at " + sim::Hex(access.address) + " outside the configuration windows");
    if (access.kind == sim::AccessKind::MemoryRead && (access.address & 0xFFF) == 0 &&
        ++identifier_reads[access.address] > kMostIdentifierReads) {
      fuzz::PropertyBroken(kTarget, "the function at " + sim::Hex(access.address) + " was walked more often than there are walks");
    }
  }
  // Reads that run across a window's edge are logged and judged above.
  machine.Errors().Clear();
  return 0;
}
