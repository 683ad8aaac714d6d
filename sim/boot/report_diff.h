#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// What differs between two boot reports, member by member, one line per difference: the member's
// path, then what A had and what B has. The board's name and description, the time and the boot
// steps' timestamps are not compared; everything the firmware did is. Empty when the boots agree.
std::vector<std::string> DiffReports(const nlohmann::json& a, const nlohmann::json& b);

// Whether a JSON document is a boot report (as `boot --json` prints and `--export` writes) rather
// than a board description.
bool IsBootReport(const nlohmann::json& document);

}  // namespace sim
