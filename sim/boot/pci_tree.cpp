#include "boot/pci_tree.h"

#include <cstdio>
#include <map>
#include <set>

#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kCommandMemory = 0x2;
constexpr uint16_t kSlotControlPowerOff = 0x400;
constexpr uint16_t kSlotControlIndicator = 0x300;
constexpr uint16_t kIndicatorOn = 0x100;

uint32_t Read(const PciFunctionState& state, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t index = 0; index < size; ++index) value |= static_cast<uint32_t>(state.bytes[offset + index]) << (8 * index);
  return value;
}

bool IsBridge(const PciFunctionState& state) { return (state.bytes[0x0E] & 0x7F) == 1; }

// What the firmware did to one function, from its registers' changes.
json FirmwareMarks(const std::vector<PciRegisterChange>& changes) {
  std::set<std::string> marks;
  for (const PciRegisterChange& change : changes) {
    if (change.name == "slot control") {
      if ((change.after & kSlotControlPowerOff) != 0 && (change.before & kSlotControlPowerOff) == 0) marks.insert("slot powered off");
      if ((change.after & kSlotControlIndicator) == kIndicatorOn && (change.before & kSlotControlIndicator) != kIndicatorOn) {
        marks.insert("indicator on");
      }
    } else if (change.offset == kCommand && (change.after & kCommandMemory) != 0 && (change.before & kCommandMemory) == 0) {
      marks.insert("decode enabled");
    } else if (change.name == "command" || change.name == "status" || change.name == "secondary status" ||
               change.name == "device control" || change.name == "device status" || change.name == "root control" ||
               change.name == "bridge control" || change.name.starts_with("AER") || change.name == "IIO error control") {
      marks.insert("quiesced");
    } else {
      marks.insert("changed");
    }
  }
  json out = json::array();
  for (const char* mark : {"quiesced", "slot powered off", "indicator on", "decode enabled", "changed"}) {
    if (marks.contains(mark)) out.push_back(mark);
  }
  if (out.empty()) out.push_back("left alone");
  return out;
}

std::string Id(const PciFunctionState& state) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", Read(state, 0, 2), Read(state, 2, 2));
  return text;
}

std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

// "[01]" or "[18-1f]": the buses behind a bridge, as lspci -t writes them.
std::string BusRange(unsigned secondary, unsigned subordinate) {
  return "[" + TwoDigits(secondary) + (subordinate == secondary ? "" : "-" + TwoDigits(subordinate)) + "]";
}

class TreeBuilder {
 public:
  TreeBuilder(const PciSnapshot& after, const std::vector<PciRegisterChange>& changes, const PciIdDatabase& ids)
      : after_(after), ids_(ids) {
    for (const PciRegisterChange& change : changes) changes_[change.address].push_back(change);
    for (const PciFunctionState& state : after) by_bus_[{state.address.domain, state.address.bus}].push_back(&state);
  }

  json Build() {
    // A bus is a root bus when no bridge of its domain has it as its secondary bus.
    std::set<std::pair<uint32_t, unsigned>> secondary;
    for (const PciFunctionState& state : after_) {
      if (IsBridge(state)) secondary.insert({state.address.domain, state.bytes[0x19]});
    }
    json domains = json::array();
    for (const auto& [bus, functions] : by_bus_) {
      if (secondary.contains(bus)) continue;
      char domain[16];
      std::snprintf(domain, sizeof domain, "%04x", bus.first);
      domains.push_back({{"domain", domain}, {"bus", TwoDigits(bus.second)}, {"functions", Functions(bus, 0)}});
    }
    return domains;
  }

 private:
  json Functions(std::pair<uint32_t, unsigned> bus, unsigned depth) {
    json out = json::array();
    const auto found = by_bus_.find(bus);
    if (found == by_bus_.end() || depth > 256) return out;
    for (const PciFunctionState* state : found->second) {
      const std::optional<std::string> name =
          ids_.Name(static_cast<uint16_t>(Read(*state, 0, 2)), static_cast<uint16_t>(Read(*state, 2, 2)));
      json node = {{"bdf", state->address.ToString()},
                   {"id", Id(*state)},
                   {"name", name ? json(*name) : json()},
                   {"firmware", FirmwareMarks(ChangesOf(state->address))}};
      if (IsBridge(*state)) {
        node["secondary"] = state->bytes[0x19];
        node["subordinate"] = state->bytes[0x1A];
        if (state->bytes[0x19] > bus.second) node["below"] = Functions({bus.first, state->bytes[0x19]}, depth + 1);
      }
      out.push_back(std::move(node));
    }
    return out;
  }

  const std::vector<PciRegisterChange>& ChangesOf(const PciAddress& address) const {
    static const std::vector<PciRegisterChange> kNone;
    const auto found = changes_.find(address);
    return found == changes_.end() ? kNone : found->second;
  }

  const PciSnapshot& after_;
  const PciIdDatabase& ids_;
  std::map<PciAddress, std::vector<PciRegisterChange>> changes_;
  std::map<std::pair<uint32_t, unsigned>, std::vector<const PciFunctionState*>> by_bus_;
};

void Draw(const json& functions, const std::string& prefix, std::string& out) {
  for (size_t index = 0; index < functions.size(); ++index) {
    const json& node = functions[index];
    const bool last = index + 1 == functions.size();
    std::string marks;
    for (const json& mark : node["firmware"]) marks += (marks.empty() ? "" : ", ") + mark.get<std::string>();
    const std::string bdf = node["bdf"].get<std::string>();
    const std::string range = node.contains("secondary") ? "-" + BusRange(node["secondary"].get<unsigned>(), node["subordinate"].get<unsigned>()) : "";
    // The name comes from the machine's PCI ID database, a file like any other input: shown escaped.
    const std::string name = node.value("name", json()).is_string() ? "  " + Printable(node["name"].get<std::string>()) : "";
    out += prefix + (last ? "\\-" : "+-") + bdf.substr(bdf.find(':') + 1) + range + "  [" + node["id"].get<std::string>() + "]  " +
           marks + name + "\n";
    if (node.contains("below")) Draw(node["below"], prefix + (last ? "   " : "|  "), out);
  }
}

}  // namespace

json PciTree(const PciSnapshot& before, const PciSnapshot& after, const PciIdDatabase& ids) {
  return TreeBuilder(after, DiffPciSnapshots(before, after), ids).Build();
}

std::string DrawPciTree(const json& tree) {
  std::string out;
  for (const json& domain : tree) {
    out += "  -[" + domain["domain"].get<std::string>() + ":" + domain["bus"].get<std::string>() + "]\n";
    Draw(domain["functions"], "    ", out);
  }
  return out;
}

}  // namespace sim
