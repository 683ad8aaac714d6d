#include "machine/pci/pci_domain.h"

#include <array>

#include "pci_registers.h"
#include "util/hex.h"

namespace sim {

PciFunction& PciDomain::Add(uint8_t bus, uint8_t device, uint8_t function, std::unique_ptr<PciFunction> model) {
  const PciAddress address{number_, bus, device, function};
  if (device > 31 || function > 7) throw ConfigurationError("no PCI function " + address.ToString());
  auto [entry, added] = functions_.emplace(address, std::move(model));
  if (!added) throw ConfigurationError("two PCI functions at " + address.ToString());
  return *entry->second;
}

namespace {

bool HoldsSecondaryBusReset(const PciFunction& bridge) {
  return (bridge.Read(PCI_BRIDGE_CONTROL_OFFSET, 2) & PCI_BRIDGE_CONTROL_SECONDARY_BUS_RESET) != 0;
}

}  // namespace

void PciDomain::MarkBridge(PciFunction& bridge, const BridgeOptions& options) {
  Bridge& state = bridges_[&bridge];
  state.options = options;
  // Secondary Bus Reset holds everything below in reset while it is set.
  bridge.OnWrite([this](PciFunction& function, uint16_t offset, unsigned width) {
    if (offset + width <= PCI_BRIDGE_CONTROL_OFFSET || offset > PCI_BRIDGE_CONTROL_OFFSET + 1) return;
    Bridge& bridge_state = bridges_.at(&function);
    ChangeForwarding(bridge_state, bridge_state.link_up, HoldsSecondaryBusReset(function));
  });
  bridge.OnReset([this](PciFunction& function) {
    // Its bus numbers go back to their power-on values too.
    ++generation_;
    bridges_.at(&function).in_reset = HoldsSecondaryBusReset(function);
  });
}

void PciDomain::Wire() {
  // Each bus's bridge, found once: a segment has up to 256 buses and 65,536 functions. A bus claimed
  // by two bridges is an error only when a function sits on it.
  std::array<Bridge*, 256> bridge_above{};
  std::array<bool, 256> claimed_twice{};
  for (auto& [bridge, state] : bridges_) {
    if (state.options.misprogrammed) continue;
    const auto secondary = static_cast<uint8_t>(bridge->Read(PCI_SECONDARY_BUS_OFFSET, 1));
    if (bridge_above[secondary] != nullptr) claimed_twice[secondary] = true;
    bridge_above[secondary] = &state;
  }
  for (auto& [address, function] : functions_) {
    if (IsRootBus(address.bus)) {
      root_bus_functions_[address.bus][{address.device, address.function}] = function.get();
      continue;
    }
    if (claimed_twice[address.bus]) {
      throw ConfigurationError("bus " + std::to_string(address.bus) + " is the secondary bus of two bridges");
    }
    Bridge* above = bridge_above[address.bus];
    if (above == nullptr) {
      throw ConfigurationError(address.ToString() + " is on bus " + std::to_string(address.bus) +
                               ", which is not a root bus and is no bridge's secondary bus");
    }
    above->below[{address.device, address.function}] = function.get();
  }
  for (auto& [address, function] : functions_) function->KeepAsPowerOnState();
  wired_ = true;
  ++generation_;
  // A bridge may come out of power-on with its secondary bus held in reset.
  for (auto& [bridge, state] : bridges_) {
    state.in_reset = HoldsSecondaryBusReset(*bridge);
  }
}

bool PciDomain::Contains(uint8_t bus, uint8_t device, uint8_t function) const {
  return functions_.contains({number_, bus, device, function});
}

const PciDomain::Bridge* PciDomain::BridgeBelow(const Bus& bus_functions, uint8_t bus) {
  for (const auto& [position, candidate] : bus_functions) {
    auto bridge = bridges_.find(candidate);
    if (bridge == bridges_.end() || bridge->second.options.misprogrammed) continue;
    const auto secondary = static_cast<uint8_t>(candidate->Read(PCI_SECONDARY_BUS_OFFSET, 1));
    const auto subordinate = static_cast<uint8_t>(candidate->Read(PCI_SUBORDINATE_BUS_OFFSET, 1));
    if (bus < secondary || bus > subordinate) continue;
    // The bridge claims the request; if it cannot pass it on, the request ends here unanswered.
    const Bridge& state = bridge->second;
    if (!state.Forwards()) return nullptr;
    if (bus != secondary) return BridgeBelow(state.below, bus);
    return &state;
  }
  return nullptr;
}

PciFunction* PciDomain::FindAndRemember(uint8_t bus, uint8_t device, uint8_t function) {
  if (!wired_) return Route(bus, device, function);
  std::unique_ptr<BusRoutes>& routes = routes_[bus];
  if (!routes) routes = std::make_unique<BusRoutes>();
  RouteEntry& entry = (*routes)[uint32_t{device} << 3 | function];
  // A walk asks for every device and function of a bus in turn: the whole bus is routed at once.
  if (entry.generation != generation_) RouteBus(bus, *routes);
  return entry.function;
}

void PciDomain::RouteBus(uint8_t bus, BusRoutes& routes) {
  routes.fill({nullptr, generation_});
  bool single_device = false;
  const Bus* functions = FunctionsOn(bus, single_device);
  if (functions == nullptr) return;
  for (const auto& [position, model] : *functions) {
    const auto [device, function] = position;
    if (single_device && device != 0) continue;
    routes[uint32_t{device} << 3 | function].function = model;
  }
}

PciFunction* PciDomain::Route(uint8_t bus, uint8_t device, uint8_t function) {
  bool single_device = false;
  const Bus* functions = FunctionsOn(bus, single_device);
  if (functions == nullptr || (single_device && device != 0)) return nullptr;
  auto found = functions->find({device, function});
  return found == functions->end() ? nullptr : found->second;
}

const PciDomain::Bus* PciDomain::FunctionsOn(uint8_t bus, bool& single_device) {
  if (IsRootBus(bus)) {
    auto root = root_bus_functions_.find(bus);
    return root == root_bus_functions_.end() ? nullptr : &root->second;
  }
  // Every request for one bus takes the same way down: it is found once per generation.
  BusRoute& way = bus_routes_[bus];
  if (way.generation != generation_) {
    way = {nullptr, generation_};
    for (const auto& [number, functions] : root_bus_functions_) {
      if ((way.bridge = BridgeBelow(functions, bus)) != nullptr) break;
    }
  }
  const Bridge* state = way.bridge;
  if (state == nullptr) return nullptr;
  // The device at the far end of a link takes every device number as its own; without ARI the
  // port passes on only requests for device 0.
  single_device = state->options.single_device_below;
  return &state->below;
}

bool PciDomain::Legal(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function) {
  if (PciFunction::LegalAccess(offset, width)) return true;
  ReportIllegal(offset, width, bus, device, function);
  return false;
}

void PciDomain::ReportIllegal(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function) {
  errors_.Report("pci", std::to_string(width * 8) + "-bit configuration access at offset " + Hex(offset) + " of " +
                            PciAddress{number_, bus, device, function}.ToString() +
                            " is not an access of 8, 16 or 32 bits inside one dword");
}

void PciDomain::ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                            uint32_t value) {
  if (!Legal(offset, width, bus, device, function)) return;
  PciFunction* model = Find(bus, device, function);
  if (model == nullptr) return;
  // A bridge's bus numbers decide where later requests go (its forwarding state changes through
  // ChangeForwarding, which starts a new generation itself).
  const bool touches_bus_numbers = offset < PCI_SUBORDINATE_BUS_OFFSET + 1 && offset + width > PCI_PRIMARY_BUS_OFFSET;
  if (touches_bus_numbers && bridges_.contains(model)) ++generation_;
  model->Write(offset, width, value);
}

void PciDomain::SetLinkUp(PciFunction& bridge, bool up) {
  auto state = bridges_.find(&bridge);
  if (state == bridges_.end()) throw ConfigurationError("a link on a function that is not a bridge");
  ChangeForwarding(state->second, up, state->second.in_reset);
}

void PciDomain::ChangeForwarding(Bridge& state, bool link_up, bool in_reset) {
  const bool was_forwarding = state.Forwards();
  state.link_up = link_up;
  state.in_reset = in_reset;
  if (was_forwarding != state.Forwards()) ++generation_;
  if (!was_forwarding && state.Forwards()) ResetBelow(state);
}

void PciDomain::ResetBelow(Bridge& state) {
  for (auto& [position, function] : state.below) {
    function->ResetToPowerOn();
    if (auto bridge = bridges_.find(function); bridge != bridges_.end()) ResetBelow(bridge->second);
  }
}

uint64_t EcamWindow::ReadTheLongWay(uint64_t offset, unsigned width) {
  if (!Usable(offset, width)) return AllOnes(width);
  return domain_.ConfigRead(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 0x7,
                            offset & 0xFFF, width);
}

void EcamWindow::ReportQuadword(uint64_t offset) {
  errors_.Report("pci", "64-bit access at ECAM offset " + Hex(offset) + ": configuration accesses are at most 32 bits");
}

void EcamWindow::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (!Usable(offset, width)) return;
  domain_.ConfigWrite(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 0x7, offset & 0xFFF,
                      width, static_cast<uint32_t>(value));
}

std::optional<ConfigPortTarget> ConfigPortTargetOf(uint32_t config_address, uint16_t port_offset, unsigned width) {
  if (port_offset < 4 || port_offset + width > ConfigPorts::kPortCount || (config_address & 0x80000000u) == 0) return std::nullopt;
  return ConfigPortTarget{static_cast<uint8_t>(config_address >> 16), static_cast<uint8_t>((config_address >> 11) & 0x1F),
                          static_cast<uint8_t>((config_address >> 8) & 0x7),
                          static_cast<uint16_t>((config_address & 0xFC) + (port_offset - 4))};
}

uint32_t ConfigPorts::Read(uint16_t offset, unsigned width) {
  if (offset == 0 && width == 4) return address_;
  const std::optional<ConfigPortTarget> target = ConfigPortTargetOf(address_, offset, width);
  if (!target) return 0xFFFFFFFFu;
  return domain_.ConfigRead(target->bus, target->device, target->function, target->reg, width);
}

void ConfigPorts::Write(uint16_t offset, unsigned width, uint32_t value) {
  // Only a 32-bit write to 0xCF8 is CONFIG_ADDRESS; narrower ones belong to other chipset registers.
  if (offset == 0 && width == 4) {
    address_ = ConfigAddressOf(value);
    return;
  }
  const std::optional<ConfigPortTarget> target = ConfigPortTargetOf(address_, offset, width);
  if (!target) return;
  domain_.ConfigWrite(target->bus, target->device, target->function, target->reg, width, value);
}

PciDomain& PciExpress::AddSegment(uint16_t segment, uint64_t ecam_base, unsigned bus_count) {
  if (segments_.contains(segment)) throw ConfigurationError("PCI segment " + std::to_string(segment) + " given twice");
  auto domain = std::make_unique<PciDomain>(segment, errors_);
  PciDomain& reference = *domain;
  memory_.AddMmio(ecam_base, uint64_t{bus_count} << 20, "ECAM window of segment " + std::to_string(segment),
                  std::make_unique<EcamWindow>(reference, errors_), BusOperation::ConfigurationAccess);
  if (segment == 0) io_.Add(ConfigPorts::kFirstPort, ConfigPorts::kPortCount, "PCI configuration ports",
                            std::make_unique<ConfigPorts>(reference));
  segments_.emplace(segment, std::move(domain));
  ecam_bases_.insert(std::lower_bound(ecam_bases_.begin(), ecam_bases_.end(), std::pair<uint16_t, uint64_t>{segment, 0}),
                     {segment, ecam_base});
  return reference;
}

PciDomain& PciExpress::AddVmdDomain(const std::string& name, uint64_t base, unsigned bus_count,
                                    std::function<bool()> decodes) {
  const uint32_t number = 0x10000 + static_cast<uint32_t>(vmd_domains_.size());
  auto domain = std::make_unique<PciDomain>(number, errors_);
  PciDomain& reference = *domain;
  memory_.AddMmio(base, uint64_t{bus_count} << 20, name + " configuration window",
                  std::make_unique<EcamWindow>(reference, errors_, std::move(decodes)), BusOperation::ConfigurationAccess);
  vmd_domains_.push_back(std::move(domain));
  return reference;
}

PciDomain* PciExpress::Segment(uint16_t segment) {
  auto entry = segments_.find(segment);
  return entry == segments_.end() ? nullptr : entry->second.get();
}

PciDomain* PciExpress::Domain(uint32_t number) {
  if (number <= 0xFFFF) return Segment(static_cast<uint16_t>(number));
  const uint32_t index = number - 0x10000;
  return index < vmd_domains_.size() ? vmd_domains_[index].get() : nullptr;
}

std::vector<PciDomain*> PciExpress::Domains() {
  std::vector<PciDomain*> domains;
  domains.reserve(segments_.size() + vmd_domains_.size());
  for (auto& [number, domain] : segments_) domains.push_back(domain.get());
  for (auto& domain : vmd_domains_) domains.push_back(domain.get());
  return domains;
}

std::vector<const PciDomain*> PciExpress::Domains() const {
  std::vector<const PciDomain*> domains;
  domains.reserve(segments_.size() + vmd_domains_.size());
  for (const auto& [number, domain] : segments_) domains.push_back(domain.get());
  for (const auto& domain : vmd_domains_) domains.push_back(domain.get());
  return domains;
}

}  // namespace sim
