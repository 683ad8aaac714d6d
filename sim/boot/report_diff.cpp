#include "boot/report_diff.h"

#include "util/printable.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "board/board_description.h"
#include "board/json_structure_guard.h"
#include "boot/board_names.h"
#include "boot/report_hex.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// The members that say what the firmware did, in report order.
constexpr const char* kCompared[] = {"halt", "tokens", "pei", "silicon", "dxe", "bmc", "pci", "ebda", "setup",
                                     "smbios", "acpi", "lan", "smm", "memory", "unclaimed_accesses", "simulator_errors"};

// Values come from reports and boards, files from anywhere: as JSON with everything beyond
// printable ASCII escaped (a byte that is not UTF-8 replaced), so that none forges a line of output
// or reaches the terminal as a control sequence.
std::string SafeDump(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

std::string DiffValueText(const json& value) {
  if (value.is_null()) return "none";
  if (value.is_number_unsigned() && value.get<uint64_t>() > 9) {
    return std::to_string(value.get<uint64_t>()) + " (" + Hex(value.get<uint64_t>()) + ")";
  }
  if (value.is_string()) return "\"" + Printable(value.get<std::string>()) + "\"";
  return SafeDump(value);
}

namespace {

std::string Show(const json& value) { return DiffValueText(value); }

bool AllScalars(const json& list) {
  return std::all_of(list.begin(), list.end(), [](const json& item) { return item.is_primitive(); });
}

std::string Join(const std::string& key, const std::string& child) { return key.empty() ? child : key + "." + child; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What names a record of a list wherever it stands: a PCI function by its address, an SMBIOS
// record by its handle, a PPI or protocol by its name. Nothing for records of other lists, which are
// sequences (BMC messages, boot steps) and compare place by place.
std::optional<std::string> Identity(const std::string& key, const json& item) {
  if (!item.is_object()) return std::nullopt;
  if (item.contains("bdf") && item["bdf"].is_string()) return item["bdf"].get<std::string>();
  if ((EndsWith(key, "records") || EndsWith(key, "references")) && item.contains("handle") && item["handle"].is_number_unsigned()) {
    return "handle " + Hex(item["handle"].get<uint64_t>(), 4);
  }
  if ((EndsWith(key, "ppis") || EndsWith(key, "installed_protocols")) && item.contains("name") && item["name"].is_string()) {
    return item["name"].get<std::string>();
  }
  return std::nullopt;
}

// SMBIOS handles read in hexadecimal, as dmidecode shows them.
bool IsHandleKey(const std::string& key) {
  return EndsWith(key, "handle") || EndsWith(key, "refers_to") || key == "deleted" || EndsWith(key, ".deleted");
}

std::string ShowHandles(const json& value) {
  if (value.is_number_unsigned()) return Hex(value.get<uint64_t>(), 4);
  if (!value.is_array()) return SafeDump(value);
  std::string text = "[";
  for (const json& item : value) text += (text.size() > 1 ? ", " : "") + ShowHandles(item);
  return text + "]";
}

// Members named by numbers (tokens, Setup questions) in number order, before any named by words.
struct MemberOrder {
  static bool IsNumber(const std::string& name) {
    return !name.empty() && name.size() < 20 && name.find_first_not_of("0123456789") == std::string::npos;
  }
  bool operator()(const std::string& left, const std::string& right) const {
    const bool left_number = IsNumber(left);
    const bool right_number = IsNumber(right);
    if (left_number != right_number) return left_number;
    if (left_number && left.size() != right.size()) return left.size() < right.size();
    return left < right;
  }
};

class Differ {
 public:
  explicit Differ(std::string member) : member_(std::move(member)) {}
  std::vector<Difference> differences;

  void Compare(const std::string& key, const json& a, const json& b) {
    if (a == b) return;
    if (a.is_object() && b.is_object()) {
      std::set<std::string, MemberOrder> keys;
      // What follows from a member beside it differs when that member does: only that one counts.
      for (const auto& [name, value] : a.items()) {
        if (!IsDerivedMember(name)) keys.insert(name);
      }
      for (const auto& [name, value] : b.items()) {
        if (!IsDerivedMember(name)) keys.insert(name);
      }
      for (const std::string& name : keys) {
        Compare(Join(key, name), a.contains(name) ? a[name] : json(), b.contains(name) ? b[name] : json());
      }
      return;
    }
    if (a.is_array() && b.is_array()) {
      CompareLists(key, a, b);
      return;
    }
    Add(key, a, b);
  }

 private:
  void Add(const std::string& key, json a, json b, bool only = false) {
    differences.push_back({member_, key, std::move(a), std::move(b), only});
  }

  // JSON compares numbers by value whatever their type (10240 equals 10240.0, -0 equals 0), so a
  // number is hashed by its value as a double: equal numbers hash alike, as the set needs.
  struct ScalarHash {
    size_t operator()(const json& value) const {
      if (value.is_number()) return std::hash<double>{}(value.get<double>());
      return std::hash<json>{}(value);
    }
  };

  // Lists of numbers or names of one length (split codes, table entries): place by place. Of
  // different lengths (questions hidden, handles deleted): the items only one side has. Lists of
  // records: item by item.
  void CompareLists(const std::string& key, const json& a, const json& b) {
    auto indexed = [&](size_t index) { return key + "[" + std::to_string(index) + "]"; };
    if (AllScalars(a) && AllScalars(b) && a.size() == b.size()) {
      for (size_t index = 0; index < a.size(); ++index) {
        if (a[index] != b[index]) Add(indexed(index), a[index], b[index]);
      }
      return;
    }
    if (AllScalars(a) && AllScalars(b)) {
      // Hashed, not searched: a list of a full segment's handles or entries runs to tens of thousands.
      const std::unordered_set<json, ScalarHash> in_a(a.begin(), a.end());
      const std::unordered_set<json, ScalarHash> in_b(b.begin(), b.end());
      json only_a = json::array(), only_b = json::array();
      for (const json& item : a) {
        if (!in_b.contains(item)) only_a.push_back(item);
      }
      for (const json& item : b) {
        if (!in_a.contains(item)) only_b.push_back(item);
      }
      Add(key, only_a, only_b, true);
      return;
    }
    if (CompareByIdentity(key, a, b)) return;
    const size_t common = std::min(a.size(), b.size());
    for (size_t index = 0; index < common; ++index) Compare(indexed(index), a[index], b[index]);
    for (size_t index = common; index < a.size(); ++index) Add(indexed(index), a[index], json());
    for (size_t index = common; index < b.size(); ++index) Add(indexed(index), json(), b[index]);
  }

  // Records that name themselves pair by their names, so that one added or gone does not shift every
  // record after it; a name that stands twice pairs by its occurrence. False when a record has none.
  bool CompareByIdentity(const std::string& key, const json& a, const json& b) {
    std::vector<std::pair<std::string, const json*>> in_a, in_b;
    for (const auto& [list, out] : {std::pair{&a, &in_a}, std::pair{&b, &in_b}}) {
      std::map<std::string, unsigned> seen;
      for (const json& item : *list) {
        const std::optional<std::string> identity = Identity(key, item);
        if (!identity) return false;
        const unsigned occurrence = ++seen[*identity];
        out->emplace_back(occurrence == 1 ? *identity : *identity + " #" + std::to_string(occurrence), &item);
      }
    }
    if (in_a.empty() && in_b.empty()) return false;
    const auto by_identity = [](const auto& list) {
      std::unordered_map<std::string_view, const json*> found;
      found.reserve(list.size());
      for (const auto& [name, item] : list) found.emplace(name, item);
      return found;
    };
    const auto found_a = by_identity(in_a);
    const auto found_b = by_identity(in_b);
    for (const auto& [identity, item] : in_a) {
      const auto other = found_b.find(identity);
      if (other != found_b.end()) {
        Compare(key + "[" + identity + "]", *item, *other->second);
      } else {
        Add(key + "[" + identity + "]", *item, json());
      }
    }
    for (const auto& [identity, item] : in_b) {
      if (!found_a.contains(identity)) Add(key + "[" + identity + "]", json(), *item);
    }
    return true;
  }

  std::string member_;
};

// PCI register changes by function and register offset: which registers each boot changed, and how.
void ComparePciChanges(const json& a, const json& b, std::vector<Difference>& out) {
  auto keyed = [](const json& changes) {
    std::map<std::string, json> by_register;
    for (const json& change : changes) {
      // at(): an edited report may lack a member, which must be an error, not a read of nothing.
      by_register[change.at("bdf").get<std::string>() + " " + Hex(change.at("offset").get<uint64_t>(), 3)] =
          json{{"register", change.value("register", std::string())}, {"before", change.at("before")}, {"after", change.at("after")}};
    }
    return by_register;
  };
  const auto in_a = keyed(a);
  const auto in_b = keyed(b);
  std::set<std::string> keys;
  for (const auto& [key, change] : in_a) keys.insert(key);
  for (const auto& [key, change] : in_b) keys.insert(key);
  for (const std::string& key : keys) {
    const auto found_a = in_a.find(key);
    const auto found_b = in_b.find(key);
    const json change_a = found_a == in_a.end() ? json() : found_a->second;
    const json change_b = found_b == in_b.end() ? json() : found_b->second;
    if (change_a != change_b) out.push_back({"pci.changes", key, change_a, change_b, false});
  }
}

// A device's name comes from the PCI ID database of the machine that wrote the report, not from
// the boot: two machines name the same device differently, or not at all.
void ForgetDeviceNames(json& functions) {
  if (!functions.is_array()) return;
  for (json& function : functions) {
    if (!function.is_object()) continue;
    function.erase("name");
    if (function.contains("below")) ForgetDeviceNames(function["below"]);
  }
}

std::string ShowChange(const json& change) {
  if (change.is_null()) return "left alone";
  return Printable(change["register"].get<std::string>()) + " " + Hex(change["before"].get<uint64_t>()) + " -> " +
         Hex(change["after"].get<uint64_t>());
}

}  // namespace

bool IsBootReport(const json& document) {
  return document.is_object() && document.contains("steps") && document.contains("simulator_errors") &&
         document.contains("halt");
}

std::vector<Difference> DiffReports(const json& a, const json& b) {
  std::vector<Difference> differences;
  for (const char* member : kCompared) {
    json in_a = a.contains(member) ? a[member] : json();
    json in_b = b.contains(member) ? b[member] : json();
    if (std::string(member) == "pci" && in_a.is_object() && in_b.is_object()) {
      ComparePciChanges(in_a.value("changes", json::array()), in_b.value("changes", json::array()), differences);
      in_a.erase("changes");
      in_b.erase("changes");
      for (json* side : {&in_a, &in_b}) {
        if (!side->contains("tree") || !(*side)["tree"].is_array()) continue;
        for (json& root : (*side)["tree"]) {
          if (root.is_object() && root.contains("functions")) ForgetDeviceNames(root["functions"]);
        }
      }
    }
    // When a message went out in modelled time is a time, which the comparison leaves out: it moves
    // with every access before it.
    if (std::string(member) == "bmc") {
      for (json* side : {&in_a, &in_b}) {
        if (!side->is_object() || !side->contains("messages") || !(*side)["messages"].is_array()) continue;
        for (json& message : (*side)["messages"]) {
          if (message.is_object()) message.erase("at_ns");
        }
      }
    }
    Differ differ(member);
    differ.Compare("", in_a, in_b);
    differences.insert(differences.end(), differ.differences.begin(), differ.differences.end());
  }
  return differences;
}

std::optional<std::string> TokenNameOf(const Difference& difference) {
  if (difference.member != "tokens" || !MemberOrder::IsNumber(difference.key) || difference.key.size() > 9) return std::nullopt;
  return BoardTokenName(std::stoul(difference.key));
}

std::string FormatDifferences(const std::vector<Difference>& differences) {
  std::string text;
  for (const Difference& difference : differences) {
    // Keys come from the reports, which may be files from anywhere: shown escaped.
    text += Printable(difference.member + (difference.key.empty() ? "" : " " + difference.key));
    if (const std::optional<std::string> name = TokenNameOf(difference)) text += " " + *name;
    text += ": ";
    if (difference.member == "pci.changes") {
      text += ShowChange(difference.a) + " in A, " + ShowChange(difference.b) + " in B";
    } else if (difference.only) {
      const auto show = [&](const json& items) { return IsHandleKey(difference.key) ? ShowHandles(items) : SafeDump(items); };
      if (!difference.a.empty()) text += "only in A " + show(difference.a);
      if (!difference.a.empty() && !difference.b.empty()) text += ", ";
      if (!difference.b.empty()) text += "only in B " + show(difference.b);
      if (difference.a.empty() && difference.b.empty()) text += "the same items, repeated differently";
    } else {
      const auto show = [&](const json& value) { return IsHandleKey(difference.key) ? ShowHandles(value) : Show(value); };
      if (difference.a.is_null()) {
        text += "only in B: " + show(difference.b);
      } else if (difference.b.is_null()) {
        text += "only in A: " + show(difference.a);
      } else {
        text += show(difference.a) + " -> " + show(difference.b);
      }
    }
    text += "\n";
  }
  return text;
}

json DifferencesJson(const std::vector<Difference>& differences) {
  json out = json::array();
  for (const Difference& difference : differences) {
    out.push_back({{"member", difference.member}, {"key", difference.key}, {"a", difference.a}, {"b", difference.b}});
  }
  return out;
}

namespace {

// The members the comparison reads as values of a type: an edited or truncated report that holds
// them otherwise is named with the member, before anything is compared.
void CheckComparedMembers(const json& report, const std::string& source) {
  if (!report.contains("pci") || !report["pci"].is_object() || !report["pci"].contains("changes")) return;
  const json& changes = report["pci"]["changes"];
  if (!changes.is_array()) throw BoardError(source, "pci.changes", "expected an array of register changes");
  for (size_t index = 0; index < changes.size(); ++index) {
    const std::string at = "pci.changes[" + std::to_string(index) + "]";
    const json& change = changes[index];
    if (!change.is_object()) throw BoardError(source, at, "expected a register change {\"bdf\", \"offset\", \"before\", \"after\"}");
    if (!change.contains("bdf") || !change["bdf"].is_string()) throw BoardError(source, at + ".bdf", "expected the function as text, such as \"0000:00:1c.0\"");
    for (const char* number : {"offset", "before", "after"}) {
      if (!change.contains(number) || !change[number].is_number_unsigned()) {
        throw BoardError(source, at + "." + number, "expected a number of 0 or more");
      }
    }
    if (change.contains("register") && !change["register"].is_string()) throw BoardError(source, at + ".register", "expected the register's name as text");
  }
}

}  // namespace

std::optional<nlohmann::json> ReadBootReport(const std::string& text, const std::string& source) {
  // A report nests as deep as the board's bridges do (at most 256 buses).
  constexpr int kMaxReportDepth = 1024;
  auto read = JsonDocumentReader::Read(text, kMaxReportDepth, /*refuse_duplicate_keys=*/false);
  if (auto* failure = std::get_if<JsonReadFailure>(&read); failure && failure->kind == JsonReadFailure::Kind::TooDeep) {
    throw BoardError(source, "", "nested deeper than " + std::to_string(kMaxReportDepth) + " levels");
  }
  if (auto* document = std::get_if<nlohmann::json>(&read); document && IsBootReport(*document)) {
    CheckComparedMembers(*document, source);
    return std::move(*document);
  }
  return std::nullopt;
}

}  // namespace sim
