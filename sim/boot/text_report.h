#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// The boot report for people, from the same JSON that --json prints.
std::string RenderTextReport(const nlohmann::json& report);

}  // namespace sim
