#include "boot/report_hex.h"

#include <map>
#include <string>

#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// Digits each member is shown with; 0 for a register's value, as wide as its sibling "width" in bits.
const std::map<std::string, int>& HexMembers() {
  static const std::map<std::string, int> kMembers = {
      {"address", 8},        {"base", 8},         {"start", 8},           {"segment", 4},         {"offset", 3},
      {"netfn", 2},          {"cmd", 2},          {"completion", 2},      {"handle", 4},          {"refers_to", 4},
      {"secondary", 2},      {"subordinate", 2},  {"flags_before", 8},    {"flags_after", 8},     {"checksum_before", 2},
      {"checksum_after", 2}, {"board_flags", 2},  {"before", 0},          {"after", 0}};
  return kMembers;
}

void Annotate(json& value) {
  if (value.is_array()) {
    for (json& item : value) Annotate(item);
    return;
  }
  if (!value.is_object()) return;
  json added = json::object();
  for (auto& [name, member] : value.items()) {
    const auto found = HexMembers().find(name);
    if (found != HexMembers().end() && member.is_number_unsigned()) {
      int digits = found->second;
      if (digits == 0) {
        const auto width = value.find("width");
        if (width == value.end() || !width->is_number_unsigned()) continue;
        digits = static_cast<int>(width->get<uint64_t>() / 4);
      }
      const uint64_t number = member.get<uint64_t>();
      if (digits == 8 && number > 0xFFFFFFFF) digits = 16;
      added[name + "_hex"] = Hex(number, digits);
    } else {
      Annotate(member);
    }
  }
  for (auto& [name, text] : added.items()) value[name] = std::move(text);
}

}  // namespace

void AddHexText(json& report) {
  for (auto& [name, member] : report.items()) {
    if (name == "tokens" || name == "time") continue;  // token values are the board's; times are decimal
    Annotate(member);
  }
}

bool IsDerivedMember(const std::string& member) {
  // A checksum follows from the bytes it covers; whether it is right is checksum_ok.
  if (member == "checksum_before" || member == "checksum_after") return true;
  const auto ends_with = [&](const char* suffix) {
    const std::string text(suffix);
    return member.size() > text.size() && member.compare(member.size() - text.size(), text.size(), text) == 0;
  };
  return ends_with("_hex") || ends_with("_names");
}

}  // namespace sim
