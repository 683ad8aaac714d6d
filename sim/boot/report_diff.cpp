#include "boot/report_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// The members that say what the firmware did, in report order.
constexpr const char* kCompared[] = {"halt", "tokens", "pei", "silicon", "dxe", "bmc", "pci", "ebda", "setup",
                                     "smbios", "acpi", "lan", "smm", "unclaimed_accesses", "simulator_errors"};

std::string Show(const json& value) {
  if (value.is_null()) return "none";
  if (value.is_number_unsigned() && value.get<uint64_t>() > 9) {
    return std::to_string(value.get<uint64_t>()) + " (" + Hex(value.get<uint64_t>()) + ")";
  }
  if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
  return value.dump();
}

bool AllScalars(const json& list) {
  return std::all_of(list.begin(), list.end(), [](const json& item) { return item.is_primitive(); });
}

class Differ {
 public:
  std::vector<std::string> lines;

  void Compare(const std::string& path, const json& a, const json& b) {
    if (a == b) return;
    if (a.is_object() && b.is_object()) {
      std::set<std::string> keys;
      for (const auto& [key, value] : a.items()) keys.insert(key);
      for (const auto& [key, value] : b.items()) keys.insert(key);
      for (const std::string& key : keys) {
        const std::string child = path + "." + key;
        if (!a.contains(key)) {
          lines.push_back(child + ": only in B: " + Show(b[key]));
        } else if (!b.contains(key)) {
          lines.push_back(child + ": only in A: " + Show(a[key]));
        } else {
          Compare(child, a[key], b[key]);
        }
      }
      return;
    }
    if (a.is_array() && b.is_array()) {
      CompareLists(path, a, b);
      return;
    }
    lines.push_back(path + ": " + Show(a) + " -> " + Show(b));
  }

  // PCI register changes by function and register: which registers each boot changed, and how.
  void ComparePciChanges(const json& a, const json& b) {
    auto keyed = [](const json& changes) {
      std::map<std::string, json> by_register;
      for (const json& change : changes) {
        by_register[change["bdf"].get<std::string>() + " " + change["register"].get<std::string>()] = change;
      }
      return by_register;
    };
    const auto in_a = keyed(a);
    const auto in_b = keyed(b);
    auto describe = [](const json& change) {
      return Hex(change["before"].get<uint64_t>()) + " -> " + Hex(change["after"].get<uint64_t>());
    };
    std::set<std::string> keys;
    for (const auto& [key, change] : in_a) keys.insert(key);
    for (const auto& [key, change] : in_b) keys.insert(key);
    for (const std::string& key : keys) {
      const auto found_a = in_a.find(key);
      const auto found_b = in_b.find(key);
      const std::string path = "pci.changes " + key;
      if (found_b == in_b.end()) {
        lines.push_back(path + ": A changed it (" + describe(found_a->second) + "), B left it alone");
      } else if (found_a == in_a.end()) {
        lines.push_back(path + ": A left it alone, B changed it (" + describe(found_b->second) + ")");
      } else if (found_a->second != found_b->second) {
        lines.push_back(path + ": " + describe(found_a->second) + " in A, " + describe(found_b->second) + " in B");
      }
    }
  }

 private:
  // Lists of numbers or names of one length (split codes, table entries): place by place, or the
  // same items in another order. Of different lengths (questions hidden, handles deleted): which
  // items only one side has. Lists of records: item by item.
  void CompareLists(const std::string& path, const json& a, const json& b) {
    if (AllScalars(a) && AllScalars(b) && a.size() == b.size()) {
      std::vector<json> sorted_a(a.begin(), a.end()), sorted_b(b.begin(), b.end());
      std::sort(sorted_a.begin(), sorted_a.end());
      std::sort(sorted_b.begin(), sorted_b.end());
      if (sorted_a == sorted_b) {
        lines.push_back(path + ": the same items in another order: " + a.dump() + " -> " + b.dump());
        return;
      }
      for (size_t index = 0; index < a.size(); ++index) {
        if (a[index] != b[index]) lines.push_back(path + "[" + std::to_string(index) + "]: " + Show(a[index]) + " -> " + Show(b[index]));
      }
      return;
    }
    if (AllScalars(a) && AllScalars(b)) {
      std::vector<json> only_a, only_b;
      for (const json& item : a) {
        if (std::find(b.begin(), b.end(), item) == b.end()) only_a.push_back(item);
      }
      for (const json& item : b) {
        if (std::find(a.begin(), a.end(), item) == a.end()) only_b.push_back(item);
      }
      if (only_a.empty() && only_b.empty()) {
        lines.push_back(path + ": the same items, some repeated: " + a.dump() + " -> " + b.dump());
        return;
      }
      std::string line = path + ":";
      if (!only_a.empty()) line += " only in A: " + json(only_a).dump();
      if (!only_b.empty()) line += std::string(only_a.empty() ? "" : ";") + " only in B: " + json(only_b).dump();
      lines.push_back(line);
      return;
    }
    const size_t common = std::min(a.size(), b.size());
    for (size_t index = 0; index < common; ++index) Compare(path + "[" + std::to_string(index) + "]", a[index], b[index]);
    for (size_t index = common; index < a.size(); ++index) {
      lines.push_back(path + "[" + std::to_string(index) + "]: only in A: " + Show(a[index]));
    }
    for (size_t index = common; index < b.size(); ++index) {
      lines.push_back(path + "[" + std::to_string(index) + "]: only in B: " + Show(b[index]));
    }
  }
};

}  // namespace

bool IsBootReport(const json& document) {
  return document.is_object() && document.contains("steps") && document.contains("simulator_errors") &&
         document.contains("halt");
}

std::vector<std::string> DiffReports(const json& a, const json& b) {
  Differ differ;
  for (const char* member : kCompared) {
    const json& in_a = a.contains(member) ? a[member] : json();
    const json& in_b = b.contains(member) ? b[member] : json();
    if (std::string(member) == "pci" && in_a.is_object() && in_b.is_object()) {
      json rest_a = in_a, rest_b = in_b;
      rest_a.erase("changes");
      rest_b.erase("changes");
      differ.Compare(member, rest_a, rest_b);
      differ.ComparePciChanges(in_a.value("changes", json::array()), in_b.value("changes", json::array()));
      continue;
    }
    differ.Compare(member, in_a, in_b);
  }
  return differ.lines;
}

}  // namespace sim
