#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace sim {

// The text report's sections after PEI's, in boot order, each from the report's JSON.

// The BMC messages the module functions of one phase of the time budget sent ("PEI", "ready to
// boot", ...): "30/70 [DF 00]", with a failing completion code.
std::vector<std::string> BmcMessagesOf(const nlohmann::json& report, const std::string& phase);
// The silicon's register-access calls from the board; `verbose` adds each call's hardware accesses.
void RenderRegisterAccesses(std::ostringstream& out, const nlohmann::json& calls, bool verbose);
void RenderDxe(std::ostringstream& out, const nlohmann::json& report);
void RenderSmm(std::ostringstream& out, const nlohmann::json& smm);
void RenderReadyToBoot(std::ostringstream& out, const nlohmann::json& report);
void RenderBootStart(std::ostringstream& out, const nlohmann::json& report);
// Where the modelled time goes: by phase, and the functions that cost anything (`verbose`: all).
void RenderTimeBudget(std::ostringstream& out, const nlohmann::json& time, bool verbose);
// The modelled time of one phase, for a section's heading.
std::string PhaseDuration(const nlohmann::json& time, const std::string& phase);

}  // namespace sim
