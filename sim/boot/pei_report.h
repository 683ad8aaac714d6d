#pragma once

#include <nlohmann/json.hpp>
#include <sstream>

#include "boot/boot_session.h"

namespace sim {

// The report's `pei` member: what BoardHooksPei did in the PEI phase and what the silicon
// initialisation saw of it.
nlohmann::json PeiMember(const BoardDescription& board, const Machine& machine, const PeiModuleRun& run);
// Its text section, from the whole report (the BMC messages, tokens and time budget it draws on);
// `verbose` adds the hardware accesses of the board's register-access calls.
void RenderPei(std::ostringstream& out, const nlohmann::json& report, bool verbose);

}  // namespace sim
