/*
 * Turns the PCI part of a board description into configuration-space models in the machine.
 * HierarchyBuilder::Build creates the segments, fills them with dumped and described functions,
 * then makes the domains behind the VMDs found on the way and fills those. Work that needs the
 * whole picture waits in lists: raw byte overwrites, port link behaviour and VMD domains are
 * queued while functions are added and applied afterwards in a fixed order. Throughout, path_
 * names the field being built, and BuildPciHierarchy uses it to turn a ConfigurationError into a
 * BoardError.
 */
#include "board/pci_builder.h"

#include <algorithm>

#include "machine/pci/lan_controller.h"
#include "machine/pci/pci_capabilities.h"
#include "machine/pci/pci_register_model.h"
#include "machine/pci/pci_port.h"

namespace sim {
namespace {

using namespace pci;

constexpr uint16_t kDefaultCommand = 0x0147;  // I/O, memory, bus master, parity response, SERR#
constexpr uint16_t kDefaultBridgeControl = 0x0003;

// What a device kind implies when the description is silent. The device ID and class code can be
// overridden by the description; the port type and header layout follow the kind alone.
struct KindDefaults {
  uint16_t device;
  uint32_t class_code;
  uint8_t port_type;
  bool bridge;
};

KindDefaults DefaultsFor(PciDeviceKind kind) {
  switch (kind) {
    case PciDeviceKind::Endpoint: return {0x0000, 0xFF0000, PCIE_PORT_TYPE_ENDPOINT, false};
    case PciDeviceKind::RootPort: return {0x2030, kClassPciBridge, PCIE_PORT_TYPE_ROOT_PORT, true};
    case PciDeviceKind::SwitchUpstream: return {0x8534, kClassPciBridge, PCIE_PORT_TYPE_SWITCH_UPSTREAM, true};
    case PciDeviceKind::SwitchDownstream: return {0x8534, kClassPciBridge, PCIE_PORT_TYPE_SWITCH_DOWNSTREAM, true};
    case PciDeviceKind::Bridge: return {0x2031, kClassPciBridge, PCIE_PORT_TYPE_PCIE_TO_PCI_BRIDGE, true};
    case PciDeviceKind::Lan: return {0x1521, 0x020000, PCIE_PORT_TYPE_ENDPOINT, false};
    case PciDeviceKind::Vmd: return {0x201D, 0x010400, PCIE_PORT_TYPE_ROOT_COMPLEX_INTEGRATED, false};
  }
  return {0, 0, 0, false};
}

// A VMD whose domain is made once every VMD of the board is known.
struct PendingVmd {
  PciAddress address;
  PciFunction* function;
  uint64_t base;
  const PciDeviceDescription* described;  // null for a captured VMD
  std::string path;                       // for errors placing its window
};

// Single-use builder: Build runs once and appends to the lists below. They hold pointers into the
// board description and into functions the domains own, so both must stay in place until Build
// returns.
class HierarchyBuilder {
 public:
  HierarchyBuilder(Machine& machine, const BoardDescription& board) : machine_(machine), board_(board) {}

  void Build() {
    for (size_t index = 0; index < board_.pci.ecam.size(); ++index) {
      const EcamDescription& window = board_.pci.ecam[index];
      path_ = "pci.ecam[" + std::to_string(index) + "]";
      machine_.Pci().AddSegment(window.segment, window.base, window.buses).AddRootBus(0);
    }
    PciDomain& segment0 = *machine_.Pci().Segment(0);
    for (uint8_t bus : SegmentZeroRootBuses(board_)) segment0.AddRootBus(bus);
    path_ = "pci.lspci_dump";
    for (const LspciFunction& dumped : board_.pci.dumped_functions) {
      // Functions inside a VMD wait until AddVmdDomains has made their domains.
      if (dumped.address.domain < kFirstVmdDomain) AddDumped(*machine_.Pci().Domain(dumped.address.domain), dumped);
    }
    for (const PciDeviceDescription& device : board_.pci.devices) {
      AddDevice(*machine_.Pci().Domain(device.address.domain), device);
    }
    // Comes after both the dump and the described devices, so that either can supply 00:1f.0
    // itself and this default only fills a gap.
    if (!segment0.Contains(0, 0x1F, 0)) AddLpcBridge(segment0);
    AddVmdDomains();
    path_ = "pci.lspci_dump";
    for (const LspciFunction& dumped : board_.pci.dumped_functions) {
      if (dumped.address.domain >= kFirstVmdDomain) AddDumped(*machine_.Pci().Domain(dumped.address.domain), dumped);
    }
    path_ = "pci";
    // Needs every function in place, and precedes the raw overwrites so that a `config` byte at
    // the header type register has the last word.
    for (PciDomain* domain : machine_.Pci().Domains()) MarkMultiFunctionDevices(*domain);
    for (const auto& [function, config] : overwrites_) {
      for (const auto& [offset, bytes] : *config) {
        for (size_t index = 0; index < bytes.size(); ++index) function->Set(static_cast<uint16_t>(offset + index), 1, bytes[index]);
      }
    }
    for (const PendingPort& port : ports_) {
      path_ = port.path;
      AttachPortBehaviour(*port.domain, *port.function, port.address, port.pcie_offset, port.link, machine_.Clock(),
                          machine_.Errors());
    }
    path_ = "pci";
    for (PciDomain* domain : machine_.Pci().Domains()) domain->Wire();
  }

  const std::string& Path() const { return path_; }

 private:
  // Builds one function's registers from the description, with the kind's defaults for what it
  // omits. Capabilities go in with the extras first, then PCI Express, then AER. pcie_offset
  // returns where the PCI Express capability lies, or 0 when there is none.
  std::unique_ptr<PciFunction> MakeFunction(const PciDeviceDescription& device, const PciAddress& address,
                                            uint16_t& pcie_offset) {
    const KindDefaults defaults = DefaultsFor(device.kind);
    auto function = std::make_unique<PciFunction>();
    function->Set(PCI_VENDOR_ID_OFFSET, 2, device.vendor);
    function->Set(PCI_DEVICE_ID_OFFSET, 2, device.device.value_or(defaults.device));
    function->Set(PCI_CLASS_CODE_OFFSET, 3, device.class_code.value_or(defaults.class_code));
    function->Set(PCI_HEADER_TYPE_OFFSET, 1, defaults.bridge ? PCI_HEADER_TYPE_BRIDGE : 0);
    const bool pcie_port = device.pcie && device.kind != PciDeviceKind::Bridge;
    DefineHeaderRegisters(*function, defaults.bridge, pcie_port);
    function->Set(PCI_COMMAND_OFFSET, 2, device.command.value_or(kDefaultCommand));
    if (defaults.bridge) {
      // With no bus numbers given, the bridge covers just the next bus: one on bus 0x3A gets
      // secondary and subordinate 0x3B. CheckPciRouting assumes the same defaults, so the two must
      // change together.
      const uint8_t secondary = device.secondary.value_or(static_cast<uint8_t>(address.bus + 1));
      function->Set(PCI_PRIMARY_BUS_OFFSET, 1, address.bus);
      function->Set(PCI_SECONDARY_BUS_OFFSET, 1, secondary);
      function->Set(PCI_SUBORDINATE_BUS_OFFSET, 1, device.subordinate.value_or(secondary));
      function->Set(PCI_BRIDGE_CONTROL_OFFSET, 2, device.bridge_control.value_or(kDefaultBridgeControl));
    }
    // The path stays on the extras while the PCI Express and AER capabilities are added, since it
    // is the space the extras took that can leave them without room.
    if (!device.extra_capabilities.empty()) path_ = device.path + ".extra_capabilities";
    for (const PciExtraCapability& extra : device.extra_capabilities) {
      if (extra.extended) {
        function->AddExtendedCapability(extra.id, 1, extra.size);
      } else {
        function->AddCapability(static_cast<uint8_t>(extra.id), static_cast<uint8_t>(extra.size));
      }
    }
    pcie_offset = 0;
    if (device.pcie) {
      PcieConfig config;
      config.port_type = defaults.port_type;
      config.link_width = device.link_width;
      config.link_stuck_down = device.link_up == false;
      config.device_control = device.device_control;
      config.root_control = device.root_control;
      if (device.slot) {
        config.slot = *device.slot;
        // The slot number is the port's device number, whatever the description's slot holds: a
        // port at device 3 is slot 3.
        config.slot->physical_slot = address.device;
      }
      pcie_offset = AddPciExpressCapability(*function, config);
      if (device.aer.enabled) {
        AddAerCapability(*function, defaults.port_type == PCIE_PORT_TYPE_ROOT_PORT, device.aer.registers);
      }
    }
    // Past here nothing the extra capabilities crowd out is placed.
    path_ = device.path;
    if (device.kind == PciDeviceKind::RootPort) {
      // An end of exactly 0x18C passes; an end of 0x190 would overlap the register.
      if (function->ExtendedCapabilitiesEnd() > IIO_ERROR_CONTROL_OFFSET) {
        throw ConfigurationError("the root port's extended capabilities reach past 0x18C, where its IIO error control "
                                 "register lies; expected them to end at or below 0x18C");
      }
      DefineIioErrorControl(*function);
    }
    if (device.status) {
      // The given status replaces the register except for the capabilities-list bit, which is kept
      // when set: without it software would not follow the capability pointer. A given 0 with that
      // bit already set ends up as 0x0010.
      function->Set(PCI_STATUS_OFFSET, 2, *device.status | (function->Read(PCI_STATUS_OFFSET, 2) & PCI_STATUS_CAPABILITIES_LIST));
    }
    return function;
  }

  // A bridge forwards to the bus below it; a PCI Express bridge's link and slot decide whether it can.
  void WireBridge(PciDomain& domain, PciFunction& bridge, const PciAddress& address, const BridgeOptions& options,
                  uint16_t pcie_offset, const PortLinkConfig& link) {
    domain.MarkBridge(bridge, options);
    // Offset 0 means the bridge has no link behaviour to attach. The path is stored because path_
    // will have moved on when Build works through the ports.
    if (pcie_offset != 0) ports_.push_back({path_, &domain, &bridge, address, pcie_offset, link});
  }

  // Adds `functions` copies of a device on consecutive function numbers from the described one:
  // three from 0 give .0, .1 and .2. Also used for the devices inside a VMD and for the default
  // LPC bridge.
  void AddDevice(PciDomain& domain, const PciDeviceDescription& device) {
    path_ = device.path;
    const KindDefaults defaults = DefaultsFor(device.kind);
    for (unsigned index = 0; index < device.functions; ++index) {
      PciAddress address = device.address;
      address.function = static_cast<uint8_t>(address.function + index);
      uint16_t pcie_offset = 0;
      auto model = MakeFunction(device, address, pcie_offset);
      if (device.kind == PciDeviceKind::Lan) AddLanRegisters(*model, device, index);
      if (device.kind == PciDeviceKind::Vmd) SetVmdRegisters(*model, device);
      PciFunction& function = domain.Add(address.bus, address.device, address.function, std::move(model));
      if (!device.config.empty()) overwrites_.emplace_back(&function, &device.config);
      if (defaults.bridge) {
        const bool port = IsDownstreamPort(device.kind);
        WireBridge(domain, function, address, {device.misprogrammed, port}, port ? pcie_offset : uint16_t{0},
                   {device.link_width, device.link_up == false});
      }
      // A window needs an assigned address in memory space, so a BAR of 0 or an I/O BAR gets
      // registers in configuration space only. Where a window is made, macs must hold an entry for
      // each function.
      if (device.kind == PciDeviceKind::Lan && device.bar0 != 0 && device.bar0_type != LanBarType::Io) {
        path_ = device.path + ".bar0";
        AddLanWindow(function, address, LanFunctionBase(device, index), device.macs[index]);
        path_ = device.path;
      }
      if (device.kind == PciDeviceKind::Vmd) vmds_.push_back({address, &function, device.bar, &device, device.path + ".bar"});
    }
  }

  // 0 means unassigned and stays 0 for every function. Otherwise each function follows the last by
  // one stride: from 0xE0000000 with a stride of 0x100000, function 1 is at 0xE0100000.
  static uint64_t LanFunctionBase(const PciDeviceDescription& device, unsigned index) {
    return device.bar0 == 0 ? 0 : device.bar0 + index * LanFunctionStride(device.bar0_type);
  }

  // BAR 0 with its type bits, as the resource allocator left it (0 when it assigned nothing).
  void AddLanRegisters(PciFunction& function, const PciDeviceDescription& device, unsigned index) {
    const uint64_t base = LanFunctionBase(device, index);
    // Keeps the address bits above the stride, which must be a power of two: a stride of 0x20000
    // gives 0xFFFE0000.
    const uint32_t size_mask = static_cast<uint32_t>(~(LanFunctionStride(device.bar0_type) - 1));
    const uint32_t prefetchable = device.bar0_prefetchable ? PCI_BAR_MEMORY_PREFETCHABLE : 0;
    switch (device.bar0_type) {
      case LanBarType::Memory32:
        function.Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(base) | prefetchable);
        function.DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", size_mask);
        break;
      case LanBarType::Memory64:
        function.Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(base) | PCI_BAR_MEMORY_TYPE_64 | prefetchable);
        function.Set(PCI_BAR1_OFFSET, 4, static_cast<uint32_t>(base >> 32));
        function.DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", size_mask);
        function.DefineRegister(PCI_BAR1_OFFSET, 4, "BAR 1", 0xFFFFFFFF);
        break;
      case LanBarType::Io:
        function.Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(base) | PCI_BAR_IO_SPACE);
        // I/O addresses here are 16 bits wide, so the mask drops the upper half: 0xFFFFFFE0
        // becomes 0xFFE0.
        function.DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", size_mask & 0xFFFF);
        break;
    }
  }

  void AddLanWindow(const PciFunction& function, const PciAddress& address, uint64_t base, const std::array<uint8_t, 6>& mac) {
    machine_.Memory().AddMmio(base, LanRegisterWindow::kSize, "LAN " + address.ToString() + " registers",
                              std::make_unique<LanRegisterWindow>(function, base, mac));
  }

  // A captured LAN function given its MAC address: BAR 0 decodes its registers as a described one's does.
  void AddCapturedLanRegisters(PciFunction& function, const PciAddress& address, const std::array<uint8_t, 6>& mac) {
    const uint32_t bar0 = function.Read(PCI_BAR0_OFFSET, 4);
    if ((bar0 & PCI_BAR_IO_SPACE) != 0) return;  // its registers are not in memory
    // Bits 1 and 2 hold the BAR's type. With a 64-bit BAR 0 of 0xE010000C and a BAR 1 of 0x38 the
    // base is 0x38E0100000; with a 32-bit one BAR 1 is a separate register and is left alone.
    const bool memory64 = (bar0 & 0x6) == PCI_BAR_MEMORY_TYPE_64;
    const uint64_t base = (memory64 ? uint64_t{function.Read(PCI_BAR1_OFFSET, 4)} << 32 : 0) | (bar0 & ~uint32_t{0xF});
    function.DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", static_cast<uint32_t>(~(LanRegisterWindow::kSize - 1)));
    if (memory64) function.DefineRegister(PCI_BAR1_OFFSET, 4, "BAR 1", 0xFFFFFFFF);
    if (base != 0) AddLanWindow(function, address, base, mac);
  }

  static void DefineVmdBar(PciFunction& function) {
    function.DefineRegister(PCI_BAR0_OFFSET, 4, "BAR 0", static_cast<uint32_t>(~(kVmdWindowSize - 1)));
    function.DefineRegister(PCI_BAR1_OFFSET, 4, "BAR 1", 0xFFFFFFFF);
  }

  void SetVmdRegisters(PciFunction& function, const PciDeviceDescription& device) {
    function.Set(PCI_BAR0_OFFSET, 4, static_cast<uint32_t>(device.bar) | 0xC);  // 64-bit prefetchable memory BAR
    function.Set(PCI_BAR1_OFFSET, 4, static_cast<uint32_t>(device.bar >> 32));
    DefineVmdBar(function);
    const uint16_t command = static_cast<uint16_t>(function.Read(PCI_COMMAND_OFFSET, 2));
    // memory_enabled decides the memory bit in both directions, over whatever `command` value
    // MakeFunction stored.
    function.Set(PCI_COMMAND_OFFSET, 2, device.memory_enabled ? command | PCI_COMMAND_MEMORY_SPACE : command & ~PCI_COMMAND_MEMORY_SPACE);
  }

  // Each VMD's domain, numbered as Linux numbers them: in the order of the VMDs' addresses.
  void AddVmdDomains() {
    std::sort(vmds_.begin(), vmds_.end(), [](const PendingVmd& a, const PendingVmd& b) { return a.address < b.address; });
    for (const PendingVmd& vmd : vmds_) AddVmdDomain(vmd);
  }

  // The window answers while the VMD decodes memory and its BAR still points at it.
  void AddVmdDomain(const PendingVmd& vmd) {
    const PciFunction* function = vmd.function;
    const uint64_t base = vmd.base;
    path_ = vmd.path;
    // The test reads the registers anew each time it is asked, so a later change to the BAR or the
    // command register closes or reopens the window. It captures copies, not the builder, which is
    // gone once BuildPciHierarchy returns. The mask drops the BAR's type bits: 0x380000000C
    // compares as 0x3800000000.
    PciDomain& domain = machine_.Pci().AddVmdDomain("VMD " + vmd.address.ToString(), base, kVmdWindowBuses, [function, base] {
      const uint64_t bar = (uint64_t{function->Read(PCI_BAR1_OFFSET, 4)} << 32 | function->Read(PCI_BAR0_OFFSET, 4)) & ~0xFULL;
      return (function->Read(PCI_COMMAND_OFFSET, 2) & PCI_COMMAND_MEMORY_SPACE) != 0 && bar == base;
    });
    domain.AddRootBus(0);
    // A captured VMD has no described children; Build adds its functions from the dump once all
    // VMD domains exist.
    if (vmd.described != nullptr) {
      for (const PciDeviceDescription& child : vmd.described->devices) AddDevice(domain, child);
    }
  }

  // Prefixes a failure with the function's address and its line in the dump, because the field
  // path is the same for the whole dump.
  void AddDumped(PciDomain& domain, const LspciFunction& dumped) {
    try {
      AddDumpedFunction(domain, dumped);
    } catch (const ConfigurationError& error) {
      throw ConfigurationError(dumped.address.ToString() + " (line " + std::to_string(dumped.line) + "): " + error.what());
    }
  }

  void AddDumpedFunction(PciDomain& domain, const LspciFunction& dumped) {
    auto model = std::make_unique<PciFunction>();
    for (uint16_t offset = 0; offset < PciFunction::kConfigSize; offset += 4) {
      // Configuration space is little-endian: bytes 86 80 30 20 form 0x20308086.
      model->Set(offset, 4, uint32_t{dumped.bytes[offset]} | uint32_t{dumped.bytes[offset + 1]} << 8 |
                                uint32_t{dumped.bytes[offset + 2]} << 16 | uint32_t{dumped.bytes[offset + 3]} << 24);
    }
    DefineRegistersFromContents(*model);
    PciFunction& function = domain.Add(dumped.address.bus, dumped.address.device, dumped.address.function, std::move(model));
    if (dumped.address.domain < kFirstVmdDomain) {
      if (const std::optional<uint64_t> window = CapturedVmdWindow(dumped)) {
        DefineVmdBar(function);
        vmds_.push_back({dumped.address, &function, *window, nullptr, path_});
      }
    }
    if (const auto mac = board_.pci.lan_macs.find(dumped.address); mac != board_.pci.lan_macs.end()) {
      AddCapturedLanRegisters(function, dumped.address, mac->second);
    }
    // The mask removes the multi-function bit, so 0x81 still counts as a bridge.
    if ((function.Read(PCI_HEADER_TYPE_OFFSET, 1) & 0x7F) != PCI_HEADER_TYPE_BRIDGE) return;
    const auto pcie = FindCapability(function, PCI_CAPABILITY_ID_PCI_EXPRESS);
    // Bits 4 to 7 hold the port type: 0x0142 gives 4, a root port. A bridge without the capability
    // counts as an endpoint and so gets no link behaviour.
    const uint8_t port_type = pcie ? (function.Read(*pcie + PCIE_CAPABILITIES_OFFSET, 2) >> 4) & 0xF : uint8_t{PCIE_PORT_TYPE_ENDPOINT};
    // A captured link retrains to the width it had, or to the most it can do if it was down.
    const bool port = port_type == PCIE_PORT_TYPE_ROOT_PORT || port_type == PCIE_PORT_TYPE_SWITCH_DOWNSTREAM;
    uint8_t width = 0;
    if (pcie) {
      width = static_cast<uint8_t>((function.Read(*pcie + PCIE_LINK_STATUS_OFFSET, 2) & PCIE_LINK_STATUS_WIDTH_MASK) >> PCIE_LINK_STATUS_WIDTH_SHIFT);
      if (width == 0) width = static_cast<uint8_t>((function.Read(*pcie + PCIE_LINK_CAPABILITIES_OFFSET, 4) >> 4) & 0x3F);
    }
    WireBridge(domain, function, dumped.address, {CapturedBridgeUnconfigured(dumped.address.bus, function), port},
               port ? pcie.value_or(0) : uint16_t{0}, {width, false});
  }

  void AddLpcBridge(PciDomain& segment0) {
    PciDeviceDescription lpc;
    lpc.path = board_.pch_given ? "pch" : "pci";
    lpc.address = {0, 0, 0x1F, 0};
    lpc.kind = PciDeviceKind::Endpoint;
    lpc.vendor = board_.pch.lpc_vendor;
    lpc.device = board_.pch.lpc_device;
    lpc.class_code = 0x060100;  // ISA bridge
    lpc.pcie = false;
    // AddDevice may keep pointers into its argument, so it gets the member, which lives as long as
    // the builder, not the local.
    lpc_ = lpc;
    AddDevice(segment0, lpc_);
  }

  // Groups functions by bus and device and sets the header type's multi-function bit on those that
  // share a device, turning 0x01 into 0x81. Without it, enumeration software would stop at
  // function 0.
  void MarkMultiFunctionDevices(PciDomain& domain) {
    std::map<std::pair<uint8_t, uint8_t>, std::vector<PciFunction*>> devices;
    for (const auto& [address, function] : domain.Functions()) devices[{address.bus, address.device}].push_back(function.get());
    for (auto& [device, functions] : devices) {
      if (functions.size() < 2) continue;
      for (PciFunction* function : functions) {
        function->Set(PCI_HEADER_TYPE_OFFSET, 1, function->Read(PCI_HEADER_TYPE_OFFSET, 1) | PCI_HEADER_TYPE_MULTI_FUNCTION);
      }
    }
  }

  Machine& machine_;
  const BoardDescription& board_;
  std::string path_;
  PciDeviceDescription lpc_;
  std::vector<std::pair<PciFunction*, const std::map<uint16_t, std::vector<uint8_t>>*>> overwrites_;
  // Ports get their link behaviour once their bytes are final (after `config` overwrites).
  struct PendingPort {
    std::string path;
    PciDomain* domain;
    PciFunction* function;
    PciAddress address;
    uint16_t pcie_offset;
    PortLinkConfig link;
  };
  std::vector<PendingPort> ports_;
  // VMDs get their domains once every one is known, so that they are numbered in address order.
  std::vector<PendingVmd> vmds_;
};

}  // namespace

void BuildPciHierarchy(Machine& machine, const BoardDescription& board) {
  // Declared outside the try block so that the handler can still ask which field was being built.
  HierarchyBuilder builder(machine, board);
  try {
    builder.Build();
  } catch (const ConfigurationError& error) {
    throw BoardError(board.source, builder.Path(), error.what());
  }
}

}  // namespace sim
