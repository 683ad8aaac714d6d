#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// The boot report for people, from the same JSON that --json prints.
// `verbose` adds every PCI register the boot changed, register by register, below the hierarchy.
std::string RenderTextReport(const nlohmann::json& report, bool verbose = false);

}  // namespace sim
