#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// One thing two boots did differently: the report member ("tokens", "pci.changes"), the key within
// it ("126", "0000:00:1c.0 0x004"; empty for the member itself), and what each side had (null:
// nothing). For lists of names or numbers of different lengths, `a` and `b` hold the items only that
// side has, and `only` is set.
struct Difference {
  std::string member;
  std::string key;
  nlohmann::json a;
  nlohmann::json b;
  bool only = false;
};

// What differs between two boot reports, member by member in report order. The board's name and
// description, the time and the boot steps are not compared; everything the firmware did is. Empty
// when the boots agree. Throws nlohmann::json::exception for a report whose members are not what
// boardsim writes.
std::vector<Difference> DiffReports(const nlohmann::json& a, const nlohmann::json& b);

// One line per difference: "member key: A -> B".
std::string FormatDifferences(const std::vector<Difference>& differences);
// "RISER_SLOT1" for a difference in token 123: the name the modules give a token that differs.
std::optional<std::string> TokenNameOf(const Difference& difference);
// One side's value as the difference lines show it: a number above 9 in decimal and hex
// ("1114112 (0x110000)"), text quoted and escaped, null as "none".
std::string DiffValueText(const nlohmann::json& value);
// [{"member", "key", "a", "b"}], as `boardsim diff --json` prints it.
nlohmann::json DifferencesJson(const std::vector<Difference>& differences);

// Whether a JSON document is a boot report (as `boot --json` prints and `--export` writes) rather
// than a board description.
bool IsBootReport(const nlohmann::json& document);

// A text read as a boot report: the report, or nothing when it is something else (a board
// description, or not JSON at all). Throws BoardError naming `source` when the text nests deeper than
// any report does, which would only exhaust the stack of whatever walks it.
std::optional<nlohmann::json> ReadBootReport(const std::string& text, const std::string& source);

}  // namespace sim
