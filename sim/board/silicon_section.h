#pragma once

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

// `silicon`: the split codes the silicon initialisation starts from, the riser PPI and the host data
// record. `board` supplies the defaults that depend on the rest of the board (the ECAM windows).
SiliconConfig ParseSiliconSection(const JsonReader& reader, const nlohmann::json& value, const BoardDescription& board);

}  // namespace sim
