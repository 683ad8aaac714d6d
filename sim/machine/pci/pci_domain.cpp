#include "machine/pci/pci_domain.h"

#include "util/hex.h"

namespace sim {

PciFunction& PciDomain::Add(uint8_t bus, uint8_t device, uint8_t function, std::unique_ptr<PciFunction> model) {
  const PciAddress address{number_, bus, device, function};
  if (device > 31 || function > 7) throw ConfigurationError("no PCI function " + address.ToString());
  auto [entry, added] = functions_.emplace(address, std::move(model));
  if (!added) throw ConfigurationError("two PCI functions at " + address.ToString());
  return *entry->second;
}

PciFunction* PciDomain::Find(uint8_t bus, uint8_t device, uint8_t function) {
  if (links_down_above_[bus] != 0) return nullptr;
  auto entry = functions_.find({number_, bus, device, function});
  return entry == functions_.end() ? nullptr : entry->second.get();
}

bool PciDomain::Contains(uint8_t bus, uint8_t device, uint8_t function) const {
  return functions_.contains({number_, bus, device, function});
}

bool PciDomain::Aligned(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function) {
  if ((width == 1 || width == 2 || width == 4) && offset % width == 0 && offset + width <= PciFunction::kConfigSize) {
    return true;
  }
  errors_.Report("pci", std::to_string(width * 8) + "-bit configuration access at offset " + Hex(offset) + " of " +
                            PciAddress{number_, bus, device, function}.ToString() +
                            " is not a naturally aligned access of 8, 16 or 32 bits");
  return false;
}

uint32_t PciDomain::ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width) {
  const uint32_t all_ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (!Aligned(offset, width, bus, device, function)) return all_ones;
  PciFunction* model = Find(bus, device, function);
  return model == nullptr ? all_ones : model->Read(offset, width);
}

void PciDomain::ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                            uint32_t value) {
  if (!Aligned(offset, width, bus, device, function)) return;
  if (PciFunction* model = Find(bus, device, function)) model->Write(offset, width, value);
}

void PciDomain::SetBusesReachable(uint8_t first, uint8_t last, bool reachable) {
  for (unsigned bus = first; bus <= last; ++bus) {
    if (reachable) {
      if (links_down_above_[bus] > 0) --links_down_above_[bus];
    } else {
      ++links_down_above_[bus];
    }
  }
}

bool EcamWindow::Usable(uint64_t offset, unsigned width) {
  if (decodes_ && !decodes_()) return false;
  if (width == 8) {
    errors_.Report("pci", "64-bit access at ECAM offset " + Hex(offset) + ": configuration accesses are at most 32 bits");
    return false;
  }
  return true;
}

uint64_t EcamWindow::Read(uint64_t offset, unsigned width) {
  if (!Usable(offset, width)) return AllOnes(width);
  return domain_.ConfigRead(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 0x7,
                            offset & 0xFFF, width);
}

void EcamWindow::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (!Usable(offset, width)) return;
  domain_.ConfigWrite(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 0x7, offset & 0xFFF,
                      width, static_cast<uint32_t>(value));
}

bool ConfigPorts::Target(uint16_t offset, unsigned width, uint16_t& reg) const {
  if (offset < 4 || offset + width > kPortCount || (address_ & 0x80000000u) == 0) return false;
  reg = static_cast<uint16_t>((address_ & 0xFC) + (offset - 4));
  return true;
}

uint32_t ConfigPorts::Read(uint16_t offset, unsigned width) {
  if (offset == 0 && width == 4) return address_;
  uint16_t reg = 0;
  if (!Target(offset, width, reg)) return 0xFFFFFFFFu;
  return domain_.ConfigRead(static_cast<uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F, (address_ >> 8) & 0x7, reg,
                            width);
}

void ConfigPorts::Write(uint16_t offset, unsigned width, uint32_t value) {
  // Only a 32-bit write to 0xCF8 is CONFIG_ADDRESS; narrower ones belong to other chipset registers.
  if (offset == 0 && width == 4) {
    address_ = value & 0x80FFFFFC;
    return;
  }
  uint16_t reg = 0;
  if (!Target(offset, width, reg)) return;
  domain_.ConfigWrite(static_cast<uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F, (address_ >> 8) & 0x7, reg, width,
                      value);
}

PciDomain& PciExpress::AddSegment(uint16_t segment, uint64_t ecam_base, unsigned bus_count) {
  if (segments_.contains(segment)) throw ConfigurationError("PCI segment " + std::to_string(segment) + " given twice");
  auto domain = std::make_unique<PciDomain>(segment, errors_);
  PciDomain& reference = *domain;
  memory_.AddMmio(ecam_base, uint64_t{bus_count} << 20, "ECAM window of segment " + std::to_string(segment),
                  std::make_unique<EcamWindow>(reference, errors_));
  if (segment == 0) io_.Add(ConfigPorts::kFirstPort, ConfigPorts::kPortCount, "PCI configuration ports",
                            std::make_unique<ConfigPorts>(reference));
  segments_.emplace(segment, std::move(domain));
  ecam_bases_.emplace(segment, ecam_base);
  return reference;
}

PciDomain& PciExpress::AddVmdDomain(uint64_t base, unsigned bus_count, std::function<bool()> decodes) {
  const uint32_t number = 0x10000 + static_cast<uint32_t>(vmd_domains_.size());
  auto domain = std::make_unique<PciDomain>(number, errors_);
  PciDomain& reference = *domain;
  memory_.AddMmio(base, uint64_t{bus_count} << 20, "VMD configuration window of domain " + Hex(number),
                  std::make_unique<EcamWindow>(reference, errors_, std::move(decodes)));
  vmd_domains_.push_back(std::move(domain));
  return reference;
}

PciDomain* PciExpress::Segment(uint16_t segment) {
  auto entry = segments_.find(segment);
  return entry == segments_.end() ? nullptr : entry->second.get();
}

std::vector<PciDomain*> PciExpress::Domains() {
  std::vector<PciDomain*> domains;
  for (auto& [number, domain] : segments_) domains.push_back(domain.get());
  for (auto& domain : vmd_domains_) domains.push_back(domain.get());
  return domains;
}

std::vector<const PciDomain*> PciExpress::Domains() const {
  std::vector<const PciDomain*> domains;
  for (const auto& [number, domain] : segments_) domains.push_back(domain.get());
  for (const auto& domain : vmd_domains_) domains.push_back(domain.get());
  return domains;
}

std::optional<uint64_t> PciExpress::EcamBase(uint16_t segment) const {
  auto entry = ecam_bases_.find(segment);
  if (entry == ecam_bases_.end()) return std::nullopt;
  return entry->second;
}

}  // namespace sim
