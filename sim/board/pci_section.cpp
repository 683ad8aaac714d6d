#include "board/pci_section.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "machine/pci/lan_controller.h"
#include "machine/pci/pci_domain.h"
#include "machine/pci/pci_register_model.h"
#include "util/hex.h"
#include "util/input_file.h"

namespace sim {
namespace {

using nlohmann::json;

static_assert(LanFunctionStride(LanBarType::Memory32) == LanRegisterWindow::kSize);

}  // namespace

PciAddress ParseBdf(const JsonReader& reader, const json& value, const std::string& path, bool segment_allowed) {
  const std::string expected = segment_allowed ? "a PCI address \"BB:DD.F\" or \"SSSS:BB:DD.F\"" : "a PCI address \"BB:DD.F\"";
  if (!value.is_string()) reader.Expected(path, expected, value);
  std::string text = value.get<std::string>();
  // Exactly the digits the form shows: no signs, blanks or extra digits slip through.
  uint64_t segment = 0, bus = 0, device = 0, function = 0;
  const bool with_segment = text.size() == 12 && text[4] == ':';
  if (with_segment && segment_allowed) {
    if (!JsonReader::ParseHex("0x" + text.substr(0, 4), segment)) reader.Expected(path, expected, value);
    text = text.substr(5);
  }
  const bool valid = text.size() == 7 && text[2] == ':' && text[5] == '.' && JsonReader::ParseHex("0x" + text.substr(0, 2), bus) &&
                     JsonReader::ParseHex("0x" + text.substr(3, 2), device) && text[6] >= '0' && text[6] <= '7';
  if (!valid || device > 31) reader.Expected(path, expected, value);
  function = static_cast<uint64_t>(text[6] - '0');
  return {static_cast<uint32_t>(segment), static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
          static_cast<uint8_t>(function)};
}

namespace {

SlotConfig ParseSlot(const JsonReader& reader, const json& value, const std::string& path) {
  reader.CheckFields(value, path,
                     {"hotplug", "power_controller", "power_indicator", "presence", "power", "indicator", "command_completed"});
  SlotConfig slot;
  auto flag = [&](const char* name, bool& field) {
    if (value.contains(name)) field = reader.Boolean(value[name], JsonReader::Child(path, name));
  };
  flag("hotplug", slot.hotplug);
  flag("power_controller", slot.power_controller);
  flag("power_indicator", slot.power_indicator);
  flag("presence", slot.presence);
  flag("command_completed", slot.command_completed);
  if (value.contains("power")) {
    slot.power_on = reader.OneOf<bool>(value["power"], path + ".power", {{"on", true}, {"off", false}});
  }
  if (value.contains("indicator")) {
    slot.indicator = reader.OneOf<uint8_t>(value["indicator"], path + ".indicator", {{"on", 1}, {"blink", 2}, {"off", 3}});
  }
  return slot;
}

PciAerDescription ParseAer(const JsonReader& reader, const json& value, const std::string& path) {
  PciAerDescription aer;
  if (value.is_boolean()) {
    aer.enabled = value.get<bool>();
    return aer;
  }
  if (!value.is_object()) reader.Expected(path, "true, false or an object of AER register values", value);
  reader.CheckFields(value, path, {"uncorrectable_mask", "correctable_mask", "root_command", "root_status"});
  auto field = [&](const char* name, uint32_t& target) {
    if (value.contains(name)) target = static_cast<uint32_t>(reader.Number(value[name], JsonReader::Child(path, name), 0, 0xFFFFFFFF));
  };
  field("uncorrectable_mask", aer.registers.uncorrectable_mask);
  field("correctable_mask", aer.registers.correctable_mask);
  field("root_command", aer.registers.root_command);
  field("root_status", aer.registers.root_status);
  return aer;
}

std::vector<PciExtraCapability> ParseExtraCapabilities(const JsonReader& reader, const json& value, const std::string& path) {
  if (!value.is_array()) reader.Expected(path, "an array of capabilities", value);
  std::vector<PciExtraCapability> capabilities;
  for (size_t index = 0; index < value.size(); ++index) {
    const std::string entry_path = JsonReader::Index(path, index);
    const json& entry = value[index];
    reader.CheckFields(entry, entry_path, {"id", "extended_id", "size"});
    PciExtraCapability capability;
    if (entry.contains("id") == entry.contains("extended_id")) {
      reader.Fail(entry_path, "expected exactly one of \"id\" (standard) and \"extended_id\" (extended)");
    }
    capability.extended = entry.contains("extended_id");
    capability.id = capability.extended
                        ? static_cast<uint16_t>(reader.Number(entry["extended_id"], entry_path + ".extended_id", 1, 0xFFFF))
                        : static_cast<uint16_t>(reader.Number(entry["id"], entry_path + ".id", 1, 0xFF));
    if (entry.contains("size")) {
      capability.size = static_cast<uint16_t>(
          reader.Number(entry["size"], entry_path + ".size", 4, capability.extended ? 256 : 64));
    }
    capabilities.push_back(capability);
  }
  return capabilities;
}

std::array<uint8_t, 6> ParseMac(const JsonReader& reader, const json& value, const std::string& path) {
  const std::string expected = "a MAC address \"02:00:5E:10:00:00\"";
  if (!value.is_string()) reader.Expected(path, expected, value);
  std::array<uint8_t, 6> mac{};
  if (value.get<std::string>().size() != 17) reader.Expected(path, expected, value);
  std::istringstream parts(value.get<std::string>());
  std::string part;
  size_t index = 0;
  while (std::getline(parts, part, ':')) {
    uint64_t byte = 0;
    if (index == 6 || part.size() != 2 || !JsonReader::ParseHex("0x" + part, byte)) reader.Expected(path, expected, value);
    mac[index++] = static_cast<uint8_t>(byte);
  }
  if (index != 6) reader.Expected(path, expected, value);
  return mac;
}

PciDeviceDescription ParseDevice(const JsonReader& reader, const json& value, const std::string& path, bool inside_vmd) {
  reader.CheckFields(value, path,
                     {"bdf", "kind", "vendor", "device", "class", "pcie", "command", "status", "bridge_control",
                      "device_control", "root_control", "link_width", "link_up", "aer", "extra_capabilities",
                      "config", "secondary", "subordinate", "misprogrammed", "slot", "functions", "bar0", "bar0_type", "bar0_prefetchable", "macs", "bar",
                      "memory_enabled", "devices"});
  const PresentFields given(value);
  PciDeviceDescription device;
  device.path = path;
  if (!given.Has("bdf")) reader.Fail(path + ".bdf", "missing; expected the function's PCI address");
  if (!given.Has("kind")) reader.Fail(path + ".kind", "missing; expected the kind of device");
  device.address = ParseBdf(reader, value["bdf"], path + ".bdf", !inside_vmd);
  device.kind = reader.OneOf<PciDeviceKind>(value["kind"], path + ".kind",
                                            {{"endpoint", PciDeviceKind::Endpoint},
                                             {"root-port", PciDeviceKind::RootPort},
                                             {"switch-upstream", PciDeviceKind::SwitchUpstream},
                                             {"switch-downstream", PciDeviceKind::SwitchDownstream},
                                             {"bridge", PciDeviceKind::Bridge},
                                             {"lan", PciDeviceKind::Lan},
                                             {"vmd", PciDeviceKind::Vmd}});
  if (inside_vmd && device.kind == PciDeviceKind::Vmd) reader.Fail(path + ".kind", "a VMD cannot sit inside a VMD");
  device.pcie = device.kind != PciDeviceKind::Endpoint;

  auto only_for = [&](const char* field, bool allowed, const char* kinds) {
    if (given.Has(field) && !allowed) {
      reader.Fail(JsonReader::Child(path, field), std::string("only ") + kinds + " have this field");
    }
  };
  const bool bridge = IsBridgeKind(device.kind);
  only_for("secondary", bridge, "bridges and ports");
  only_for("subordinate", bridge, "bridges and ports");
  only_for("bridge_control", bridge, "bridges and ports");
  only_for("misprogrammed", bridge, "bridges and ports");
  only_for("link_up", IsDownstreamPort(device.kind),
           "root ports and switch downstream ports");
  only_for("root_control", device.kind == PciDeviceKind::RootPort, "root ports");
  only_for("slot", IsDownstreamPort(device.kind),
           "root ports and switch downstream ports");
  for (const char* field : {"functions", "bar0", "bar0_type", "bar0_prefetchable", "macs"}) only_for(field, device.kind == PciDeviceKind::Lan, "lan devices");
  for (const char* field : {"bar", "memory_enabled", "devices"}) only_for(field, device.kind == PciDeviceKind::Vmd, "vmd devices");

  auto number = [&](const char* field, uint64_t max) {
    return reader.Number(value[field], JsonReader::Child(path, field), 0, max);
  };
  if (given.Has("vendor")) device.vendor = static_cast<uint16_t>(number("vendor", 0xFFFF));
  if (given.Has("device")) device.device = static_cast<uint16_t>(number("device", 0xFFFF));
  if (given.Has("class")) device.class_code = static_cast<uint32_t>(number("class", 0xFFFFFF));
  if (given.Has("pcie")) device.pcie = reader.Boolean(value["pcie"], path + ".pcie");
  // These live in the PCI Express capability and its extended space: without it they would be dropped.
  for (const char* field : {"slot", "link_width", "link_up", "device_control", "root_control"}) {
    if (given.Has(field) && !device.pcie) {
      reader.Fail(JsonReader::Child(path, field), "needs the PCI Express capability, which this function lacks "
                                                  "(\"pcie\": false, or an endpoint without \"pcie\": true)");
    }
  }
  if (given.Has("aer") && !value["aer"].is_boolean() && !device.pcie) {
    reader.Fail(path + ".aer", "needs the PCI Express capability, which this function lacks");
  }
  if (given.Has("aer") && value["aer"].is_object() && device.kind != PciDeviceKind::RootPort &&
      (value["aer"].contains("root_command") || value["aer"].contains("root_status"))) {
    reader.Fail(path + ".aer", "root_command and root_status are registers of root ports only");
  }
  if (given.Has("command")) device.command = static_cast<uint16_t>(number("command", 0xFFFF));
  if (given.Has("status")) device.status = static_cast<uint16_t>(number("status", 0xFFFF));
  if (given.Has("bridge_control")) device.bridge_control = static_cast<uint16_t>(number("bridge_control", 0xFFFF));
  if (given.Has("device_control")) device.device_control = static_cast<uint16_t>(number("device_control", 0xFFFF));
  if (given.Has("root_control")) device.root_control = static_cast<uint16_t>(number("root_control", 0xFFFF));
  if (given.Has("link_width")) device.link_width = static_cast<uint8_t>(number("link_width", 32));
  if (given.Has("link_up")) device.link_up = reader.Boolean(value["link_up"], path + ".link_up");
  if (given.Has("misprogrammed")) device.misprogrammed = reader.Boolean(value["misprogrammed"], path + ".misprogrammed");
  if (device.link_up == true) reader.Fail(path + ".link_up", "expected false (a link stuck down) or no field");
  if (given.Has("aer")) device.aer = ParseAer(reader, value["aer"], path + ".aer");
  if (given.Has("extra_capabilities")) {
    device.extra_capabilities = ParseExtraCapabilities(reader, value["extra_capabilities"], path + ".extra_capabilities");
    for (const PciExtraCapability& extra : device.extra_capabilities) {
      if (extra.extended && !device.pcie) {
        reader.Fail(path + ".extra_capabilities", "extended capabilities need the PCI Express capability, which this "
                                                  "function lacks");
      }
    }
  }
  if (given.Has("config")) {
    const json& config = value["config"];
    if (!config.is_object()) reader.Expected(path + ".config", "an object of offset to bytes", config);
    for (const auto& [key, bytes] : config.items()) {
      const std::string byte_path = JsonReader::Child(path + ".config", key);
      const auto offset = static_cast<uint16_t>(reader.KeyNumber(key, byte_path, 0xFFF));
      if (device.config.contains(offset)) reader.Fail(byte_path, "offset " + Hex(offset) + " is given twice");
      std::vector<uint8_t> parsed = reader.Bytes(bytes, byte_path, 0);
      if (offset + parsed.size() > 4096) reader.Fail(byte_path, "the bytes run past the 4 KiB configuration space");
      device.config[offset] = std::move(parsed);
    }
  }
  if (device.bridge_control) {
    // A PCI Express port has no conventional bus behind it, so it lacks that bus's control bits.
    const bool pcie_port = device.pcie && device.kind != PciDeviceKind::Bridge;
    const uint16_t implemented = pcie_port ? pci::kBridgeControlPortWritable
                                           : pci::kBridgeControlPciWritable | PCI_BRIDGE_CONTROL_DISCARD_TIMER_STATUS;
    if (*device.bridge_control & ~implemented) {
      reader.Fail(path + ".bridge_control", "bits " + Hex(*device.bridge_control & ~implemented, 4) +
                                                " are reserved or hardwired to 0 on " +
                                                (pcie_port ? "a PCI Express port" : "this bridge") + "; expected bits of " +
                                                Hex(implemented, 4) + " only");
    }
  }
  if (given.Has("secondary")) device.secondary = static_cast<uint8_t>(number("secondary", 255));
  if (given.Has("subordinate")) device.subordinate = static_cast<uint8_t>(number("subordinate", 255));
  if (given.Has("slot") && !value["slot"].is_null()) device.slot = ParseSlot(reader, value["slot"], path + ".slot");

  if (device.kind == PciDeviceKind::Lan) {
    if (given.Has("functions")) device.functions = static_cast<unsigned>(reader.Number(value["functions"], path + ".functions", 1, 4));
    if (device.address.function + device.functions > 8) {
      reader.Fail(path + ".functions", "the controller's functions run past function 7");
    }
    if (given.Has("bar0_type")) {
      device.bar0_type = reader.OneOf<LanBarType>(value["bar0_type"], path + ".bar0_type",
                                                  {{"memory32", LanBarType::Memory32},
                                                   {"memory64", LanBarType::Memory64},
                                                   {"io", LanBarType::Io}});
    }
    if (given.Has("bar0_prefetchable")) {
      device.bar0_prefetchable = reader.Boolean(value["bar0_prefetchable"], path + ".bar0_prefetchable");
      if (device.bar0_type == LanBarType::Io) {
        reader.Fail(path + ".bar0_prefetchable", "an I/O BAR has no prefetchable bit; expected a memory BAR");
      }
    }
    if (!given.Has("bar0")) reader.Fail(path + ".bar0", "missing; expected the base of function 0's registers");
    const uint64_t stride = LanFunctionStride(device.bar0_type);
    const uint64_t limit = device.bar0_type == LanBarType::Memory64 ? kPhysicalAddressLimit
                           : device.bar0_type == LanBarType::Io     ? 0x10000
                                                                    : 0x100000000ULL;
    device.bar0 = reader.Number(value["bar0"], path + ".bar0", 0, limit - 1);
    if (device.bar0 != 0 && (device.bar0 % stride != 0 || device.bar0 + device.functions * stride > limit)) {
      reader.Fail(path + ".bar0", device.bar0_type == LanBarType::Io
                                      ? "expected a 32-port aligned I/O base below 0x10000 with room for every function's 32 ports, or 0 (unassigned)"
                                  : device.bar0_type == LanBarType::Memory64
                                      ? "expected a 2 MiB aligned base below 2^52 with room for every function's 2 MiB, or 0 (unassigned)"
                                      : "expected a 2 MiB aligned base below 4 GiB with room for every function's 2 MiB, or 0 (unassigned)");
    }
    if (given.Has("macs")) {
      const json& macs = value["macs"];
      if (!macs.is_array() || macs.size() != device.functions) {
        reader.Expected(path + ".macs", "one MAC address per function (" + std::to_string(device.functions) + ")", macs);
      }
      for (size_t index = 0; index < macs.size(); ++index) {
        device.macs.push_back(ParseMac(reader, macs[index], JsonReader::Index(path + ".macs", index)));
      }
    } else {
      for (unsigned function = 0; function < device.functions; ++function) {
        device.macs.push_back({0x02, 0x00, 0x5E, 0x10, 0x00, static_cast<uint8_t>(function)});
      }
    }
  }

  if (device.kind == PciDeviceKind::Vmd) {
    if (!given.Has("bar")) reader.Fail(path + ".bar", "missing; expected the base of the VMD's configuration window");
    device.bar = reader.Number(value["bar"], path + ".bar", 1, UINT64_MAX);
    if (device.bar % kVmdWindowSize != 0) reader.Fail(path + ".bar", "expected a base aligned to the window's 32 MiB");
    if (given.Has("memory_enabled")) device.memory_enabled = reader.Boolean(value["memory_enabled"], path + ".memory_enabled");
    if (given.Has("devices")) {
      const json& devices = value["devices"];
      if (!devices.is_array()) reader.Expected(path + ".devices", "an array of devices inside the VMD", devices);
      std::set<PciAddress> seen;
      for (size_t index = 0; index < devices.size(); ++index) {
        const std::string child_path = JsonReader::Index(path + ".devices", index);
        PciDeviceDescription child = ParseDevice(reader, devices[index], child_path, true);
        if (child.address.bus >= kVmdWindowBuses) reader.Fail(child_path + ".bdf", "the VMD's window reaches buses 0 to 31");
        if (!seen.insert(child.address).second) reader.Fail(child_path + ".bdf", "a second function at this address");
        device.devices.push_back(std::move(child));
      }
    }
  }
  return device;
}

std::vector<LspciFunction> ReadDump(const JsonReader& reader, const std::filesystem::path& file) {
  reader.NoteFileRead(file);
  try {
    std::vector<LspciFunction> functions = ParseLspciDump(ReadInputFile(file, kLargeInputFileLimit));
    if (functions.empty()) throw LspciFormatError("no functions; expected the output of lspci -xxxx");
    return functions;
  } catch (const InputFileError& error) {
    reader.Fail("pci.lspci_dump", Printable(file.string()) + ": " + error.what());
  } catch (const LspciFormatError& error) {
    reader.Fail("pci.lspci_dump", Printable(file.string()) + ": " + error.what());
  }
}

// A captured function behind a VMD must lie in the domain of a VMD the board has.
void CheckVmdDomains(const JsonReader& reader, const PciDescription& pci) {
  size_t vmds = 0;
  for (const LspciFunction& function : pci.dumped_functions) vmds += function.address.domain < kFirstVmdDomain && CapturedVmdWindow(function) ? 1 : 0;
  for (const PciDeviceDescription& device : pci.devices) vmds += device.kind == PciDeviceKind::Vmd ? 1 : 0;
  for (const LspciFunction& function : pci.dumped_functions) {
    if (function.address.domain < kFirstVmdDomain || function.address.domain - kFirstVmdDomain < vmds) continue;
    const std::string last_domain = PciAddress{static_cast<uint32_t>(kFirstVmdDomain + vmds - 1), 0, 0, 0}.ToString();
    const std::string domains = vmds == 0 ? "the board has no VMD (an Intel RAID-class function with an assigned 64-bit BAR 0)"
                                          : "the board's " + std::to_string(vmds) + " VMD(s) have domains 10000 to " +
                                                last_domain.substr(0, last_domain.find(':'));
    reader.Fail("pci.lspci_dump", function.address.ToString() + " (line " + std::to_string(function.line) +
                                      ") lies behind a VMD, but " + domains + "; expected a function of a VMD's domain");
  }
}

// {"bdf": "01:00.0", "mac": "02:00:5E:10:00:00"} for each captured LAN function whose registers answer.
std::map<PciAddress, std::array<uint8_t, 6>> ParseLanMacs(const JsonReader& reader, const json& value, const PciDescription& pci) {
  if (!value.is_array()) reader.Expected("pci.lan_macs", "an array of {\"bdf\", \"mac\"}", value);
  std::map<PciAddress, std::array<uint8_t, 6>> macs;
  for (size_t index = 0; index < value.size(); ++index) {
    const std::string path = JsonReader::Index("pci.lan_macs", index);
    reader.CheckFields(value[index], path, {"bdf", "mac"});
    if (!value[index].contains("bdf")) reader.Fail(path + ".bdf", "missing; expected the captured LAN function's address");
    if (!value[index].contains("mac")) reader.Fail(path + ".mac", "missing; expected the function's MAC address");
    const PciAddress address = ParseBdf(reader, value[index]["bdf"], path + ".bdf", true);
    const auto captured = std::find_if(pci.dumped_functions.begin(), pci.dumped_functions.end(),
                                       [&](const LspciFunction& function) { return function.address == address; });
    if (captured == pci.dumped_functions.end()) {
      reader.Fail(path + ".bdf", address.ToString() + " is not in the capture; expected a function of pci.lspci_dump");
    }
    if (captured->bytes[0x0B] != 0x02) {
      reader.Fail(path + ".bdf", address.ToString() + " has class " + Hex(captured->bytes[0x0B], 2).substr(2) +
                                     "; expected a network controller (class 02)");
    }
    if (!macs.emplace(address, ParseMac(reader, value[index]["mac"], path + ".mac")).second) {
      reader.Fail(path + ".bdf", address.ToString() + " is given a MAC address twice; expected each function once");
    }
  }
  return macs;
}

}  // namespace

PciDescription ParsePciSection(const JsonReader& reader, const json& value, const std::filesystem::path& folder) {
  reader.CheckFields(value, "pci", {"ecam", "lspci_dump", "lan_macs", "root_buses", "devices"});
  PciDescription pci;
  if (value.contains("ecam")) {
    const json& ecam = value["ecam"];
    if (!ecam.is_array() || ecam.empty()) reader.Expected("pci.ecam", "an array of configuration windows", ecam);
    pci.ecam.clear();
    for (size_t index = 0; index < ecam.size(); ++index) {
      const std::string path = JsonReader::Index("pci.ecam", index);
      reader.CheckFields(ecam[index], path, {"segment", "base", "buses"});
      EcamDescription window;
      if (ecam[index].contains("segment")) window.segment = static_cast<uint16_t>(reader.Number(ecam[index]["segment"], path + ".segment", 0, 0xFFFF));
      if (!ecam[index].contains("base")) reader.Fail(path + ".base", "missing; expected the window's base address");
      window.base = reader.Number(ecam[index]["base"], path + ".base", 0, UINT64_MAX);
      if (window.base % (1ULL << 20) != 0) reader.Fail(path + ".base", "expected a 1 MiB aligned base");
      if (ecam[index].contains("buses")) window.buses = static_cast<unsigned>(reader.Number(ecam[index]["buses"], path + ".buses", 1, 256));
      // The processors decode 52 address bits: a window beyond them is reached by no access.
      if (window.base >= kPhysicalAddressLimit || (uint64_t{window.buses} << 20) > kPhysicalAddressLimit - window.base) {
        reader.Fail(path + ".base", "the window " + Hex(window.base) + " reaches past the processors' 52-bit physical address space; "
                                    "expected it below " + Hex(kPhysicalAddressLimit));
      }
      for (const EcamDescription& other : pci.ecam) {
        if (other.segment == window.segment) reader.Fail(path + ".segment", "segment " + std::to_string(window.segment) + " has a window already");
      }
      pci.ecam.push_back(window);
    }
    bool has_segment0 = false;
    for (const EcamDescription& window : pci.ecam) has_segment0 = has_segment0 || window.segment == 0;
    if (!has_segment0) reader.Fail("pci.ecam", "segment 0 needs a configuration window");
  }

  if (value.contains("root_buses")) {
    const json& buses = value["root_buses"];
    if (!buses.is_array()) reader.Expected("pci.root_buses", "an array of bus numbers", buses);
    for (size_t index = 0; index < buses.size(); ++index) {
      const std::string path = JsonReader::Index("pci.root_buses", index);
      const auto bus = static_cast<uint8_t>(reader.Number(buses[index], path, 0, 255));
      if (std::find(pci.root_buses.begin(), pci.root_buses.end(), bus) != pci.root_buses.end()) {
        reader.Fail(path, "root bus " + Hex(bus, 2) + " is listed twice; expected each root bus once");
      }
      pci.root_buses.push_back(bus);
    }
  }

  std::set<PciAddress> seen;
  auto claim = [&](const PciAddress& address, const std::string& path) {
    if (address.domain >= kFirstVmdDomain) {
      // Which VMD it lies behind is known once every function is read.
      if (address.bus >= kVmdWindowBuses) reader.Fail(path, address.ToString() + " lies past bus 31 of its VMD's window");
      if (!seen.insert(address).second) reader.Fail(path, "duplicate PCI address " + address.ToString());
      return;
    }
    bool segment_known = false;
    for (const EcamDescription& window : pci.ecam) {
      segment_known = segment_known || (window.segment == address.domain && address.bus < window.buses);
    }
    if (!segment_known) reader.Fail(path, address.ToString() + " lies outside every configuration window in pci.ecam");
    if (!seen.insert(address).second) reader.Fail(path, "duplicate PCI address " + address.ToString());
  };

  if (value.contains("lspci_dump") && !value["lspci_dump"].is_null()) {
    const std::string name = reader.String(value["lspci_dump"], "pci.lspci_dump");
    if (name.empty() || Printable(name) != name) {
      reader.Expected("pci.lspci_dump", "a file name of printable ASCII characters", value["lspci_dump"]);
    }
    pci.lspci_dump = folder / name;
    pci.dumped_functions = ReadDump(reader, *pci.lspci_dump);
    for (const LspciFunction& function : pci.dumped_functions) {
      claim(function.address, "pci.lspci_dump");
    }
  }
  if (value.contains("devices")) {
    const json& devices = value["devices"];
    if (!devices.is_array()) reader.Expected("pci.devices", "an array of devices", devices);
    pci.devices.reserve(devices.size());
    for (size_t index = 0; index < devices.size(); ++index) {
      const std::string path = JsonReader::Index("pci.devices", index);
      PciDeviceDescription device = ParseDevice(reader, devices[index], path, false);
      for (unsigned function = 0; function < device.functions; ++function) {
        PciAddress address = device.address;
        address.function = static_cast<uint8_t>(address.function + function);
        claim(address, path + ".bdf");
      }
      pci.devices.push_back(std::move(device));
    }
  }
  CheckVmdDomains(reader, pci);
  if (value.contains("lan_macs")) pci.lan_macs = ParseLanMacs(reader, value["lan_macs"], pci);
  return pci;
}

PciDeviceDescription ParsePciDevice(const JsonReader& reader, const json& value, const std::string& path) {
  return ParseDevice(reader, value, path, false);
}

PchDescription ParsePchSection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "pch", {"lpc_vendor", "lpc_device"});
  PchDescription pch;
  if (value.contains("lpc_vendor")) pch.lpc_vendor = static_cast<uint16_t>(reader.Number(value["lpc_vendor"], "pch.lpc_vendor", 0, 0xFFFF));
  if (value.contains("lpc_device")) pch.lpc_device = static_cast<uint16_t>(reader.Number(value["lpc_device"], "pch.lpc_device", 0, 0xFFFF));
  return pch;
}

std::vector<IioSocket> ParseIioSection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "iio", {"sockets"});
  if (!value.contains("sockets")) reader.Fail("iio.sockets", "missing; expected an array of up to four sockets");
  const json& sockets = value["sockets"];
  if (!sockets.is_array() || sockets.size() > 4) reader.Expected("iio.sockets", "an array of up to four sockets", sockets);
  std::vector<IioSocket> parsed;
  for (size_t index = 0; index < sockets.size(); ++index) {
    const std::string path = JsonReader::Index("iio.sockets", index);
    reader.CheckFields(sockets[index], path, {"present", "stack_bus"});
    IioSocket socket{true, 0};
    if (sockets[index].contains("present")) socket.present = reader.Boolean(sockets[index]["present"], path + ".present");
    if (!sockets[index].contains("stack_bus")) reader.Fail(path + ".stack_bus", "missing; expected the socket's stack bus");
    socket.stack_bus = static_cast<uint8_t>(reader.Number(sockets[index]["stack_bus"], path + ".stack_bus", 0, 255));
    // Each processor's stack is its own root bus: two present sockets cannot share one.
    for (size_t other = 0; other < parsed.size(); ++other) {
      if (socket.present && parsed[other].present && parsed[other].stack_bus == socket.stack_bus) {
        reader.Fail(path + ".stack_bus", "bus " + Hex(socket.stack_bus, 2) + " is already the stack bus of present socket " +
                                             std::to_string(other) + "; expected each present socket on a bus of its own");
      }
    }
    parsed.push_back(socket);
  }
  return parsed;
}

}  // namespace sim
