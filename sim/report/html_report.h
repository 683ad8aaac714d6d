#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boot/report_diff.h"

namespace sim {

// The boot report as one self-contained HTML page: inline CSS and SVG, no script, and a
// Content-Security-Policy that forbids every request, so it opens from a CI artifact store or an
// email. It draws only what the JSON report holds, in boot order: the header, the timeline, the time
// budget, the PCI Express hierarchy with what the boot changed, the EBDA map and the tables.
std::string HtmlReportPage(const nlohmann::json& report);

// Two boots side by side, the rows that differ marked, with the differences as `boardsim diff`
// names them.
std::string HtmlDiffPage(const nlohmann::json& a, const nlohmann::json& b, const std::vector<Difference>& differences);

}  // namespace sim
