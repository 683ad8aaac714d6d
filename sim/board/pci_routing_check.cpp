/*
 * Checks, from the description alone, that configuration accesses can reach every PCI function.
 * CheckPciRouting sorts the functions into domains, numbering those behind VMDs in address order
 * as the builder does, and reduces each function to a Node with its bus numbers and the fields to
 * blame. DomainCheck then tests one domain at a time: bridge ranges first, then reachability, then
 * overlap between bridges. The first problem ends the check through the reader, and bridges marked
 * misprogrammed are not used for routing.
 */
#include "board/pci_routing_check.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine/pci/pci_capabilities.h"
#include "machine/pci/pci_domain.h"
#include "machine/pci/pci_function.h"
#include "pci_registers.h"
#include "util/hex.h"

namespace sim {
namespace {


struct Node {
  PciAddress address;
  std::string path;              // where the function is described
  std::string secondary_path;    // where its bus numbers are given
  std::string subordinate_path;
  bool bridge = false;
  // Such a bridge must itself be reachable, but no function may rely on it to be reached.
  bool misprogrammed = false;
  bool single_device_below = false;
  uint8_t secondary = 0;
  uint8_t subordinate = 0;
};

// One routing domain: a segment, or the inside of one VMD.
struct Domain {
  unsigned bus_count = 256;  // buses its configuration window reaches
  std::set<uint8_t> root_buses;
  std::vector<Node> nodes;
};


std::string BusText(uint8_t bus) { return Hex(bus, 2); }
std::string RangeText(const Node& node) { return BusText(node.secondary) + "-" + BusText(node.subordinate); }

void AddDescribed(Domain& domain, const PciDeviceDescription& device) {
  for (unsigned index = 0; index < device.functions; ++index) {
    Node node;
    node.address = device.address;
    node.address.function = static_cast<uint8_t>(device.address.function + index);
    node.path = device.path + ".bdf";
    node.secondary_path = device.path + ".secondary";
    node.subordinate_path = device.path + ".subordinate";
    node.bridge = IsBridgeKind(device.kind);
    node.misprogrammed = device.misprogrammed;
    node.single_device_below = IsDownstreamPort(device.kind);
    node.secondary = device.secondary.value_or(static_cast<uint8_t>(device.address.bus + 1));
    node.subordinate = device.subordinate.value_or(node.secondary);
    // Raw `config` bytes land on the registers last, bus numbers included.
    for (const auto& [offset, bytes] : device.config) {
      for (size_t index = 0; index < bytes.size(); ++index) {
        // For example, `config` bytes 00 3B 3F at offset 0x18 cover the primary, secondary and
        // subordinate registers, so the range becomes 0x3B-0x3F and errors point at `config`.
        if (offset + index == PCI_SECONDARY_BUS_OFFSET) node.secondary = bytes[index];
        if (offset + index == PCI_SUBORDINATE_BUS_OFFSET) node.subordinate = bytes[index];
        if (offset + index == PCI_SECONDARY_BUS_OFFSET || offset + index == PCI_SUBORDINATE_BUS_OFFSET) {
          node.secondary_path = node.subordinate_path = device.path + ".config";
        }
      }
    }
    domain.nodes.push_back(node);
  }
}

void AddDumped(Domain& domain, const LspciFunction& dumped) {
  // A scratch model, so that the header and capabilities can be read with the same helpers the
  // builder uses.
  PciFunction function;
  for (uint16_t offset = 0; offset < PciFunction::kConfigSize; ++offset) function.Set(offset, 1, dumped.bytes[offset]);
  Node node;
  node.address = dumped.address;
  node.path = node.secondary_path = node.subordinate_path = "pci.lspci_dump";
  node.bridge = (function.Read(PCI_HEADER_TYPE_OFFSET, 1) & 0x7F) == PCI_HEADER_TYPE_BRIDGE;
  if (auto pcie = FindCapability(function, PCI_CAPABILITY_ID_PCI_EXPRESS)) {
    const uint8_t type = (function.Read(*pcie + PCIE_CAPABILITIES_OFFSET, 2) >> 4) & 0xF;
    node.single_device_below = type == PCIE_PORT_TYPE_ROOT_PORT || type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM;
  }
  // In a non-bridge header these offsets belong to a BAR; the values are then ignored, since
  // DomainCheck reads them from bridges only.
  node.secondary = static_cast<uint8_t>(function.Read(PCI_SECONDARY_BUS_OFFSET, 1));
  node.subordinate = static_cast<uint8_t>(function.Read(PCI_SUBORDINATE_BUS_OFFSET, 1));
  node.misprogrammed = node.bridge && CapturedBridgeUnconfigured(dumped.address.bus, function);
  domain.nodes.push_back(node);
}

// Checks one domain. It keeps pointers into domain.nodes, so the domain must be complete and must
// not change while this object lives.
class DomainCheck {
 public:
  DomainCheck(const JsonReader& reader, const Domain& domain) : reader_(reader), domain_(domain) {
    for (const Node& node : domain.nodes) {
      if (node.bridge && !node.misprogrammed) routing_bridges_.push_back(&node);
    }
  }

  void Run() {
    for (uint8_t root : domain_.root_buses) {
      // A window of 64 buses ends at 0x3F, so root bus 0x40 is refused.
      if (root >= domain_.bus_count) {
        reader_.Fail("pci.ecam", "root bus " + BusText(root) + " (a present IIO socket's stack bus or one of "
                                 "pci.root_buses) lies past bus " + BusText(static_cast<uint8_t>(domain_.bus_count - 1)) +
                                 ", the last its configuration window reaches; expected a window that covers it");
      }
    }
    // This loop has to run first: once each routing bridge's secondary bus is above its own bus,
    // every step up in IsAncestor goes to a lower bus number and the walk must end. CheckApart
    // relies on that.
    for (const Node* bridge : routing_bridges_) CheckOwnRange(*bridge);
    for (const Node& node : domain_.nodes) CheckReachable(node);
    for (size_t first = 0; first < routing_bridges_.size(); ++first) {
      for (size_t second = first + 1; second < routing_bridges_.size(); ++second) {
        CheckApart(*routing_bridges_[first], *routing_bridges_[second]);
      }
    }
  }

 private:
  // Never returns, which the checks count on: CheckReachable uses `above` right after its null
  // case.
  [[noreturn]] void Fail(const Node& node, const std::string& path, const std::string& problem) const {
    reader_.Fail(path, node.address.ToString() + ": " + problem);
  }

  // The bridge whose secondary bus the function is on; null on a root bus.
  const Node* Above(const Node& node) const {
    // The first match suffices: two bridges with one secondary bus have overlapping ranges and
    // neither is above the other, so CheckApart refuses them.
    for (const Node* bridge : routing_bridges_) {
      if (bridge->secondary == node.address.bus) return bridge;
    }
    return nullptr;
  }

  bool IsAncestor(const Node& candidate, const Node& node) const {
    for (const Node* above = Above(node); above != nullptr; above = Above(*above)) {
      if (above == &candidate) return true;
    }
    return false;
  }

  void CheckOwnRange(const Node& bridge) const {
    const std::string advice = " (a bridge left so by a firmware fault says \"misprogrammed\": true)";
    // Also catches the default secondary bus of a bridge on bus 0xFF, which wraps round to 0.
    if (bridge.secondary <= bridge.address.bus) {
      Fail(bridge, bridge.secondary_path, "expected a secondary bus above the bridge's own bus " + BusText(bridge.address.bus) +
                                          ", got " + BusText(bridge.secondary) + advice);
    }
    if (bridge.subordinate >= domain_.bus_count) {
      Fail(bridge, bridge.subordinate_path, "its bus range " + RangeText(bridge) + " runs past bus " +
                                                BusText(static_cast<uint8_t>(domain_.bus_count - 1)) +
                                                ", the last its configuration window reaches");
    }
    if (bridge.subordinate < bridge.secondary) {
      Fail(bridge, bridge.subordinate_path, "expected a subordinate bus at or above the secondary bus " +
                                          BusText(bridge.secondary) + ", got " + BusText(bridge.subordinate) + advice);
    }
    for (uint8_t root : domain_.root_buses) {
      // A root bus inside the range would be claimed both by the host and by this bridge.
      if (root >= bridge.secondary && root <= bridge.subordinate) {
        Fail(bridge, bridge.secondary_path, "its bus range " + RangeText(bridge) + " covers root bus " + BusText(root));
      }
    }
    const Node* parent = Above(bridge);
    // A bridge sees only the accesses its parent forwards: below a parent with 0x3A-0x3F, a range
    // of 0x3B-0x41 could never be reached past 0x3F.
    if (parent != nullptr && (bridge.secondary < parent->secondary || bridge.subordinate > parent->subordinate)) {
      Fail(bridge, bridge.subordinate_path, "its bus range " + RangeText(bridge) + " lies outside the range " +
                                                RangeText(*parent) + " of the bridge above it, " +
                                                parent->address.ToString());
    }
  }

  // On a root bus any device number is accepted. Elsewhere a bridge must lead to the function's
  // bus, and a root or downstream port has a single device at the other end of its link.
  void CheckReachable(const Node& node) const {
    if (domain_.root_buses.contains(node.address.bus)) return;
    const Node* above = Above(node);
    if (above == nullptr) {
      Fail(node, node.path, "bus " + BusText(node.address.bus) +
                                " is not a root bus (bus 0, a present IIO socket's stack bus or one of pci.root_buses) "
                                "and no bridge has it as its secondary bus");
    }
    if (above->single_device_below && node.address.device != 0) {
      Fail(node, node.path, "directly below the root or downstream port " + above->address.ToString() +
                                " only device 0 exists; expected device 00");
    }
  }

  void CheckApart(const Node& first, const Node& second) const {
    // Both ends belong to a range: 0x10-0x1F and 0x1F-0x2F overlap, 0x10-0x1F and 0x20-0x2F do
    // not. Overlap is allowed only between a bridge and one above it, where nesting is expected.
    const bool overlap = first.secondary <= second.subordinate && second.secondary <= first.subordinate;
    if (!overlap || IsAncestor(first, second) || IsAncestor(second, first)) return;
    Fail(second, second.secondary_path, "its bus range " + RangeText(second) + " overlaps the range " + RangeText(first) +
                                        " of " + first.address.ToString());
  }

  const JsonReader& reader_;
  const Domain& domain_;
  std::vector<const Node*> routing_bridges_;
};

}  // namespace

void CheckPciRouting(const JsonReader& reader, const BoardDescription& board) {
  std::map<uint32_t, Domain> domains;
  for (const EcamDescription& window : board.pci.ecam) {
    domains[window.segment].root_buses = {0};
    domains[window.segment].bus_count = window.buses;
  }
  // Replaces the {0} given above, since segment 0 can also have the root buses of the IIO stacks.
  domains[0].root_buses = SegmentZeroRootBuses(board);
  // The VMDs' domains are numbered in the order of the VMDs' addresses, captured or described.
  std::map<PciAddress, const PciDeviceDescription*> vmds;
  for (const LspciFunction& dumped : board.pci.dumped_functions) {
    if (dumped.address.domain >= kFirstVmdDomain) continue;
    AddDumped(domains[dumped.address.domain], dumped);
    if (CapturedVmdWindow(dumped)) vmds.emplace(dumped.address, nullptr);
  }
  for (const PciDeviceDescription& device : board.pci.devices) {
    AddDescribed(domains[device.address.domain], device);
    if (device.kind == PciDeviceKind::Vmd) vmds.emplace(device.address, &device);
  }
  uint32_t number = kFirstVmdDomain;
  for (const auto& [address, described] : vmds) {
    // A captured VMD uses up a number too, even though its functions come from the dump below.
    Domain& inside = domains[number++];
    inside.root_buses = {0};
    inside.bus_count = kVmdWindowBuses;
    if (described == nullptr) continue;
    for (const PciDeviceDescription& child : described->devices) AddDescribed(inside, child);
  }
  for (const LspciFunction& dumped : board.pci.dumped_functions) {
    // A domain number with no VMD behind it creates a Domain without root buses. The function on
    // its lowest bus can then have no bridge above it, so the domain does not pass.
    if (dumped.address.domain >= kFirstVmdDomain) AddDumped(domains[dumped.address.domain], dumped);
  }
  // Runs after the last node is added, because DomainCheck points into the node lists.
  for (const auto& [key, domain] : domains) DomainCheck(reader, domain).Run();
}

}  // namespace sim
