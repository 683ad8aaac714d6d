#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "machine/io_port_space.h"
#include "machine/pci/pci_address.h"
#include "machine/pci/pci_function.h"
#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"

namespace sim {

// How a bridge forwards configuration requests to the bus below it.
struct BridgeOptions {
  // Its bus-number registers are not what routing uses (a firmware fault left them so): it
  // forwards nothing.
  bool misprogrammed = false;
  // A root or downstream port: its link leads to one device, so only device 0 answers below it.
  bool single_device_below = false;
};

// One PCI domain: a segment behind an ECAM window, or the private hierarchy behind a VMD. Requests
// are routed as a PCI Express hierarchy routes them: a root bus answers directly; any other bus is
// reached through the bridge whose secondary-to-subordinate range covers it, as its registers say
// now, so renumbering a bridge moves or hides what hangs below it. A function that is not there,
// or that no bridge leads to, reads all ones; writes to it vanish.
class PciDomain {
 public:
  PciDomain(uint32_t number, SimulatorErrorLog& errors) : number_(number), errors_(errors) {}
  PciDomain(const PciDomain&) = delete;
  PciDomain& operator=(const PciDomain&) = delete;

  uint32_t Number() const { return number_; }

  // Building. Functions are added at the addresses they have at power-on; Wire() then hangs each
  // on its root bus or below the bridge whose secondary bus it is on.
  void AddRootBus(uint8_t bus) { root_buses_.set(bus); }
  bool IsRootBus(uint8_t bus) const { return root_buses_.test(bus); }
  PciFunction& Add(uint8_t bus, uint8_t device, uint8_t function, std::unique_ptr<PciFunction> model);
  void MarkBridge(PciFunction& bridge, const BridgeOptions& options);
  void Wire();
  bool Contains(uint8_t bus, uint8_t device, uint8_t function) const;

  // The function a configuration request for this address reaches now, or null.
  PciFunction* Find(uint8_t bus, uint8_t device, uint8_t function) {
    // Most requests go where one before them went.
    PciFunction* found;
    if (RememberedRoute(bus, device, function, found)) return found;
    return FindAndRemember(bus, device, function);
  }
  // Where a request for this address went last, while that route still holds (`found` is null
  // where nothing answered); false when the request must be routed afresh.
  bool RememberedRoute(uint8_t bus, uint8_t device, uint8_t function, PciFunction*& found) const {
    const BusRoutes* routes = routes_[bus].get();
    if (routes == nullptr || !wired_) return false;
    const RouteEntry& entry = (*routes)[uint32_t{device} << 3 | function];
    if (entry.generation != generation_) return false;
    found = entry.function;
    return true;
  }

  uint32_t ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width) {
    const uint32_t all_ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (!PciFunction::LegalAccess(offset, width)) {
      ReportIllegal(offset, width, bus, device, function);
      return all_ones;
    }
    PciFunction* model = Find(bus, device, function);
    return model == nullptr ? all_ones : model->BusRead(offset, width);
  }
  void ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width, uint32_t value);

  // A port's link: while it is down nothing below the port answers. When it comes back up the
  // functions below start again from their power-on state, as after any reset.
  void SetLinkUp(PciFunction& bridge, bool up);

  // Every function, reachable or not, by its power-on address.
  const std::map<PciAddress, std::unique_ptr<PciFunction>>& Functions() const { return functions_; }

 private:
  using Bus = std::map<std::pair<uint8_t, uint8_t>, PciFunction*>;  // by device and function
  struct Bridge {
    BridgeOptions options;
    Bus below;
    bool link_up = true;
    bool in_reset = false;  // Secondary Bus Reset held
    bool Forwards() const { return link_up && !in_reset; }
  };

  // Where a request for each address went, valid while `generation` is the domain's: routing
  // changes only when a bridge is written or starts or stops forwarding, so those start a new one.
  struct RouteEntry {
    PciFunction* function;
    uint32_t generation;
  };
  using BusRoutes = std::array<RouteEntry, 256>;  // by device << 3 | function

  bool Legal(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function);
  void ReportIllegal(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function);
  PciFunction* FindAndRemember(uint8_t bus, uint8_t device, uint8_t function);
  PciFunction* Route(uint8_t bus, uint8_t device, uint8_t function);
  // Every device and function of the bus, routed for the current generation.
  void RouteBus(uint8_t bus, BusRoutes& routes);
  // The functions a request for the bus reaches, keyed as on that bus, or null when it reaches none;
  // `single_device` says only device 0 answers there (below a port's link).
  const Bus* FunctionsOn(uint8_t bus, bool& single_device);
  // The bridge whose secondary bus `bus` is, reached from these functions through bridges that
  // forward; null when none claims the bus or one that claims it does not pass requests on.
  const Bridge* BridgeBelow(const Bus& bus_functions, uint8_t bus);
  void ChangeForwarding(Bridge& state, bool link_up, bool in_reset);
  void ResetBelow(Bridge& state);

  uint32_t number_;
  SimulatorErrorLog& errors_;
  std::bitset<256> root_buses_;
  std::map<PciAddress, std::unique_ptr<PciFunction>> functions_;
  std::map<uint8_t, Bus> root_bus_functions_;
  std::map<const PciFunction*, Bridge> bridges_;
  // One entry per bus, device and function, a bus's entries made at its first request: a walk
  // visits a few dozen buses, and clearing all 256 would cost a boot a megabyte of fresh memory.
  bool wired_ = false;
  std::array<std::unique_ptr<BusRoutes>, 256> routes_;
  struct BusRoute {
    const Bridge* bridge;
    uint32_t generation;
  };
  std::array<BusRoute, 256> bus_routes_{};
  uint32_t generation_ = 1;
};

// A memory-mapped configuration window (ECAM): bus << 20 | device << 15 | function << 12 | offset.
// `decodes`, when given, says whether the window answers at all (a VMD's memory-space enable).
class EcamWindow final : public MmioDevice {
 public:
  EcamWindow(PciDomain& domain, SimulatorErrorLog& errors, std::function<bool()> decodes = {})
      : domain_(domain), errors_(errors), decodes_(std::move(decodes)) {}
  // A legal read on a route already known, of nothing (all ones) or of a function that waits for
  // nothing, is answered here without a call, so that the common case needs no stack frame;
  // anything else goes the long way.
  uint64_t Read(uint64_t offset, unsigned width) override {
    const uint16_t reg = offset & 0xFFF;
    PciFunction* function;
    if (PciFunction::LegalAccess(reg, width) &&
        domain_.RememberedRoute(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 0x7,
                                function)) [[likely]] {
      if (function == nullptr) return AllOnes(width);
      if (!function->WaitingForTime()) return function->ReadLegal(reg, width);
    }
    return ReadTheLongWay(offset, width);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  bool Decodes() const override { return !decodes_ || decodes_(); }
  bool AlwaysDecodes() const override { return !decodes_; }

 private:
  bool Usable(uint64_t offset, unsigned width) {
    if (width != 8) [[likely]] return true;
    ReportQuadword(offset);
    return false;
  }
  void ReportQuadword(uint64_t offset);
  uint64_t ReadTheLongWay(uint64_t offset, unsigned width);

  PciDomain& domain_;
  SimulatorErrorLog& errors_;
  std::function<bool()> decodes_;
};

// The register a data-port access of configuration mechanism #1 reaches: CONFIG_ADDRESS's bus,
// device and function, and the dword it selects plus the data port's byte (`port_offset` 4 to 7 from
// 0xCF8). None while CONFIG_ADDRESS is disabled or for an access that leaves the data port.
struct ConfigPortTarget {
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint16_t reg;
};
std::optional<ConfigPortTarget> ConfigPortTargetOf(uint32_t config_address, uint16_t port_offset, unsigned width);

// Configuration mechanism #1 at ports 0xCF8 (CONFIG_ADDRESS, 32-bit) and 0xCFC-0xCFF (data), which
// reaches the first 256 bytes of each function of segment 0.
class ConfigPorts : public IoDevice {
 public:
  static constexpr uint16_t kFirstPort = 0xCF8;
  static constexpr uint32_t kPortCount = 8;
  explicit ConfigPorts(PciDomain& segment0) : domain_(segment0) {}
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;
  // CONFIG_ADDRESS as a 32-bit write leaves it (the reserved bits read 0).
  static uint32_t ConfigAddressOf(uint32_t written) { return written & 0x80FFFFFC; }

 private:
  PciDomain& domain_;
  uint32_t address_ = 0;
};

// A VMD's configuration window: buses 0 to 31 of its private domain.
constexpr unsigned kVmdWindowBuses = 32;
constexpr uint64_t kVmdWindowSize = uint64_t{kVmdWindowBuses} << 20;

// The machine's PCI Express hierarchy: segments with their ECAM windows and the VMD domains.
class PciExpress {
 public:
  PciExpress(PhysicalAddressSpace& memory, IoPortSpace& io, SimulatorErrorLog& errors)
      : memory_(memory), io_(io), errors_(errors) {}

  // Maps the segment's ECAM window; segment 0 is also reached through ports 0xCF8/0xCFC.
  PciDomain& AddSegment(uint16_t segment, uint64_t ecam_base, unsigned bus_count);
  // A VMD's private domain (numbered from 0x10000), with its window at `base` answering while
  // `decodes` says so.
  PciDomain& AddVmdDomain(const std::string& name, uint64_t base, unsigned bus_count, std::function<bool()> decodes);

  PciDomain* Segment(uint16_t segment);
  // A segment, or a VMD's domain by its number from 0x10000.
  PciDomain* Domain(uint32_t number);
  std::vector<PciDomain*> Domains();
  std::vector<const PciDomain*> Domains() const;
  // Inline: an optional returned from another unit goes through memory, and the processor stalls
  // reading it back (firmware asks for this on every configuration access it addresses).
  // Asked for every register address the firmware resolves: a short sorted list, not a tree.
  std::optional<uint64_t> EcamBase(uint16_t segment) const {
    const auto entry = std::lower_bound(ecam_bases_.begin(), ecam_bases_.end(), segment,
                                        [](const std::pair<uint16_t, uint64_t>& base, uint16_t wanted) { return base.first < wanted; });
    if (entry == ecam_bases_.end() || entry->first != segment) return std::nullopt;
    return entry->second;
  }

 private:
  PhysicalAddressSpace& memory_;
  IoPortSpace& io_;
  SimulatorErrorLog& errors_;
  std::map<uint16_t, std::unique_ptr<PciDomain>> segments_;
  std::vector<std::pair<uint16_t, uint64_t>> ecam_bases_;  // by segment
  std::vector<std::unique_ptr<PciDomain>> vmd_domains_;
};

}  // namespace sim
