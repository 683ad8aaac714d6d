#pragma once

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "boot/boot_session.h"
#include "boot/pci_ids.h"

namespace sim {

// The boot report in the shape `boardsim boot --json` prints and report.json holds.
// Devices are named from `ids`; the overload without reads the system's database for this report
// alone, where a caller writing many reports keeps one database for all of them.
nlohmann::json BuildBootReport(const BoardDescription& board, BootResult& result, const PciIdDatabase& ids);
nlohmann::json BuildBootReport(const BoardDescription& board, BootResult& result);

}  // namespace sim
