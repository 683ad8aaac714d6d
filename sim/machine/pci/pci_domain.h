#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "machine/io_port_space.h"
#include "machine/pci/pci_address.h"
#include "machine/pci/pci_function.h"
#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"

namespace sim {

// One PCI domain: a segment behind an ECAM window, or the private hierarchy behind a VMD. A function
// that is not there, or that sits below a link that is down, reads all ones; writes to it vanish.
class PciDomain {
 public:
  PciDomain(uint32_t number, SimulatorErrorLog& errors) : number_(number), errors_(errors) {}
  PciDomain(const PciDomain&) = delete;
  PciDomain& operator=(const PciDomain&) = delete;

  uint32_t Number() const { return number_; }
  PciFunction& Add(uint8_t bus, uint8_t device, uint8_t function, std::unique_ptr<PciFunction> model);
  // Null when absent or unreachable.
  PciFunction* Find(uint8_t bus, uint8_t device, uint8_t function);
  bool Contains(uint8_t bus, uint8_t device, uint8_t function) const;

  uint32_t ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width);
  void ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width, uint32_t value);

  // A link going down takes the buses below it out of reach; nested links count separately.
  void SetBusesReachable(uint8_t first, uint8_t last, bool reachable);

  // Every function, reachable or not, in address order.
  const std::map<PciAddress, std::unique_ptr<PciFunction>>& Functions() const { return functions_; }

 private:
  bool Aligned(uint16_t offset, unsigned width, uint8_t bus, uint8_t device, uint8_t function);

  uint32_t number_;
  SimulatorErrorLog& errors_;
  std::map<PciAddress, std::unique_ptr<PciFunction>> functions_;
  std::array<uint16_t, 256> links_down_above_{};
};

// A memory-mapped configuration window (ECAM): bus << 20 | device << 15 | function << 12 | offset.
// `decodes`, when given, says whether the window answers at all (a VMD's memory-space enable).
class EcamWindow : public MmioDevice {
 public:
  EcamWindow(PciDomain& domain, SimulatorErrorLog& errors, std::function<bool()> decodes = {})
      : domain_(domain), errors_(errors), decodes_(std::move(decodes)) {}
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

 private:
  bool Usable(uint64_t offset, unsigned width);

  PciDomain& domain_;
  SimulatorErrorLog& errors_;
  std::function<bool()> decodes_;
};

// Configuration mechanism #1 at ports 0xCF8 (CONFIG_ADDRESS, 32-bit) and 0xCFC-0xCFF (data), which
// reaches the first 256 bytes of each function of segment 0.
class ConfigPorts : public IoDevice {
 public:
  static constexpr uint16_t kFirstPort = 0xCF8;
  static constexpr uint32_t kPortCount = 8;
  explicit ConfigPorts(PciDomain& segment0) : domain_(segment0) {}
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

 private:
  bool Target(uint16_t offset, unsigned width, uint16_t& reg) const;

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
  PciDomain& AddVmdDomain(uint64_t base, unsigned bus_count, std::function<bool()> decodes);

  PciDomain* Segment(uint16_t segment);
  std::vector<PciDomain*> Domains();
  std::vector<const PciDomain*> Domains() const;
  std::optional<uint64_t> EcamBase(uint16_t segment) const;

 private:
  PhysicalAddressSpace& memory_;
  IoPortSpace& io_;
  SimulatorErrorLog& errors_;
  std::map<uint16_t, std::unique_ptr<PciDomain>> segments_;
  std::map<uint16_t, uint64_t> ecam_bases_;
  std::vector<std::unique_ptr<PciDomain>> vmd_domains_;
};

}  // namespace sim
