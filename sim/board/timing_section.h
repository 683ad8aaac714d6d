#pragma once

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

// `timing`: the per-transaction costs of the modelled time budget; each field overrides its default.
TimingCosts ParseTimingSection(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
