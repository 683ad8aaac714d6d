#pragma once

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "boot/boot_session.h"

namespace sim {

// The boot report in the shape `boardsim boot --json` prints and report.json holds.
nlohmann::json BuildBootReport(const BoardDescription& board, BootResult& result);

}  // namespace sim
